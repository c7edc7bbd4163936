// Custom labels kept in one labels file per package directory, as projects of several packages
// keep them (pkgA/main/default/labels/CustomLabels.labels-meta.xml beside pkgB's of the same
// name), in a file whose stem holds "." (My.Labels.labels-meta.xml), and beside a file of the
// labels' name that holds something else (Draft.labels-meta.xml holding <Notes/>). Through the
// real server, the fake `sf` and real git: every label is listed, compared from the file that
// holds it and written back there; "kept twice" is said only of a label two files hold; a package
// sent to an org holds every deployed label in its one labels file.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { componentSuccess, deployResult, folder, listedOrg, ok, records } from './support/fake_sf.mjs';
import { compare, deploySelected, gitEndpoint, gitIdentity, listing, newBranchEndpoint, selectSide,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';
import { label, labels } from './support/labels.mjs';

const A = 'pkgA/main/default/labels';
const B = 'pkgB/main/default/labels';
const PROJECT = JSON.stringify({ packageDirectories: [{ path: 'pkgA', default: true }, { path: 'pkgB' }],
  sourceApiVersion: '65.0' });

const DRAFT = '<?xml version="1.0" encoding="UTF-8"?>\n<Notes/>\n';

// The branches of one repository, each a tree of its own below the project file.
const BRANCHES = {
  base: { [`${A}/CustomLabels.labels-meta.xml`]: labels(label('L1', 'one')),
    [`${B}/CustomLabels.labels-meta.xml`]: labels(label('L2', 'two')) },
  changed: { [`${A}/CustomLabels.labels-meta.xml`]: labels(label('L1', 'one')),
    [`${B}/CustomLabels.labels-meta.xml`]: labels(label('L2', 'two, changed')) },
  twice: { [`${A}/CustomLabels.labels-meta.xml`]: labels(label('L1', 'one')),
    [`${B}/CustomLabels.labels-meta.xml`]: labels(label('L1', 'one in B'), label('L2', 'two')) },
  app: { [`${A}/CustomLabels.labels-meta.xml`]: labels(label('L1', 'one')),
    [`${B}/CustomLabels.labels-meta.xml`]: labels(label('L2', 'two')),
    [`${A}/App.labels-meta.xml`]: labels(label('L3', 'three')) },
  dotted: { [`${A}/My.Labels.labels-meta.xml`]: labels(label('L1', 'one'), label('L2', 'two')) },
  draft: { [`${A}/CustomLabels.labels-meta.xml`]: labels(label('L1', 'one')),
    [`${A}/Draft.labels-meta.xml`]: DRAFT,
    [`${B}/CustomLabels.labels-meta.xml`]: labels(label('L2', 'two')) },
};

let repository;
const git = (...args) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity } }).toString();
const show = (ref, path) => git('show', `${ref}:${path}`);

before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-labels-pkg-repo-'));
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  writeFileSync(join(repository, 'sfdx-project.json'), PROJECT);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'project');
  for (const [branch, files] of Object.entries(BRANCHES)) {
    git('checkout', '-q', '-b', branch, 'main');
    git('rm', '-q', '-r', '--ignore-unmatch', 'pkgA', 'pkgB');
    writeFiles(repository, files);
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', branch);
  }
  git('checkout', '-q', 'main');
});

after(() => rmSync(repository, { recursive: true, force: true }));

const gitSide = (name) => gitEndpoint(repository, name, false);
const newBranch = (name, base) => newBranchEndpoint(repository, name, base);
const orgSide = (alias) => ({ kind: 'org', alias });

const success = (fullName) => componentSuccess('CustomLabel', fullName, { fileName: `labels/${fullName}` });

// The orgs: dev holds L1, L2 (changed) and L4 in its labels file; prod holds none. `deploy`: the
// rules of a deploy into prod.
function orgRules(deploy = []) {
  const held = { dev: { 'labels/CustomLabels.labels-meta.xml':
    labels(label('L1', 'one'), label('L2', 'two, changed'), label('L4', 'four')) }, prod: {} };
  const rules = [
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: ok({ nonScratchOrgs: [], sandboxes: [listedOrg('dev', '00D000000000002AAA'), listedOrg('prod', '00D000000000001AAA')], scratchOrgs: [] }) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
  ];
  for (const [alias, files] of Object.entries(held)) {
    for (const who of [alias, `admin@${alias}.example`]) {
      rules.push({ args_prefix: ['project', 'retrieve', 'start'], args_include: ['--target-org', who], retrieve: files });
      rules.push({ args_prefix: ['org', 'list', 'metadata', '--metadata-type', 'CustomLabel'], args_include: ['--target-org', who],
        json: ok(alias === 'dev' ? ['L1', 'L2', 'L4'].map((fullName) => ({ fullName, type: 'CustomLabel' })) : []) });
    }
  }
  rules.push(...deploy);
  rules.push({ args_prefix: ['org', 'list', 'metadata'], json: ok([]) });
  rules.push({ args_prefix: ['data', 'query'], json: records([]) });
  return rules;
}

const rows = (review) => review.differences.map((r) => `${r.name} ${r.change}`).sort();
const keptTwice = (review) => review.dependencyWarnings.filter((w) => w.includes('kept twice'));
const notFound = (review) => review.dependencyWarnings.filter((w) => w.includes('not found in the source'));

function changedFiles(base, branch) {
  const items = git('diff', '--no-renames', '--name-status', '-z', base, branch).split('\0').filter(Boolean);
  const lines = [];
  for (let i = 0; i < items.length; i += 2) lines.push(`${items[i]} ${items[i + 1]}`);
  return lines.sort();
}

async function deployLabels(client, names, confirm = []) {
  const screen = await deploySelected(client, names.map((name) => ({ metadataType: 'CustomLabel', name })), { confirm });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.ok(screen.summary.fieldResults.every((r) => r.status === 'SUCCEEDED'), JSON.stringify(screen.summary));
}

test('one labels file per package directory: every label compared from its file and written back in place', async (t) => {
  const client = await startRepositoryServer(t, 'labels-pkg', orgRules());
  const cases = [
    { label: 'git to git, the source changed L2', source: gitSide('changed'), target: 'from-git', base: 'base',
      rows: ['L1 NO_CHANGE', 'L2 UPDATE'], keptTwice: [], deploy: ['L2'],
      changed: [`M ${B}/CustomLabels.labels-meta.xml`], written: { [`${B}/CustomLabels.labels-meta.xml`]: 'two, changed' } },
    { label: 'org to git, the org changed L2', source: orgSide('dev'), target: 'from-org', base: 'base', names: ['L1', 'L2'],
      rows: ['L1 NO_CHANGE', 'L2 UPDATE'], keptTwice: [], deploy: ['L2'],
      changed: [`M ${B}/CustomLabels.labels-meta.xml`], written: { [`${B}/CustomLabels.labels-meta.xml`]: 'two, changed' } },
    // The warning names both files; the first in path order (pkgA's) is the one compared.
    { label: 'git source holding L1 in both directories', source: gitSide('twice'), target: 'from-twice', base: 'base',
      rows: ['L1 NO_CHANGE', 'L2 NO_CHANGE'],
      keptTwice: [`CustomLabel L1 is kept twice in the source repository: ${A}/CustomLabels.labels-meta.xml is used, `
        + `${B}/CustomLabels.labels-meta.xml is left out.`] },
  ];
  for (const c of cases) {
    const { listed, review } = await compare(client, c.source, newBranch(c.target, c.base), { CustomLabel: c.names ?? null });
    assert.deepEqual(listed, ['L1', 'L2'].concat(c.names ? ['L4'] : []), c.label);
    assert.deepEqual(rows(review), c.rows, c.label);
    assert.deepEqual(keptTwice(review), c.keptTwice, c.label);
    assert.deepEqual(notFound(review), [], c.label);
    if (!c.deploy) continue;
    await deployLabels(client, c.deploy);
    assert.deepEqual(changedFiles(c.base, c.target), c.changed, c.label);
    for (const [path, value] of Object.entries(c.written)) {
      assert.match(show(c.target, path), new RegExp(`<value>${value}</value>`), c.label);
    }
    assert.equal(show(c.target, `${A}/CustomLabels.labels-meta.xml`), show(c.base, `${A}/CustomLabels.labels-meta.xml`), c.label);
    const from = client.notifications.length;
    await client.request('workflow/newComparison', {});
    await client.settled((s) => s.kind === 'selecting', from);
  }
});

test('from a repository to an org: labels of both package directories and of App.labels-meta.xml go in the one labels file', async (t) => {
  const snapshot = join(folder(t, 'wrenfold-labels-pkg-snap-'), 'sent');
  const client = await startRepositoryServer(t, 'labels-pkg', orgRules([{ args_prefix: ['project', 'deploy', 'start'],
    snapshot_source_dir: snapshot, json: ok(deployResult(['L1', 'L2', 'L3'].map(success))) }]));
  const { listed, review } = await compare(client, gitSide('app'), orgSide('prod'), { CustomLabel: null });
  assert.deepEqual(listed, ['L1', 'L2', 'L3']);
  assert.deepEqual(rows(review), ['L1 ADD', 'L2 ADD', 'L3 ADD']);
  await deployLabels(client, ['L1', 'L2', 'L3'], ['selectingTests', 'selectingFlsContainers']);
  const sent = join(snapshot, 'main/default/labels/CustomLabels.labels-meta.xml');
  assert.ok(existsSync(sent), 'the package holds its labels file');
  const text = readFileSync(sent, 'utf8');
  for (const [name, value] of [['L1', 'one'], ['L2', 'two'], ['L3', 'three']]) {
    assert.ok(text.includes(label(name, value).trim()), `${name} in ${text}`);
  }
});

test('a labels file whose stem holds ".": listed as a source, updated in place as a target', async (t) => {
  const client = await startRepositoryServer(t, 'labels-pkg', orgRules());
  await selectSide(client, 'workflow/selectSource', gitSide('dotted'));
  assert.deepEqual((await listing(client, 'CustomLabel')).names, ['L1', 'L2']);

  const { review } = await compare(client, orgSide('dev'), newBranch('into-dotted', 'dotted'), { CustomLabel: ['L1', 'L2'] });
  assert.deepEqual(rows(review), ['L1 NO_CHANGE', 'L2 UPDATE']);
  await deployLabels(client, ['L2']);
  const dotted = `${A}/My.Labels.labels-meta.xml`;
  assert.deepEqual(changedFiles('dotted', 'into-dotted'), [`M ${dotted}`]);
  assert.deepEqual(git('ls-tree', '-r', '--name-only', 'into-dotted').trim().split('\n'), [dotted, 'sfdx-project.json']);
  assert.equal(show('into-dotted', dotted), labels(label('L1', 'one'), label('L2', 'two, changed')));
});

test('a labels file of another root is passed over: labels compare and deploy, its bytes stay', async (t) => {
  const client = await startRepositoryServer(t, 'labels-pkg', orgRules());
  const draft = `${A}/Draft.labels-meta.xml`;
  // As a source.
  const fromDraft = await compare(client, gitSide('draft'), newBranch('from-draft', 'base'), { CustomLabel: null });
  assert.deepEqual(fromDraft.listed, ['L1', 'L2']);
  assert.deepEqual(rows(fromDraft.review), ['L1 NO_CHANGE', 'L2 NO_CHANGE']);
  // As a target: a changed label is written where it is, a new one into pkgA's CustomLabels.
  const { review } = await compare(client, orgSide('dev'), newBranch('into-draft', 'draft'), { CustomLabel: ['L1', 'L2', 'L4'] });
  assert.deepEqual(rows(review), ['L1 NO_CHANGE', 'L2 UPDATE', 'L4 ADD']);
  await deployLabels(client, ['L2', 'L4']);
  assert.deepEqual(changedFiles('draft', 'into-draft'),
    [`M ${A}/CustomLabels.labels-meta.xml`, `M ${B}/CustomLabels.labels-meta.xml`]);
  assert.equal(show('into-draft', draft), DRAFT);
  assert.equal(show('into-draft', `${A}/CustomLabels.labels-meta.xml`), labels(label('L1', 'one'), label('L4', 'four')));
});
