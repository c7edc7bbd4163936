// The tooling folders a Lightning web component project keeps inside its bundles (Jest tests
// "__tests__", Jest mocks "__mocks__", UI test page objects "__utam__", in any letter case),
// through the real server, real git and the fake `sf`, on every road: an org never holds them, so
// with an org as a side they are no difference, never sent to it, and never deleted from a
// branch; between two repositories they travel like any other file. Folders merely named alike
// ("utils", "__utils__") hold the component's own files and keep the ordinary rules everywhere.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { componentSuccess, deployResult, folder, ok, records } from './support/fake_sf.mjs';
import { compare, deploySelected, filesBelow, gitEndpoint, gitIdentity, newBranchEndpoint, startRepositoryServer,
  writeFiles } from './support/repository_server.mjs';
import { waitFor } from './support/wait.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const LWC = 'force-app/main/default/lwc';
const meta = `<?xml version="1.0" encoding="UTF-8"?>\n<LightningComponentBundle xmlns="${NS}">\n`
  + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n';
const js = (name, version) => `import { LightningElement } from 'lwc';\n// ${version}\n`
  + `export default class ${name} extends LightningElement {}\n`;

// One bundle per folder, each keeping two files below its folder (one a level deeper).
const CASES = [
  { folder: '__tests__', bundle: 'cTests', tooling: true },
  { folder: '__mocks__', bundle: 'cMocks', tooling: true },
  { folder: '__utam__', bundle: 'cUtam', tooling: true },
  // The project's ignore file matches without regard to letter case: these are tooling too.
  { folder: '__Tests__', bundle: 'cTestsCase', tooling: true },
  { folder: '__MOCKS__', bundle: 'cMocksCase', tooling: true },
  { folder: 'utils', bundle: 'cUtils', tooling: false },
  { folder: '__utils__', bundle: 'cUnderUtils', tooling: false },
];
const SELECTION = { LightningComponentBundle: CASES.map((c) => c.bundle) };

// "main" (checked out) holds the project file alone; "base": every bundle's js at v1 with
// {folder}/x.js and {folder}/deep/y.js; "next" (from base): the js at v2, x.js changed, y.js
// removed and {folder}/z.js added.
let repository;
const git = (...args) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity } }).toString();
const write = (root, path, text) => writeFiles(root, { [path]: text });
const commit = (message) => {
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', message);
};

before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-tooling-repo-'));
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  write(repository, 'sfdx-project.json', JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
    sourceApiVersion: '65.0' }));
  commit('project');
  git('checkout', '-q', '-b', 'base');
  for (const { folder: f, bundle } of CASES) {
    write(repository, `${LWC}/${bundle}/${bundle}.js`, js(bundle, 'v1'));
    write(repository, `${LWC}/${bundle}/${bundle}.js-meta.xml`, meta);
    write(repository, `${LWC}/${bundle}/${f}/x.js`, 'x1\n');
    write(repository, `${LWC}/${bundle}/${f}/deep/y.js`, 'y1\n');
  }
  commit('bundles');
  git('checkout', '-q', '-b', 'next');
  for (const { folder: f, bundle } of CASES) {
    write(repository, `${LWC}/${bundle}/${bundle}.js`, js(bundle, 'v2'));
    write(repository, `${LWC}/${bundle}/${f}/x.js`, 'x2\n');
    write(repository, `${LWC}/${bundle}/${f}/z.js`, 'z\n');
    git('rm', '-q', '--', `${LWC}/${bundle}/${f}/deep/y.js`);
  }
  commit('next');
  git('checkout', '-q', 'main');
});
after(() => rmSync(repository, { recursive: true, force: true }));

const gitSide = (name) => gitEndpoint(repository, name, false);
const newBranch = (name, base) => newBranchEndpoint(repository, name, base);
const ORG = { kind: 'org', alias: 'dev' };

// The rows as "{bundle} {change} {summary}", by bundle.
const rows = (review) => Object.fromEntries(review.differences.map((r) => [r.name, `${r.change} ${r.summary}`]));
const expectRows = (review, tooling, other) => assert.deepEqual(rows(review),
  Object.fromEntries(CASES.map((c) => [c.bundle, c.tooling ? tooling : other])));
const ALL = CASES.map((c) => ({ metadataType: 'LightningComponentBundle', name: c.bundle }));

// What a branch changed against `base`, "{status} {path}" each, sorted.
const changes = (base, branch) => git('diff', '--no-renames', '--name-status', base, branch).trim().split('\n')
  .map((line) => line.replace('\t', ' ')).sort();

// The org "dev" holding every bundle's js (at `version`) and sidecar, nothing else; the deploy
// answered as a success of every bundle, its --source-dir copied to `snapshot`.
function devOrg(t, version, snapshot) {
  const org = folder(t, 'wrenfold-tooling-org-');
  for (const { bundle } of CASES) {
    write(org, `lwc/${bundle}/${bundle}.js`, js(bundle, version));
    write(org, `lwc/${bundle}/${bundle}.js-meta.xml`, meta);
  }
  const success = (bundle) => componentSuccess('LightningComponentBundle', bundle,
    { changed: true, created: false, fileName: `lwc/${bundle}` });
  return [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [{ alias: 'dev',
      username: 'admin@dev.example', orgId: '00D000000000002AAA', instanceUrl: 'https://dev.my.salesforce.com',
      connectedStatus: 'Connected', instanceApiVersion: '65.0' }] }) },
    { args_prefix: ['org', 'list', 'metadata', '--metadata-type', 'LightningComponentBundle'],
      json: ok(CASES.map(({ bundle }, i) => ({ fullName: bundle, id: `0Rb00000000000${i}AAA`,
        type: 'LightningComponentBundle', fileName: `lwc/${bundle}`, manageableState: 'unmanaged' }))) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve_from: org },
    { args_prefix: ['project', 'deploy', 'start'], ...(snapshot ? { snapshot_source_dir: snapshot } : {}),
      json: ok(deployResult(CASES.map((c) => success(c.bundle)))) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'], json: records([
      { attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
}

test('org source into a new branch: only the js changes; the tooling folders stay, the others follow the org', async (t) => {
  const client = await startRepositoryServer(t, 'tooling', devOrg(t, 'v2'));
  const { review } = await compare(client, ORG, newBranch('from-org', 'base'), SELECTION);
  expectRows(review, 'UPDATE 1 changed', 'UPDATE 2 removed, 1 changed');
  const screen = await deploySelected(client, ALL, { confirm: [] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.deepEqual(changes('base', 'from-org'), CASES.flatMap(({ folder: f, bundle, tooling }) => [
    `M ${LWC}/${bundle}/${bundle}.js`,
    ...(tooling ? [] : [`D ${LWC}/${bundle}/${f}/deep/y.js`, `D ${LWC}/${bundle}/${f}/x.js`]),
  ]).sort());
});

// The same road into the checked-out branch of a clone whose git ignores letter case, as every
// macOS and Windows clone does, with a pre-commit hook that must still run: the commit holds the
// same changes, the tooling files stay on disk untouched and the tree is left clean.
test('org source into the checked-out branch where git ignores case: the tooling folders stay', async (t) => {
  const clone = folder(t, 'wrenfold-tooling-clone-');
  execFileSync('git', ['clone', '-q', '-b', 'base', repository, clone]);
  const inClone = (...args) => execFileSync('git', ['-C', clone, ...args],
    { env: { ...process.env, ...gitIdentity } }).toString();
  inClone('config', 'core.ignoreCase', 'true');
  const hook = join(clone, '.git/hooks/pre-commit');
  // The hook holds the commit until the test has seen it start, then marks its end.
  const started = join(clone, '.git/hook-started');
  const released = join(clone, '.git/hook-released');
  writeFileSync(hook, `#!/bin/sh\ntouch '${started}'\ni=0\n`
    + `while [ ! -e '${released}' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n`
    + 'touch "$(git rev-parse --git-dir)/hook-ran"\n');
  chmodSync(hook, 0o755);
  const before = inClone('rev-parse', 'HEAD').trim();
  const client = await startRepositoryServer(t, 'tooling', devOrg(t, 'v2'));
  const { review } = await compare(client, ORG, gitEndpoint(clone, 'base', true), SELECTION);
  expectRows(review, 'UPDATE 1 changed', 'UPDATE 2 removed, 1 changed');
  const deployed = deploySelected(client, ALL, { confirm: [] });
  assert.ok(await waitFor(() => existsSync(started)), 'the pre-commit hook never started');
  writeFileSync(released, '');
  const screen = await deployed;
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.ok(existsSync(join(clone, '.git/hook-ran')), 'the pre-commit hook ran');
  assert.equal(existsSync(join(clone, '.git/index.lock')), false);
  assert.deepEqual(inClone('diff', '--no-renames', '--name-status', before, 'HEAD').trim().split('\n')
    .map((line) => line.replace('\t', ' ')).sort(), CASES.flatMap(({ folder: f, bundle, tooling }) => [
    `M ${LWC}/${bundle}/${bundle}.js`,
    ...(tooling ? [] : [`D ${LWC}/${bundle}/${f}/deep/y.js`, `D ${LWC}/${bundle}/${f}/x.js`]),
  ]).sort());
  assert.equal(inClone('status', '--porcelain', '--untracked-files=all'), '');
  assert.equal(inClone('ls-files', '-s'), inClone('ls-tree', '-r', 'HEAD').split('\n').filter(Boolean)
    .map((line) => line.replace(/^(\d+) blob ([0-9a-f]+)\t/, '$1 $2 0\t')).join('\n') + '\n');
  for (const { folder: f, bundle } of CASES.filter((c) => c.tooling)) {
    assert.equal(readFileSync(join(clone, LWC, bundle, f, 'x.js'), 'utf8'), 'x1\n', bundle);
    assert.equal(readFileSync(join(clone, LWC, bundle, f, 'deep/y.js'), 'utf8'), 'y1\n', bundle);
  }
});

test('repository source to an org: the tooling folders are no difference and never reach sf', async (t) => {
  const client = await startRepositoryServer(t, 'tooling', devOrg(t, 'v1'));
  const { review } = await compare(client, gitSide('base'), ORG, SELECTION);
  expectRows(review, 'NO_CHANGE No metadata changes', 'UPDATE 2 file(s) added');

  for (const deployMode of ['BEST_EFFORT', 'VALIDATE_ONLY']) {
    const snapshot = join(folder(t, 'wrenfold-tooling-snap-'), 'sent');
    const sending = await startRepositoryServer(t, 'tooling', devOrg(t, 'v1', snapshot));
    const { review: changed } = await compare(sending, gitSide('next'), ORG, SELECTION);
    expectRows(changed, 'UPDATE 1 changed', 'UPDATE 2 file(s) added, 1 changed');
    const from = sending.notifications.length;
    await sending.request('workflow/deploy', { selected: ALL, flsMode: 'NONE', deployMode });
    let screen = await sending.settled((s) => ['selectingTests', 'results', 'error'].includes(s.kind), from);
    if (screen.kind === 'selectingTests') {
      const confirmed = sending.notifications.length;
      await sending.request('workflow/confirmTests', { sessionId: screen.sessionId, tests: [], deployMode });
      screen = await sending.settled((s) => s.kind === 'results' || s.kind === 'error', confirmed);
    }
    assert.equal(screen.kind, 'results', `${deployMode}: ${JSON.stringify(screen)}`);
    const deploys = sending.sf.calls().filter((argv) => argv[0] === 'project' && argv[1] === 'deploy');
    assert.equal(deploys.length, 1, deployMode);
    assert.equal(deploys[0].includes('--dry-run'), deployMode === 'VALIDATE_ONLY', deployMode);
    assert.deepEqual(filesBelow(snapshot).filter((path) => path.startsWith('main/default/lwc/')),
      CASES.flatMap(({ folder: f, bundle, tooling }) => [
        `main/default/lwc/${bundle}/${bundle}.js`, `main/default/lwc/${bundle}/${bundle}.js-meta.xml`,
        ...(tooling ? [] : [`main/default/lwc/${bundle}/${f}/x.js`, `main/default/lwc/${bundle}/${f}/z.js`]),
      ]).sort(), deployMode);
  }
});

test('repository to repository: every folder is written and swept like any other', async (t) => {
  const client = await startRepositoryServer(t, 'tooling');
  const { review } = await compare(client, gitSide('next'), newBranch('from-git', 'base'), SELECTION);
  expectRows(review, 'UPDATE 1 file(s) added, 1 removed, 2 changed', 'UPDATE 1 file(s) added, 1 removed, 2 changed');
  const screen = await deploySelected(client, ALL, { confirm: [] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.deepEqual(changes('base', 'from-git'), CASES.flatMap(({ folder: f, bundle }) => [
    `M ${LWC}/${bundle}/${bundle}.js`, `D ${LWC}/${bundle}/${f}/deep/y.js`, `M ${LWC}/${bundle}/${f}/x.js`,
    `A ${LWC}/${bundle}/${f}/z.js`,
  ]).sort());
  assert.equal(git('diff', 'next', 'from-git', '--', LWC), '');
});
