// The server as the tests of git repositories start it: the fake `sf` first on PATH, a git
// identity for the commits it makes, and its own home and workspace folders.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { delimiter, dirname, join, relative } from 'node:path';
import { startClient } from './server.mjs';
import { folder, fakeSf } from './fake_sf.mjs';

export const gitIdentity = { GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
  GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };

// The classes folder of the default package directory, and the sidecar of an active class.
export const CLASSES = 'force-app/main/default/classes';
export const classSidecar = '<?xml version="1.0" encoding="UTF-8"?>\n'
  + '<ApexClass xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + '    <apiVersion>65.0</apiVersion>\n    <status>Active</status>\n</ApexClass>\n';

// Writes `files` (path below `root` to text), making the folders on the way; returns `root`.
export function writeFiles(root, files) {
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

// Every file below `root` (none when it is missing), "/"-separated and sorted.
export function filesBelow(root) {
  if (!existsSync(root)) return [];
  return readdirSync(root, { recursive: true, withFileTypes: true }).filter((e) => e.isFile())
    .map((e) => relative(root, join(e.parentPath ?? e.path, e.name)).split('\\').join('/')).sort();
}

// A new repository on `branch` in a temporary folder of the test: its folder, its git (run with
// the tests' identity, its output as text) and a writer of files below it.
export function gitRepository(t, prefix, branch) {
  const root = folder(t, prefix);
  const git = (...args) => execFileSync('git', ['-C', root, ...args],
    { env: { ...process.env, ...gitIdentity } }).toString();
  const write = (path, text) => writeFiles(root, { [path]: text });
  git('init', '-q', '-b', branch);
  return { root, git, write };
}

// A repository (see `gitRepository`) on "main", checked out, keeping class A, and a branch
// "source" that changes A to `changedClass`.
export const changedClass = 'public class A { Integer changed; }\n';
export function repositoryWithChangedClass(t, prefix) {
  const made = gitRepository(t, prefix, 'main');
  const { git, write } = made;
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  write(`${CLASSES}/A.cls`, 'public class A {}\n');
  write(`${CLASSES}/A.cls-meta.xml`, classSidecar);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'base');
  git('checkout', '-q', '-b', 'source');
  write(`${CLASSES}/A.cls`, changedClass);
  git('commit', '-q', '--no-gpg-sign', '-am', 'changed');
  git('checkout', '-q', 'main');
  return made;
}

// The folder of the git the tests run (the first on their PATH): the server runs the same one, so
// that scripts/git-floor puts the oldest git the README accepts under both.
export const gitFolder = (process.env.PATH ?? '').split(delimiter).find((dir) => {
  try { accessSync(join(dir, 'git'), constants.X_OK); return dir !== ''; } catch { return false; }
});

// The server with the fake `sf` answering by `rules`, initialized (with the orgs loaded when there
// are rules); `tag` names its temporary folders, `env` holds variables added to its environment,
// `workspaceRoot` the workspace folder when a test gives its own, `program` what starts the server
// when not the binary itself, `capabilities` those `initialize` asks for. `client.settled` waits
// for a state without a running operation, `client.sf` is the fake.
export async function startRepositoryServer(t, tag, rules = [], { env = {}, workspaceRoot, program, capabilities } = {}) {
  const sf = fakeSf(t, rules, `wrenfold-${tag}-sf-`);
  const home = folder(t, `wrenfold-${tag}-home-`);
  const path = [sf.dir, gitFolder, '/usr/bin', '/bin'].filter(Boolean).join(':');
  const client = startClient({ program, env: { PATH: path, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8', ...gitIdentity, ...env } });
  t.after(() => client.finish());
  const initialized = await client.request('initialize',
    { protocolVersion: 41, workspaceRoot: workspaceRoot ?? folder(t, `wrenfold-${tag}-ws-`),
      ...(capabilities ? { capabilities } : {}) });
  client.sf = sf;
  client.logPath = initialized.log?.path;
  client.settled = async (predicate, from) => (await client.notification((n) => n.method === 'workflow/stateChanged'
    && !n.params.state.activeOperation && predicate(n.params.state), from)).params.state;
  if (rules.length) {
    const from = client.notifications.length;
    await client.request('workflow/loadOrgs');
    await client.settled((s) => s.kind === 'selecting' && s.orgs.length > 0, from);
  }
  return client;
}

// A git side naming the local branch `name` of the repository at `path`, and a branch the deploy
// makes from `base`.
export const gitEndpoint = (path, name, isCurrent) => ({
  kind: 'git', path, branch: { name, kind: 'local', isCurrent, create: false, base: null },
});
export const newBranchEndpoint = (path, name, base) => ({
  kind: 'git', path, branch: { name, kind: 'local', isCurrent: false, create: true, base },
});

// Selects the source or the target (`method`); the state once it shows that side.
export async function selectSide(client, method, endpoint) {
  const from = client.notifications.length;
  await client.request(method, { endpoint });
  const key = method === 'workflow/selectSource' ? 'source' : 'target';
  const name = (side) => side?.branch?.name ?? side?.alias;
  return client.settled((s) => s.kind === 'selecting' && name(s[key]) === name(endpoint), from);
}

// Selects the metadata type `type`, the names picked so far being `currentSelection`; the names
// it lists and the message shown beside them, once the listing is shown (with `nonEmpty`, once it
// shows a component).
export async function listing(client, type, currentSelection = [], { nonEmpty = false } = {}) {
  const from = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: type, currentSelection });
  const state = await client.settled((s) => s.kind === 'selecting' && s.currentType === type
    && (!nonEmpty || s.components.length > 0), from);
  return { names: state.components.map((c) => c.apiName), message: state.errorMessage };
}

// Selects both sides, picks `picks` ({type: names, or null for every name listed}) type after type
// and compares the names picked last; those the last listing showed and the review.
export async function compare(client, source, target, picks, { nonEmpty = false } = {}) {
  await selectSide(client, 'workflow/selectSource', source);
  await selectSide(client, 'workflow/selectTarget', target);
  let current = [];
  let listed = [];
  for (const [type, names] of Object.entries(picks)) {
    listed = (await listing(client, type, current, { nonEmpty })).names;
    current = names ?? listed;
  }
  const from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: current });
  const review = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review));
  return { listed, review };
}

// Deploys `selected` ({metadataType, name} each) without field-level security, confirming the
// screens of `confirm` on the way (no test, no container); the screen it ends on: results, an
// error, or the review carrying a refusal.
export async function deploySelected(client, selected, { confirm = ['selectingTests', 'selectingFlsContainers'] } = {}) {
  let from = client.notifications.length;
  await client.request('workflow/deploy', { selected, flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  const ended = (s) => [...confirm, 'results', 'error'].includes(s.kind)
    || (s.kind === 'reviewing' && Boolean(s.errorMessage));
  let screen = await client.settled(ended, from);
  while (confirm.includes(screen.kind)) {
    from = client.notifications.length;
    if (screen.kind === 'selectingTests') {
      await client.request('workflow/confirmTests', { sessionId: screen.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
    } else {
      await client.request('workflow/confirmFlsContainers', { deployMode: 'BEST_EFFORT', containers: [] });
    }
    screen = await client.settled(ended, from);
  }
  return screen;
}
