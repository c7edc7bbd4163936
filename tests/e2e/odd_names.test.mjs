// Files a repository keeps under names the system cannot take as they are, through the real
// server and real git: a class at a path of about 4,000 bytes (longer, with the repository's or a
// worktree's own path in front, than the system takes in one piece), a class whose name is not
// UTF-8, and a class below a folder some checkout could not hold. None is left out without a word,
// and a deploy never writes a second copy beside the one the branch keeps.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { deploySelected, gitEndpoint, gitIdentity, listing, newBranchEndpoint, startRepositoryServer }
  from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const CLASSES = 'force-app/main/default/classes';
const sidecar = (version) => `<?xml version="1.0" encoding="UTF-8"?>\n<ApexClass xmlns="${NS}">\n`
  + `    <apiVersion>${version}</apiVersion>\n    <status>Active</status>\n</ApexClass>\n`;
const body = (name, text) => `public with sharing class ${name} {\n    // ${text}\n}\n`;

// About 4,000 bytes below the repository: folders of 99 letters below "classes".
let DEEP = `${CLASSES}/`;
while (DEEP.length + 100 < 4060) DEEP += `${'d'.repeat(99)}/`;
DEEP += `${'e'.repeat(4060 - DEEP.length - 1)}/`;
const LONG = `${DEEP}LongPath.cls`;
const QUOTED = `${CLASSES}/a"b/Quoted.cls`;
// "Bad", the byte 0xFF (no UTF-8 text holds it), "Name.cls".
const BAD = Buffer.concat([Buffer.from(`${CLASSES}/Bad`), Buffer.from([0xff]), Buffer.from('Name.cls')]);
const LEFT_OUT = `The repository file ${CLASSES}/Bad\uFFFDName.cls is not listed: its name is not valid UTF-8.`;


let repository;
const git = (args, input) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity }, input, maxBuffer: 1 << 24 }).toString();

// Commits the files ([path as text or bytes, content]) through the index and lets git write them
// into the working tree: neither node nor the system takes the long path in one piece.
function commitThroughIndex(files, message) {
  const entries = files.map(([path, content]) => {
    const id = git(['hash-object', '-w', '--stdin'], content).trim();
    return Buffer.concat([Buffer.from(`100644 ${id}\t`), Buffer.from(path), Buffer.from([0])]);
  });
  git(['update-index', '--add', '-z', '--index-info'], Buffer.concat(entries));
  git(['commit', '-q', '--no-gpg-sign', '-m', message]);
  git(['reset', '-q', '--hard']);
}

// "before": the three classes and a plain one; "main" (checked out): the long and the quoted
// class changed.
before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-odd-repo-'));
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  const write = (path, text) => {
    mkdirSync(dirname(join(repository, path)), { recursive: true });
    writeFileSync(join(repository, path), text);
  };
  write('sfdx-project.json', JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
    sourceApiVersion: '65.0' }));
  write(`${CLASSES}/Plain.cls`, body('Plain', 'plain'));
  write(`${CLASSES}/Plain.cls-meta.xml`, sidecar('65.0'));
  git(['add', '-A']);
  commitThroughIndex([[LONG, body('LongPath', 'old')], [`${LONG}-meta.xml`, sidecar('65.0')],
    [QUOTED, body('Quoted', 'old')], [`${QUOTED}-meta.xml`, sidecar('65.0')],
    [BAD, body('BadName', 'old')], [Buffer.concat([BAD, Buffer.from('-meta.xml')]), sidecar('65.0')]], 'first');
  git(['branch', 'before']);
  commitThroughIndex([[LONG, body('LongPath', 'new')], [QUOTED, body('Quoted', 'new')]], 'second');
});

// Neither node nor the system removes the long path in one piece; rm walks the tree.
after(() => execFileSync('rm', ['-rf', repository]));

const gitSide = (name, isCurrent) => gitEndpoint(repository, name, isCurrent);
const newBranch = (name, base) => newBranchEndpoint(repository, name, base);

const startServer = (t, rules) => startRepositoryServer(t, 'odd', rules);

async function select(client, method, endpoint) {
  const from = client.notifications.length;
  await client.request(method, { endpoint });
  const key = method === 'workflow/selectSource' ? 'source' : 'target';
  return client.settled((s) => s.kind === 'selecting' && s[key]?.branch?.name === endpoint.branch.name, from);
}

// Compares the classes `names` from "main" (the working tree) into a new branch of "before" and
// deploys the changed rows; the review and the screen the deploy ends on.
async function deployClasses(client, branch, names) {
  await select(client, 'workflow/selectSource', gitSide('main', true));
  await select(client, 'workflow/selectTarget', newBranch(branch, 'before'));
  await listing(client, 'ApexClass');
  const from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: names });
  const review = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review));
  const screen = await deploySelected(client, review.differences.map((r) => ({ metadataType: r.metadataType, name: r.name })),
    { confirm: ['selectingTests'] });
  return { review, screen };
}

test('a class whose name is not UTF-8 is not listed and the listing names it; the others are, however long their path', async (t) => {
  const client = await startServer(t);
  const names = ['LongPath', 'Plain', 'Quoted'];
  await select(client, 'workflow/selectSource', gitSide('main', true));
  assert.deepEqual(await listing(client, 'ApexClass'), { names, message: LEFT_OUT });
  // A listing names what it left out once, on the screen it ends on: here the listing of the
  // current type that a new source starts.
  const from = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: gitSide('before', false) });
  const state = await client.settled((s) => s.kind === 'selecting' && s.source?.branch?.name === 'before'
    && s.components.length > 0, from);
  assert.deepEqual({ names: state.components.map((c) => c.apiName), message: state.errorMessage },
    { names, message: LEFT_OUT });
});

test('a class kept at a path of about 4,000 bytes is changed in place by a deploy into a new branch', async (t) => {
  const client = await startServer(t);
  const { review, screen } = await deployClasses(client, 'long', ['LongPath']);
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change} ${r.deployable}`), ['LongPath UPDATE true']);
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  const changed = git(['diff', '--no-renames', '--name-status', '-z', 'before', 'long']).split('\0').filter(Boolean);
  assert.deepEqual(changed, ['M', LONG]);
  assert.equal(git(['cat-file', 'blob', `long:${LONG}`]), body('LongPath', 'new'));
  assert.equal(git(['status', '--porcelain']), '');
});

test('a class below a folder some checkout could not hold: the deploy refuses it and names where it is', async (t) => {
  const client = await startServer(t);
  const { review, screen } = await deployClasses(client, 'quoted', ['Quoted']);
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['Quoted UPDATE']);
  const text = JSON.stringify(screen);
  assert.ok(text.includes(JSON.stringify(`The repository contains an unsafe metadata path. Offending path: ${QUOTED}`).slice(1, -1)),
    text.slice(0, 2000));
  assert.equal(git(['branch', '--list', 'quoted']), '');
});
