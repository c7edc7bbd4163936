// Package directories as real projects write them in sfdx-project.json ("./force-app",
// "force-app/", a default written "./pkg2", "plugins\\Extra"), and a repository of its own kept
// inside a package directory that git does not track, through the real server and real git: what
// a git side lists, the notes naming a directory that is not read, and where a deploy into a
// branch writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deploySelected, gitEndpoint as gitSide, gitIdentity, newBranchEndpoint as newBranch, startRepositoryServer,
  writeFiles } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const sidecar = `<?xml version="1.0" encoding="UTF-8"?>\n<ApexClass xmlns="${NS}">\n`
  + '    <apiVersion>65.0</apiVersion>\n    <status>Active</status>\n</ApexClass>\n';
const body = (name, text) => `public with sharing class ${name} {\n    // ${text}\n}\n`;
const classes = (directory) => `${directory}/main/default/classes`;
// The class `name` below the package directory `directory`, with its sidecar.
const apexClass = (directory, name, text) => ({
  [`${classes(directory)}/${name}.cls`]: body(name, text),
  [`${classes(directory)}/${name}.cls-meta.xml`]: sidecar,
});
const refusedNote = (shown) => `The package directory ${shown} of sfdx-project.json is not read: it is not a safe relative path.`;

// A repository whose sfdx-project.json lists `directories` (path texts, or [path, default]): the
// files `before` committed on the branch "before", then `main` (checked out) committing `after`
// on top.
function repository(t, directories, before, after = {}) {
  const root = mkdtempSync(join(tmpdir(), 'wrenfold-paths-repo-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const git = (...args) => execFileSync('git', ['-C', root, ...args], { env: { ...process.env, ...gitIdentity } }).toString();
  const write = (files) => writeFiles(root, files);
  git('init', '-q', '-b', 'main');
  const packageDirectories = directories.map((d) => (Array.isArray(d) ? { path: d[0], default: d[1] } : { path: d }));
  write({ 'sfdx-project.json': `${JSON.stringify({ packageDirectories, sourceApiVersion: '65.0' })}\n`, ...before });
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'before');
  git('branch', 'before');
  write(after);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '--allow-empty', '-m', 'after');
  return { root, git };
}

async function select(client, method, endpoint) {
  const from = client.notifications.length;
  await client.request(method, { endpoint });
  const key = method === 'workflow/selectSource' ? 'source' : 'target';
  return client.settled((s) => ['selecting', 'error'].includes(s.kind)
    && (s.kind === 'error' || (s[key]?.path === endpoint.path && s[key]?.branch?.name === endpoint.branch.name)), from);
}

// The classes the source lists, and the message shown beside them.
async function listClasses(client) {
  const from = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: [] });
  const state = await client.settled((s) => s.kind === 'error' || (s.kind === 'selecting' && s.currentType === 'ApexClass'), from);
  assert.equal(state.kind, 'selecting', JSON.stringify(state).slice(0, 2000));
  return { names: state.components.map((c) => c.apiName), message: state.errorMessage ?? null };
}

// Compares the classes `names` from `source` into `target` and deploys every row that differs;
// the review and the screen the deploy ends on.
async function deployClasses(client, source, target, names) {
  await select(client, 'workflow/selectSource', source);
  await select(client, 'workflow/selectTarget', target);
  await listClasses(client);
  const from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: names });
  const review = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review).slice(0, 2000));
  const screen = await deploySelected(client, review.differences.filter((r) => r.change !== 'NO_CHANGE')
    .map((r) => ({ metadataType: r.metadataType, name: r.name })), { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  return review;
}

// The files a branch changed against `base`, as "M path" / "A path" / "D path", sorted.
function changedFiles(git, base, branch) {
  const items = git('diff', '--no-renames', '--name-status', '-z', base, branch).split('\0').filter(Boolean);
  const lines = [];
  for (let i = 0; i < items.length; i += 2) lines.push(`${items[i]} ${items[i + 1]}`);
  return lines.sort();
}

test('package directories written ./x, with a trailing "/" or twice are read once each; unsafe ones are named', async (t) => {
  const client = await startRepositoryServer(t, 'paths');
  const cases = [
    { what: './force-app alone', directories: ['./force-app'],
      files: apexClass('force-app', 'A', 'a'), names: ['A'], message: null },
    { what: 'force-app and ./pkg2', directories: ['force-app', './pkg2'],
      files: { ...apexClass('force-app', 'A', 'a'), ...apexClass('pkg2', 'B', 'b') }, names: ['A', 'B'], message: null },
    { what: 'every directory written ./x, one of two levels', directories: ['./es-base-objects', './nebula-logger/core'],
      files: { ...apexClass('es-base-objects', 'A', 'a'), ...apexClass('nebula-logger/core', 'Logger', 'l') },
      names: ['A', 'Logger'], message: null },
    { what: './a/../b and /abs beside force-app', directories: ['force-app', './a/../b', '/abs'],
      files: { ...apexClass('force-app', 'A', 'a'), ...apexClass('b', 'Hidden', 'h') }, names: ['A'],
      message: [refusedNote('./a/../b'), refusedNote('/abs')].join('\n') },
    { what: 'force-app and ./force-app are one directory', directories: ['force-app', './force-app'],
      files: apexClass('force-app', 'A', 'a'), names: ['A'], message: null },
    { what: 'force-app/', directories: ['force-app/'], files: apexClass('force-app', 'A', 'a'), names: ['A'], message: null },
    // "\\" is a separator, as the CLI reads it; what it leaves must still be safe.
    { what: 'force-app, plugins\\Extra and ..\\outside', directories: ['force-app', 'plugins\\Extra', 'plugins/Extra', '..\\outside'],
      files: { ...apexClass('force-app', 'A', 'a'), ...apexClass('plugins/Extra', 'X', 'x') }, names: ['A', 'X'],
      message: refusedNote('..\\outside') },
  ];
  for (const c of cases) {
    const { root } = repository(t, c.directories, c.files);
    // The ref side and the working tree list alike.
    for (const side of [gitSide(root, 'before', false), gitSide(root, 'main', true)]) {
      const state = await select(client, 'workflow/selectSource', side);
      assert.equal(state.kind, 'selecting', `${c.what}: ${JSON.stringify(state).slice(0, 2000)}`);
      // Once the classes are the current type, a new source lists them, and its notes show there.
      const listed = state.currentType === 'ApexClass'
        ? { names: state.components.map((x) => x.apiName), message: state.errorMessage ?? null }
        : await listClasses(client);
      assert.deepEqual(listed, { names: c.names, message: c.message }, c.what);
    }
  }
});

test('a deploy into a new branch changes a class of a ./x or x/ project in place', async (t) => {
  const client = await startRepositoryServer(t, 'paths-deploy');
  for (const directory of ['./force-app', 'force-app/']) {
    const { root, git } = repository(t, [[directory, true]], apexClass('force-app', 'A', 'old'),
      apexClass('force-app', 'A', 'new'));
    const review = await deployClasses(client, gitSide(root, 'main', true), newBranch(root, 'deployed', 'before'), ['A']);
    assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['A UPDATE'], directory);
    assert.deepEqual(changedFiles(git, 'before', 'deployed'), [`M ${classes('force-app')}/A.cls`], directory);
    assert.equal(git('show', `deployed:${classes('force-app')}/A.cls`), body('A', 'new'));
  }
});

test('package directories written with "\\": classes of both compared and deployed into a new branch where they are kept', async (t) => {
  const client = await startRepositoryServer(t, 'paths-backslash');
  const directories = ['force-app', ['plugins\\Extra', true], '..\\outside'];
  const { root, git } = repository(t, directories,
    { ...apexClass('force-app', 'A', 'old'), ...apexClass('plugins/Extra', 'X', 'old') },
    { ...apexClass('force-app', 'A', 'new'), ...apexClass('plugins/Extra', 'X', 'new'), ...apexClass('force-app', 'N', 'n') });
  const review = await deployClasses(client, gitSide(root, 'main', true), newBranch(root, 'deployed', 'before'), ['A', 'N', 'X']);
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`).sort(), ['A UPDATE', 'N ADD', 'X UPDATE']);
  // The new class goes to the default directory, the one written "plugins\\Extra".
  assert.deepEqual(changedFiles(git, 'before', 'deployed'), [`A ${classes('plugins/Extra')}/N.cls`,
    `A ${classes('plugins/Extra')}/N.cls-meta.xml`, `M ${classes('force-app')}/A.cls`, `M ${classes('plugins/Extra')}/X.cls`]);
  assert.equal(git('show', `deployed:${classes('plugins/Extra')}/X.cls`), body('X', 'new'));
  assert.equal(git('show', `deployed:${classes('plugins/Extra')}/N.cls`), body('N', 'n'));
});

// apex-rollup's shape: a package directory written with "\\" whose invocable action extensions
// carry the root element InvocableActionExt, which the CLI reads as the type's.
test('an invocable action extension rooted InvocableActionExt compares and deploys; a wrong root is named by its path in the repository', async (t) => {
  const TYPE = 'InvocableActionExtension';
  const file = (name) => `plugins/Rollup/core/invocableactionextensions/${name}.invocableactionextension-meta.xml`;
  const doc = (root, label) => `<?xml version="1.0" encoding="UTF-8"?>\n<${root} xmlns="${NS}">\n`
    + `    <label>${label}</label>\n</${root}>\n`;
  const { root, git } = repository(t, ['force-app', 'plugins\\Rollup'],
    { ...apexClass('force-app', 'A', 'a'), [file('Rollup')]: doc('InvocableActionExt', 'old') },
    { [file('Rollup')]: doc('InvocableActionExt', 'new') });
  git('checkout', '-q', '-b', 'broken');
  writeFiles(root, { [file('Broken')]: doc('Flow', 'broken') });
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'broken');
  git('checkout', '-q', 'main');
  const client = await startRepositoryServer(t, 'paths-root');
  const compareExtensions = async (source, target) => {
    await select(client, 'workflow/selectSource', source);
    await select(client, 'workflow/selectTarget', target);
    let from = client.notifications.length;
    await client.request('workflow/selectMetadataType', { metadataType: TYPE, currentSelection: [] });
    const listed = await client.settled((s) => s.kind === 'error' || (s.kind === 'selecting' && s.currentType === TYPE), from);
    assert.equal(listed.kind, 'selecting', JSON.stringify(listed).slice(0, 2000));
    from = client.notifications.length;
    await client.request('workflow/compare', { currentSelection: listed.components.map((c) => c.apiName) });
    return client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  };

  const review = await compareExtensions(gitSide(root, 'main', true), newBranch(root, 'deployed', 'before'));
  assert.equal(review.kind, 'reviewing', JSON.stringify(review).slice(0, 2000));
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['Rollup UPDATE']);
  const screen = await deploySelected(client, [{ metadataType: TYPE, name: 'Rollup' }], { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.deepEqual(changedFiles(git, 'before', 'deployed'), [`M ${file('Rollup')}`]);
  assert.equal(git('show', `deployed:${file('Rollup')}`), doc('InvocableActionExt', 'new'));

  // The first document that fails ends the reading, named as the repository keeps it.
  const ended = await compareExtensions(gitSide(root, 'broken', false), gitSide(root, 'before', false));
  assert.equal(ended.kind, 'error', JSON.stringify(ended).slice(0, 2000));
  assert.deepEqual([ended.message, ended.details], ['Salesforce operation failed.',
    `Invalid custom field metadata in ${file('Broken')}: root element must be ${TYPE}`]);
});

test('a new class goes to the default package directory written ./pkg2', async (t) => {
  const client = await startRepositoryServer(t, 'paths-default');
  const { root, git } = repository(t, ['force-app', ['./pkg2', true]], apexClass('force-app', 'A', 'a'),
    apexClass('force-app', 'N', 'new'));
  const review = await deployClasses(client, gitSide(root, 'main', true), newBranch(root, 'deployed', 'before'), ['N']);
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['N ADD']);
  assert.deepEqual(changedFiles(git, 'before', 'deployed'),
    [`A ${classes('pkg2')}/N.cls`, `A ${classes('pkg2')}/N.cls-meta.xml`]);
});

// A repository cloned or made inside force-app and never added: git prints it as one untracked
// folder "force-app/lib/" and never enters it. A submodule committed beside it stays passed over.
test('a repository git does not track inside force-app: the working tree lists, and a deploy into the checked-out branch works', async (t) => {
  const { root, git } = repository(t, [['force-app', true]], apexClass('force-app', 'A', 'old'),
    apexClass('force-app', 'B', 'b'));
  git('checkout', '-q', '-b', 'feature');
  writeFileSync(join(root, classes('force-app'), 'A.cls'), body('A', 'new'));
  git('commit', '-q', '--no-gpg-sign', '-am', 'feature');
  git('checkout', '-q', 'main');
  const nested = (path, files) => {
    const folder = join(root, path);
    mkdirSync(folder, { recursive: true });
    execFileSync('git', ['init', '-q', '-b', 'main', folder]);
    for (const [name, text] of Object.entries(files)) writeFileSync(join(folder, name), text);
    execFileSync('git', ['-C', folder, 'add', '-A'], { env: { ...process.env, ...gitIdentity } });
    execFileSync('git', ['-C', folder, 'commit', '-q', '--no-gpg-sign', '-m', 'inner'], { env: { ...process.env, ...gitIdentity } });
    return execFileSync('git', ['-C', folder, 'rev-parse', 'HEAD']).toString().trim();
  };
  // The submodule, committed on "main" as git stores one (a "160000 commit" entry).
  const moduleCommit = nested(`${classes('force-app')}/module`, { 'Inner.cls': body('Inner', 'i'), 'Inner.cls-meta.xml': sidecar });
  git('update-index', '--add', '--cacheinfo', `160000,${moduleCommit},${classes('force-app')}/module`);
  git('commit', '-q', '--no-gpg-sign', '-m', 'submodule');
  nested('force-app/lib', { 'Vendored.cls': body('Vendored', 'v'), 'Vendored.cls-meta.xml': sidecar });
  assert.ok(git('ls-files', '--others', '--exclude-standard').split('\n').includes('force-app/lib/'));

  const client = await startRepositoryServer(t, 'paths-nested');
  for (const side of [gitSide(root, 'main', true), gitSide(root, 'main', false)]) {
    await select(client, 'workflow/selectSource', side);
    assert.deepEqual(await listClasses(client), { names: ['A', 'B'], message: null });
  }
  const review = await deployClasses(client, gitSide(root, 'feature', false), gitSide(root, 'main', true), ['A', 'B']);
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`).sort(), ['A UPDATE', 'B NO_CHANGE']);
  assert.equal(git('show', `main:${classes('force-app')}/A.cls`), body('A', 'new'));
  assert.equal(readFileSync(join(root, classes('force-app'), 'A.cls'), 'utf8'), body('A', 'new'));
  assert.equal(readFileSync(join(root, 'force-app/lib/Vendored.cls'), 'utf8'), body('Vendored', 'v'));
});
