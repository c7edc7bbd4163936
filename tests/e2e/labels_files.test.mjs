// Custom labels kept in labels files of any name, as real projects keep them
// ("labels/App.labels-meta.xml", "fflib-Apex-Common-CustomLabels.labels-meta.xml"): every
// "{stem}.labels-meta.xml" is a part of the one CustomLabels container. Through the real server
// and real git: the listing, the comparison of two commits (a label kept in two files is named
// and read from the first file in path order), the source view, and deploys into new branches
// (a label is updated in the file that holds it, a new one goes to CustomLabels.labels-meta.xml).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { compare, deploySelected, gitEndpoint, gitIdentity, listing, newBranchEndpoint, selectSide,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';
import { label, labels } from './support/labels.mjs';

const LABELS = 'force-app/main/default/labels';
const APP = `${LABELS}/App.labels-meta.xml`;
const CUSTOM = `${LABELS}/CustomLabels.labels-meta.xml`;
const OTHER = `${LABELS}/Other.labels-meta.xml`;
const PROJECT = JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
  sourceApiVersion: '65.0' });

// Branches of one repository:
//   solo:   App { Greeting } alone
//   before: App { Greeting, Shared }, CustomLabels { Title }, Other { Footer, Shared }
//   main:   App { Greeting changed, Shared changed }, CustomLabels { Title }, Other { Footer,
//           Shared, Fresh (new) } — checked out.
let repository;
const git = (...args) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity } }).toString();
const show = (ref, path) => git('show', `${ref}:${path}`);

function commitFiles(files, message) {
  git('rm', '-q', '-r', '--ignore-unmatch', 'force-app');
  writeFiles(repository, files);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', message);
}

before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-labels-repo-'));
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  writeFileSync(join(repository, 'sfdx-project.json'), PROJECT);
  commitFiles({ [APP]: labels(label('Greeting', 'Hello')) }, 'solo');
  git('branch', 'solo');
  commitFiles({
    [APP]: labels(label('Greeting', 'Hello'), label('Shared', 'From App')),
    [CUSTOM]: labels(label('Title', 'Title')),
    [OTHER]: labels(label('Footer', 'Footer'), label('Shared', 'From Other')),
  }, 'before');
  git('branch', 'before');
  commitFiles({
    [APP]: labels(label('Greeting', 'Hello again'), label('Shared', 'From App, changed')),
    [CUSTOM]: labels(label('Title', 'Title')),
    [OTHER]: labels(label('Footer', 'Footer'), label('Shared', 'From Other'), label('Fresh', 'New')),
  }, 'main');
});

after(() => rmSync(repository, { recursive: true, force: true }));

const gitSide = (name, isCurrent) => gitEndpoint(repository, name, isCurrent);
const newBranch = (name, base) => newBranchEndpoint(repository, name, base);

// Compares the labels `names` (every listed one when null); the review.
const compareLabels = async (client, source, target, names = null) =>
  (await compare(client, source, target, { CustomLabel: names })).review;

const rows = (review) => review.differences.map((r) => `${r.name} ${r.change}`).sort();

async function deploy(client, review, names) {
  const screen = await deploySelected(client, names.map((name) => ({ metadataType: 'CustomLabel', name })), { confirm: [] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.ok(screen.summary.fieldResults.every((r) => r.status === 'SUCCEEDED'), JSON.stringify(screen.summary));
}

function changedFiles(base, branch) {
  const items = git('diff', '--no-renames', '--name-status', '-z', base, branch).split('\0').filter(Boolean);
  const lines = [];
  for (let i = 0; i < items.length; i += 2) lines.push(`${items[i]} ${items[i + 1]}`);
  return lines.sort();
}

const keptTwice = (used, leftOut, side = 'source') =>
  `CustomLabel Shared is kept twice in the ${side} repository: ${used} is used, ${leftOut} is left out.`;

test('every labels file is listed, whatever its name, at a ref and in the working tree', async (t) => {
  const client = await startRepositoryServer(t, 'labels');
  for (const [side, names] of [[gitSide('solo', false), ['Greeting']],
    [gitSide('before', false), ['Footer', 'Greeting', 'Shared', 'Title']],
    [gitSide('main', true), ['Footer', 'Fresh', 'Greeting', 'Shared', 'Title']]]) {
    await selectSide(client, 'workflow/selectSource', side);
    assert.deepEqual((await listing(client, 'CustomLabel')).names, names, side.branch.name);
  }
});

test('a label kept in App.labels-meta.xml alone is compared and updated in place', async (t) => {
  const client = await startRepositoryServer(t, 'labels');
  const review = await compareLabels(client, gitSide('main', true), newBranch('solo-updated', 'solo'), ['Greeting']);
  assert.deepEqual(rows(review), ['Greeting UPDATE']);
  // The source view shows the file holding the label on each side.
  const view = await client.request('workflow/componentSource',
    { sessionId: review.sessionId, metadataType: 'CustomLabel', name: 'Greeting' });
  assert.equal(view.sourceText, show('main', APP));
  assert.equal(view.targetText, show('solo', APP));
  await deploy(client, review, ['Greeting']);
  assert.deepEqual(changedFiles('solo', 'solo-updated'), [`M ${APP}`]);
  assert.deepEqual(git('ls-tree', '--name-only', 'solo-updated', `${LABELS}/`).trim().split('\n'), [APP]);
  assert.match(show('solo-updated', APP), /<value>Hello again<\/value>/);
});

test('labels in several files: each compared from its file, the one kept twice named, written where the branch keeps it', async (t) => {
  const client = await startRepositoryServer(t, 'labels');
  const review = await compareLabels(client, gitSide('main', true), newBranch('all-updated', 'before'));
  assert.deepEqual(rows(review), ['Footer NO_CHANGE', 'Fresh ADD', 'Greeting UPDATE', 'Shared UPDATE', 'Title NO_CHANGE']);
  for (const side of ['source', 'target']) {
    assert.ok(review.dependencyWarnings.includes(keptTwice(APP, OTHER, side)), JSON.stringify(review.dependencyWarnings));
  }
  await deploy(client, review, ['Fresh', 'Greeting', 'Shared']);
  // The new label goes to CustomLabels.labels-meta.xml, the changed ones stay in App; Other, which
  // also holds Shared, is left as it is.
  assert.deepEqual(changedFiles('before', 'all-updated'), [`M ${APP}`, `M ${CUSTOM}`]);
  const app = show('all-updated', APP);
  assert.match(app, /<value>Hello again<\/value>/);
  assert.match(app, /<value>From App, changed<\/value>/);
  assert.doesNotMatch(app, /Fresh/);
  assert.match(show('all-updated', CUSTOM), /<fullName>Fresh<\/fullName>/);
  assert.equal(show('all-updated', OTHER), show('before', OTHER));
});
