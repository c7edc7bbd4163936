// The Windows build (wrenfold.exe) under wine with the folders Windows users have: a workspace and
// a git repository whose names hold accented or CJK letters, and a workspace deeper than the old
// 260-character limit. The session log, the `tarnwick` folders and the comparison land in the
// folders named, and a git deploy commits into a branch. git is the machine's own, reached through
// the stand-in git.exe the Windows build makes (wine cannot wait for a Linux program itself).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as rpc from 'vscode-jsonrpc/node.js';

const binary = process.env.WRENFOLD_WINDOWS_BINARY;
const wine = process.env.WRENFOLD_WINE;
const gitShim = process.env.WRENFOLD_GIT_SHIM_DIR;

// wine shows the machine's root folder as drive Z:.
const windowsPath = (path) => `Z:${path.replaceAll('/', '\\')}`;

const NS = 'http://soap.sforce.com/2006/04/metadata';
const sidecar = `<?xml version="1.0" encoding="UTF-8"?>\n<ApexClass xmlns="${NS}"><apiVersion>65.0</apiVersion></ApexClass>\n`;
const identity = { GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
  GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };
const CLASSES = 'force-app/main/default/classes';

// A project on "main" with the given classes committed; `git` runs the machine's git in it.
function project(repository, classes) {
  mkdirSync(repository, { recursive: true });
  const git = (...args) => execFileSync('git', ['-C', repository, ...args], { env: { ...process.env, ...identity } })
    .toString();
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  // The deploy commits through wine, where the environment's identity does not reach git.
  git('config', 'user.name', 'T');
  git('config', 'user.email', 't@example.invalid');
  writeFileSync(join(repository, 'sfdx-project.json'), '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  mkdirSync(join(repository, CLASSES), { recursive: true });
  for (const [name, body] of Object.entries(classes)) {
    writeFileSync(join(repository, CLASSES, `${name}.cls`), body);
    writeFileSync(join(repository, CLASSES, `${name}.cls-meta.xml`), sidecar);
  }
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'first');
  return git;
}

const side = (path, name, isCurrent, create = false) => ({
  kind: 'git', path: windowsPath(path), branch: { name, kind: 'local', isCurrent, create, base: null },
});

// wrenfold.exe under wine, with the stand-in git first on its Windows PATH; the reply to
// "initialize" and a helper that waits for a settled state.
async function startServer(t, workspace) {
  const child = spawn(wine, [binary], { stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, WINEPATH: windowsPath(gitShim) } });
  const stderr = [];
  child.stderr.on('data', (chunk) => stderr.push(chunk));
  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  const states = [];
  const waiters = [];
  connection.onNotification('workflow/stateChanged', ({ state }) => {
    states.push(state);
    for (const waiter of waiters.filter((w) => w.predicate(state))) {
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(state);
    }
  });
  connection.listen();
  t.after(async () => {
    await connection.sendRequest('shutdown').catch(() => {});
    child.stdin.end();
    connection.dispose();
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });
  // The next settled state that `predicate` accepts, from the states still to come.
  const settled = (predicate) => {
    const wanted = (s) => !s.activeOperation && predicate(s);
    return new Promise((resolve) => waiters.push({ predicate: wanted, resolve }));
  };
  const initialized = await connection.sendRequest('initialize', {
    protocolVersion: 41, workspaceRoot: windowsPath(workspace), capabilities: { progress: true, log: 'standard' },
  });
  return { connection, initialized, settled, stderr };
}

// Selects both sides and compares every ApexClass the source lists; the review (or error) state.
async function compareClasses(server, source, target, pick = null) {
  const { connection, settled } = server;
  let next = settled((s) => s.kind === 'selecting' && s.source?.branch?.name === source.branch.name);
  await connection.sendRequest('workflow/selectSource', { endpoint: source });
  await next;
  next = settled((s) => s.kind === 'selecting' && s.target?.branch?.name === target.branch.name);
  await connection.sendRequest('workflow/selectTarget', { endpoint: target });
  await next;
  next = settled((s) => s.kind === 'selecting' && s.currentType === 'ApexClass');
  await connection.sendRequest('workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: [] });
  const listed = await next;
  next = settled((s) => s.kind === 'reviewing' || s.kind === 'error');
  await connection.sendRequest('workflow/compare',
    { currentSelection: pick ?? listed.components.map((c) => c.apiName) });
  return next;
}

// The comparison's own folder below the workspace: `tarnwick` then one `tarnwick-` folder.
function comparisonFolders(workspace) {
  return readdirSync(join(workspace, 'tarnwick')).filter((name) => name.startsWith('tarnwick-'));
}

// Compares the working tree (Svc changed on disk) with a new branch "deploy" made from HEAD, then
// deploys Svc into that branch; checks every place the run wrote to.
async function compareAndDeploy(t, root, workspace, repository) {
  const git = project(repository, { Svc: 'public class Svc {}\n' });
  const changed = 'public class Svc { Integer changed; }\n';
  writeFileSync(join(repository, CLASSES, 'Svc.cls'), changed);
  const server = await startServer(t, workspace);

  const logs = `${windowsPath(workspace)}\\tarnwick\\logs\\`;
  assert.ok(server.initialized.log.path.startsWith(logs), server.initialized.log.path);
  assert.match(server.initialized.log.path.slice(logs.length), /^session-\d+-\d+\.jsonl$/);

  const review = await compareClasses(server, side(repository, 'main', true), side(repository, 'deploy', false, true));
  assert.equal(review.kind, 'reviewing', JSON.stringify(review));
  assert.deepEqual(review.differences.map((r) => [r.name, r.change, r.deployable]), [['Svc', 'UPDATE', true]]);
  // The comparison's projects sit in the workspace's own `tarnwick` folder.
  const [comparison] = comparisonFolders(workspace);
  assert.ok(comparison, readdirSync(join(workspace, 'tarnwick')).join(', '));
  assert.ok(existsSync(join(workspace, 'tarnwick', comparison, 'source-project', CLASSES, 'Svc.cls')));

  let next = server.settled((s) => ['selectingTests', 'results', 'error'].includes(s.kind));
  await server.connection.sendRequest('workflow/deploy',
    { selected: [{ metadataType: 'ApexClass', name: 'Svc' }], flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  let results = await next;
  if (results.kind === 'selectingTests') {
    next = server.settled((s) => s.kind === 'results' || s.kind === 'error');
    await server.connection.sendRequest('workflow/confirmTests',
      { sessionId: results.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
    results = await next;
  }
  assert.equal(results.kind, 'results', JSON.stringify(results));
  assert.equal(git('show', `deploy:${CLASSES}/Svc.cls`), changed);
  // The commit was read back and held what was written: no warning stands before the commit line.
  assert.deepEqual(results.summary.fieldResults.map((r) => [r.name, r.status]), [['Svc', 'SUCCEEDED']]);
  assert.match(results.summary.sanitizedDetails, /^Committed to /, results.summary.sanitizedDetails);

  // The log holds the run; nothing was made under a garbled name beside the folders named.
  const logFolder = join(workspace, 'tarnwick', 'logs');
  assert.equal(readdirSync(logFolder).filter((name) => name.endsWith('.jsonl')).length, 1);
  assert.deepEqual(readdirSync(root).sort(), ['repos', 'workspaces']);
  assert.equal(server.stderr.length, 0, Buffer.concat(server.stderr).toString('utf8'));
}

for (const name of ['wś-é', '中文名']) {
  test(`a workspace and a repository named ${name}: log, tarnwick folders, comparison and deploy`, async (t) => {
    const root = mkdtempSync(join(tmpdir(), 'wrenfold-wine-names-'));
    t.after(() => rmSync(root, { recursive: true, force: true }));
    const workspace = join(root, 'workspaces', name);
    mkdirSync(workspace, { recursive: true });
    await compareAndDeploy(t, root, workspace, join(root, 'repos', name));
    assert.deepEqual(readdirSync(join(root, 'workspaces')), [name]);
    assert.deepEqual(readdirSync(join(root, 'repos')), [name]);
  });
}

// wine lets a program use paths of any length; Windows does only in the extended-length form.
// This run shows that nothing on the way (log, comparison, git worktree, deploy) breaks at depth.
test('a workspace path of 300 characters: log, comparison and deploy into a branch', async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'wrenfold-wine-deep-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  let workspace = join(root, 'workspaces');
  while (windowsPath(workspace).length < 300) workspace = join(workspace, 'd'.repeat(60));
  workspace = workspace.slice(0, workspace.length - (windowsPath(workspace).length - 300)).replace(/\/$/, 'e');
  assert.equal(windowsPath(workspace).length, 300);
  mkdirSync(workspace, { recursive: true });
  await compareAndDeploy(t, root, workspace, join(root, 'repos', 'deep'));
});

// Windows keeps one file for two names that differ only in letter case; git's index may still
// list both. wine finds a file by either spelling, as Windows does: reading "dup" from the working
// tree would give Dup's content, and its row would offer Dup's class as dup.
test('a listed class whose name differs from another only in case fails its row, naming the other',
  async (t) => {
    const root = mkdtempSync(join(tmpdir(), 'wrenfold-wine-case-'));
    t.after(() => rmSync(root, { recursive: true, force: true }));
    const repository = join(root, 'repos', 'case');
    const git = project(repository, { Dup: 'public class Dup {}\n' });
    git('branch', 'before');
    writeFileSync(join(repository, CLASSES, 'dup.cls'), 'public class dup { Integer other; }\n');
    writeFileSync(join(repository, CLASSES, 'dup.cls-meta.xml'), sidecar);
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', 'second spelling');
    for (const file of ['dup.cls', 'dup.cls-meta.xml']) unlinkSync(join(repository, CLASSES, file));
    const workspace = join(root, 'workspaces', 'case');
    mkdirSync(workspace, { recursive: true });
    const server = await startServer(t, workspace);
    const review = await compareClasses(server, side(repository, 'main', true), side(repository, 'before', false),
      ['dup']);
    assert.equal(review.kind, 'reviewing', JSON.stringify(review));
    // dup is not compared (the target branch has no dup either, so no row is left to block).
    const reason = `ApexClass dup was not compared: Could not read the metadata file: ${CLASSES}/Dup.cls`;
    assert.ok(review.dependencyWarnings.includes(reason), JSON.stringify(review));
    assert.deepEqual(review.differences.filter((r) => r.deployable), [], JSON.stringify(review.differences));
  });

// A class renamed only in letter case is the branch's class: the deploy into a branch that keeps
// the old spelling replaces it in one commit. wine looks files up as Windows does, whatever their
// case, so the writer meets the old file under the new name unless it is removed first.
test('a class renamed in letter case replaces the old spelling in a branch', async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'wrenfold-wine-rename-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const repository = join(root, 'repos', 'rename');
  const git = project(repository, { fooService: 'public class fooService {}\n' });
  git('branch', 'old');
  git('mv', `${CLASSES}/fooService.cls`, `${CLASSES}/FooService.cls`);
  git('mv', `${CLASSES}/fooService.cls-meta.xml`, `${CLASSES}/FooService.cls-meta.xml`);
  writeFileSync(join(repository, CLASSES, 'FooService.cls'), 'public class FooService { Integer n; }\n');
  git('commit', '-q', '--no-gpg-sign', '-am', 'renamed');
  const workspace = join(root, 'workspaces', 'rename');
  mkdirSync(workspace, { recursive: true });
  const server = await startServer(t, workspace);
  const target = side(repository, 'renamed', false, true);
  target.branch.base = 'old';
  const review = await compareClasses(server, side(repository, 'main', true), target);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review));
  assert.deepEqual(review.differences.map((r) => [r.name, r.change, r.deployable]),
    [['FooService', 'UPDATE', true]]);

  let next = server.settled((s) => ['selectingTests', 'results', 'error'].includes(s.kind));
  await server.connection.sendRequest('workflow/deploy',
    { selected: [{ metadataType: 'ApexClass', name: 'FooService' }], flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  let results = await next;
  if (results.kind === 'selectingTests') {
    next = server.settled((s) => s.kind === 'results' || s.kind === 'error');
    await server.connection.sendRequest('workflow/confirmTests',
      { sessionId: results.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
    results = await next;
  }
  assert.equal(results.kind, 'results', JSON.stringify(results));
  assert.deepEqual(git('diff', '--name-status', '--no-renames', 'old', 'renamed').trim().split('\n').sort(), [
    `A\t${CLASSES}/FooService.cls`, `A\t${CLASSES}/FooService.cls-meta.xml`,
    `D\t${CLASSES}/fooService.cls`, `D\t${CLASSES}/fooService.cls-meta.xml`,
  ]);
});
