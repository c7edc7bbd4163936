// Comparisons with a git side through the real server: two commits of the dreamhouse-lwc sample
// compared git to git against an oracle that applies the per-component rules to the commits'
// files, the component source view of such a comparison, and a cancel while git exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startClient } from './support/server.mjs';
import { cloneSample, noSampleReason, sampleBundle } from './support/samples.mjs';
import { folder, fakeSf } from './support/fake_sf.mjs';

// The target commit: before the property status came back, a year and a half behind the tip.
const TARGET_COMMIT = '23d6eb7~1';
const PACKAGE = 'force-app/main/default';
const GIT_WARNING = 'Dependency discovery is unavailable for a git source.';

const git = (repository, args) => execFileSync('git', ['-C', repository, ...args],
  { encoding: 'buffer', maxBuffer: 1 << 28 });
const gitText = (repository, args) => git(repository, args).toString('utf8');

// A clone with "main" (checked out) at the tip and "before" at the target commit.
function sampleClone(t) {
  const clone = cloneSample(join(folder(t, 'wrenfold-cmp-sample-'), 'dreamhouse'));
  gitText(clone, ['branch', 'before', TARGET_COMMIT]);
  return clone;
}

async function startServer(t, pathFolders) {
  const home = folder(t, 'wrenfold-cmp-home-');
  const workspace = folder(t, 'wrenfold-cmp-ws-');
  const client = startClient({ env: { PATH: [...pathFolders, '/usr/bin', '/bin'].join(':'), HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8' } });
  t.after(() => { if (client.child.exitCode === null) client.child.kill('SIGKILL'); });
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true, log: 'standard' } });
  return { client, workspace };
}

const gitSide = (path, name, isCurrent) => ({
  kind: 'git', path, branch: { name, kind: 'local', isCurrent, create: false, base: null },
});
const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);
const idle = (s) => s.kind === 'selecting' && !s.activeOperation;

// Selects both sides, picks `picks` ({type: names, or null for every listed name}) type after
// type, and starts the comparison; answers the picked names per type and the compare reply.
async function selectAndCompare(client, source, target, picks, options = {}) {
  let mark = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: source });
  const same = (a, b) => a?.path === b.path && a?.branch?.name === b.branch.name;
  let state = (await client.notification(stateWhere((s) => idle(s) && same(s.source, source)), mark)).params.state;
  mark = client.notifications.length;
  await client.request('workflow/selectTarget', { endpoint: target });
  state = (await client.notification(stateWhere((s) => idle(s) && same(s.target, target)), mark)).params.state;
  const chosen = {};
  let current = [];
  for (const [type, names] of Object.entries(picks)) {
    if (state.currentType !== type) {
      mark = client.notifications.length;
      await client.request('workflow/selectMetadataType', { metadataType: type, currentSelection: current });
      state = (await client.notification(stateWhere((s) => idle(s) && s.currentType === type), mark)).params.state;
    }
    current = names ?? state.components.map((c) => c.apiName);
    chosen[type] = current;
  }
  mark = client.notifications.length;
  const reply = await client.request('workflow/compare', { currentSelection: current, ...options });
  return { chosen, reply, mark };
}

// ---- The oracle: the per-component rules over the two commits' files ----

const normalise = (buffer) => (buffer === undefined ? undefined : buffer.toString('utf8').replaceAll('\r\n', '\n'));

// The files of a commit below the package folder: relative path -> bytes.
function commitFiles(repository, ref) {
  const names = gitText(repository, ['ls-tree', '-r', '--name-only', '-z', ref, '--', PACKAGE])
    .split('\0').filter(Boolean);
  return new Map(names.map((name) => [name.slice(PACKAGE.length + 1), git(repository, ['show', `${ref}:${name}`])]));
}

// The files that make up one component of a commit (relative to the package folder).
function componentFiles(files, type, name) {
  const pick = (predicate) => [...files.keys()].filter(predicate).sort();
  switch (type) {
    case 'ApexClass': return pick((p) => p === `classes/${name}.cls` || p === `classes/${name}.cls-meta.xml`);
    case 'LightningComponentBundle': return pick((p) => p.startsWith(`lwc/${name}/`));
    case 'Layout': return pick((p) => p === `layouts/${name}.layout-meta.xml`);
    case 'CustomField': return pick((p) => p === `objects/${name.split('.')[0]}/fields/${name.split('.')[1]}.field-meta.xml`);
    case 'CustomObject': return pick((p) => p === `objects/${name}/${name}.object-meta.xml`);
    default: throw new Error(`no oracle for ${type}`);
  }
}

// The compared properties of the types the walk picks (element, number or text); the other
// differences of these documents do not make a row UPDATE.
const PROPERTIES = {
  ApexClass: { apiVersion: 'text', status: 'text' },
  CustomField: { type: 'text', formula: 'text', defaultValue: 'text', referenceTo: 'text', length: 'number',
    precision: 'number', scale: 'number', label: 'text' },
  CustomObject: Object.fromEntries(['label', 'pluralLabel', 'description', 'sharingModel', 'deploymentStatus',
    'enableHistory', 'enableActivities', 'enableReports', 'enableFeeds', 'enableSearch', 'enableBulkApi',
    'enableSharing', 'enableStreamingApi', 'enableLicensing', 'allowInChatterGroups', 'recordTypeTrackFeedHistory',
    'recordTypeTrackHistory', 'startsWith', 'visibility', 'customSettingsType'].map((e) => [e, 'text'])),
};

// The texts of the root's direct children, by element name.
function topLevelTexts(buffer) {
  const texts = {};
  let depth = 0;
  let open = null;
  for (const token of buffer.toString('utf8').replace(/<\?[^>]*\?>/g, '').split(/(<[^>]+>)/)) {
    if (token.startsWith('</')) {
      depth -= 1;
      if (depth === 1) open = null;
    } else if (token.startsWith('<') && !token.startsWith('<!--')) {
      if (token.endsWith('/>')) continue;
      depth += 1;
      if (depth === 2) {
        open = token.slice(1, -1).split(/\s/)[0];
        texts[open] ??= '';
      }
    } else if (depth === 2 && open) {
      texts[open] += token;
    }
  }
  return texts;
}

function propertiesDiffer(type, ours, theirs) {
  const a = topLevelTexts(ours);
  const b = topLevelTexts(theirs);
  return Object.entries(PROPERTIES[type] ?? {}).some(([element, kind]) => (kind === 'number'
    && a[element] !== undefined && b[element] !== undefined ? Number(a[element]) !== Number(b[element])
    : a[element] !== b[element]));
}

// A standard or managed field deploys only its tracking flags.
const trackingOnlyField = (name) => {
  const member = name.split('.')[1];
  return /^[A-Za-z][A-Za-z0-9_]*__.+__(?:c|mdt|e)$/.test(member) || member.length < 3
    || !/__(?:c|mdt|e)$/.test(member);
};

// Whether a component present in both commits differs by its type's rules: Apex by body,
// properties and meta file, objects and fields by properties and text, a bundle by its files, a
// layout by its text.
function differs(type, name, source, target, ours, theirs) {
  const bytes = (files, path) => files.get(path);
  switch (type) {
    case 'ApexClass': {
      const meta = `classes/${name}.cls-meta.xml`;
      return !bytes(source, `classes/${name}.cls`).equals(bytes(target, `classes/${name}.cls`))
        || propertiesDiffer(type, bytes(source, meta), bytes(target, meta))
        || normalise(bytes(source, meta)) !== normalise(bytes(target, meta));
    }
    case 'CustomField':
      if (trackingOnlyField(name)) {
        const flags = (b) => ['trackHistory', 'trackFeedHistory'].map((e) => topLevelTexts(b)[e] ?? 'false').join();
        return flags(source.get(ours[0])) !== flags(target.get(theirs[0]));
      }
      // falls through
    case 'CustomObject':
      return propertiesDiffer(type, source.get(ours[0]), target.get(theirs[0]))
        || normalise(source.get(ours[0])) !== normalise(target.get(theirs[0]));
    case 'LightningComponentBundle':
      return ours.length !== theirs.length || ours.some((p, i) => p !== theirs[i] || !source.get(p).equals(target.get(p)));
    case 'Layout':
      return normalise(source.get(ours[0])) !== normalise(target.get(theirs[0]));
    default:
      throw new Error(`no oracle for ${type}`);
  }
}

// The expected rows: one per component of the source commit among the picked ones; ADD when the
// target commit lacks it, else UPDATE or NO_CHANGE by its type's rules; a component only in the
// target gives no row.
function oracleRows(repository, sourceRef, targetRef, chosen) {
  const source = commitFiles(repository, sourceRef);
  const target = commitFiles(repository, targetRef);
  const components = [];
  for (const [type, names] of Object.entries(chosen)) {
    for (const name of names) {
      if (type === 'CustomField') {
        // An object picked under fields stands for its fields and itself.
        const fields = [...source.keys()].filter((p) => p.startsWith(`objects/${name}/fields/`))
          .map((p) => `${name}.${p.split('/').pop().replace('.field-meta.xml', '')}`);
        components.push(...fields.map((f) => ['CustomField', f]), ['CustomObject', name]);
      } else {
        components.push([type, name]);
      }
    }
  }
  const rows = [];
  for (const [type, name] of components) {
    const ours = componentFiles(source, type, name);
    if (ours.length === 0) continue;
    const theirs = componentFiles(target, type, name);
    let change = 'ADD';
    if (theirs.length > 0) change = differs(type, name, source, target, ours, theirs) ? 'UPDATE' : 'NO_CHANGE';
    rows.push({ metadataType: type, name, change });
  }
  return rows.sort((a, b) => (a.metadataType + '\0' + a.name < b.metadataType + '\0' + b.name ? -1 : 1));
}

const rowKey = (r) => `${r.metadataType}\0${r.name}`;

test('git to git between two commits: the rows of the per-component rules, no sf, the sources as git shows them',
  { skip: sampleBundle ? false : noSampleReason }, async (t) => {
    const clone = sampleClone(t);
    const sf = silentSf(t);
    const { client, workspace } = await startServer(t, [sf.dir]);
    const picks = { CustomField: null, ApexClass: null, LightningComponentBundle: null, Layout: null };
    const { chosen, reply, mark } = await selectAndCompare(client, gitSide(clone, 'main', true),
      gitSide(clone, 'before', false), picks);
    assert.equal(typeof reply.operationId, 'number');
    const review = (await client.notification(stateWhere((s) => s.kind === 'reviewing' || s.kind === 'error'), mark))
      .params.state;
    assert.equal(review.kind, 'reviewing', review.message);

    // Rows: the oracle's, component for component.
    const got = review.differences.map((r) => ({ metadataType: r.metadataType, name: r.name, change: r.change }))
      .sort((a, b) => (rowKey(a) < rowKey(b) ? -1 : 1));
    const expected = oracleRows(clone, 'main', 'before', chosen);
    const differing = (a, b) => a.filter((r) => !b.some((o) => rowKey(o) === rowKey(r) && o.change === r.change));
    assert.deepEqual({ unexpected: differing(got, expected), missing: differing(expected, got) },
      { unexpected: [], missing: [] });
    assert.ok(got.some((r) => r.change === 'UPDATE') && got.some((r) => r.change === 'ADD')
      && got.some((r) => r.change === 'NO_CHANGE'), 'the two commits show every kind of change');
    assert.ok(review.differences.every((r) => r.deployable === true && r.blockReason === null));
    assert.equal(review.dependencyWarnings[0], GIT_WARNING);
    assert.deepEqual(sf.calls(), [], 'no sf call for two git sides');

    // The workspace lies under {workspaceRoot}/tarnwick/ while the comparison lives.
    const tarnwick = join(workspace, 'tarnwick');
    const workspacesNow = () => readdirSync(tarnwick).filter((n) => n !== 'logs');
    assert.equal(workspacesNow().length, 1, JSON.stringify(readdirSync(tarnwick)));
    const live = workspacesNow()[0];

    // The component source view reads the exported files: what git shows of each commit.
    const show = (ref, path) => {
      try {
        return gitText(clone, ['show', `${ref}:${PACKAGE}/${path}`]);
      } catch {
        return null;
      }
    };
    const changedClass = got.find((r) => r.metadataType === 'ApexClass' && r.change === 'UPDATE');
    assert.ok(changedClass);
    const view = await client.request('workflow/componentSource', { sessionId: review.sessionId, metadataType: 'ApexClass', name: changedClass.name });
    assert.equal(view.sourceText, show('main', `classes/${changedClass.name}.cls`));
    assert.equal(view.targetText, show('before', `classes/${changedClass.name}.cls`));
    assert.equal(view.sourceMetadataText, show('main', `classes/${changedClass.name}.cls-meta.xml`));
    assert.equal(view.targetMetadataText, show('before', `classes/${changedClass.name}.cls-meta.xml`));
    assert.notEqual(view.sourceText, view.targetText);
    const added = got.find((r) => r.change === 'ADD' && r.metadataType === 'ApexClass');
    if (added) {
      const addedView = await client.request('workflow/componentSource', { sessionId: review.sessionId, metadataType: 'ApexClass', name: added.name });
      assert.equal(addedView.sourceText, show('main', `classes/${added.name}.cls`));
      assert.equal(addedView.targetText, null);
    }
    const layout = got.find((r) => r.metadataType === 'Layout');
    const layoutView = await client.request('workflow/componentSource', { sessionId: review.sessionId, metadataType: 'Layout', name: layout.name });
    assert.equal(layoutView.sourceText, show('main', `layouts/${layout.name}.layout-meta.xml`));
    assert.equal(layoutView.targetText, show('before', `layouts/${layout.name}.layout-meta.xml`));
    assert.deepEqual(sf.calls(), []);

    // A new comparison replaces this one, and its workspace goes.
    const again = await selectAndCompare(client, gitSide(clone, 'main', true), gitSide(clone, 'before', false),
      { ApexClass: [changedClass.name] });
    const second = (await client.notification(stateWhere((s) => s.kind === 'reviewing'), again.mark)).params.state;
    assert.deepEqual(second.differences.map((r) => [r.name, r.change]), [[changedClass.name, 'UPDATE']]);
    assert.ok(!existsSync(join(tarnwick, live)), 'the replaced comparison left its workspace');
    assert.equal(workspacesNow().length, 1);

    const exit = await client.finish();
    assert.equal(exit.code, 0);
  });

test('a layout element row shows its whole layout from both commits', { skip: sampleBundle ? false : noSampleReason }, async (t) => {
  const clone = sampleClone(t);
  // Give the source a layout change the element comparison sees.
  const layoutPath = `${PACKAGE}/layouts/Property__c-Property Layout.layout-meta.xml`;
  const original = readFileSync(join(clone, layoutPath), 'utf8');
  // A field item the target's layout lacks: an element row of its own.
  writeFileSync(join(clone, layoutPath), original.replace('<layoutColumns>', '<layoutColumns>\n'
    + '            <layoutItems>\n                <behavior>Edit</behavior>\n'
    + '                <field>Extra__c</field>\n            </layoutItems>'));
  const env = { ...process.env, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
    GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };
  execFileSync('git', ['-C', clone, 'commit', '-q', '--no-gpg-sign', '-am', 'place a new field'], { env });
  const { client } = await startServer(t, [silentSf(t).dir]);
  const { mark } = await selectAndCompare(client, gitSide(clone, 'main', true), gitSide(clone, 'before', false),
    { Layout: ['Property__c-Property Layout'] }, { layoutMode: 'elements' });
  const review = (await client.notification(stateWhere((s) => s.kind === 'reviewing' || s.kind === 'error'), mark))
    .params.state;
  assert.equal(review.kind, 'reviewing', review.message);
  const element = review.differences.find((r) => r.name === 'Property__c-Property Layout::field:Extra__c');
  assert.ok(element, JSON.stringify(review));
  const view = await client.request('workflow/componentSource', { sessionId: review.sessionId, metadataType: 'Layout', name: element.name });
  assert.equal(view.sourceText, gitText(clone, ['show', `main:${layoutPath}`]));
  assert.equal(view.targetText, gitText(clone, ['show', `before:${layoutPath}`]));
  await client.finish();
});

test('refusals of a comparison with a git side come word for word', { skip: sampleBundle ? false : noSampleReason }, async (t) => {
  const clone = sampleClone(t);
  const { client, workspace } = await startServer(t, [silentSf(t).dir]);
  const source = gitSide(clone, 'main', true);
  const target = gitSide(clone, 'before', false);
  // Nothing picked: the selection screen says so, without an operation.
  await selectAndCompare(client, source, target, { ApexClass: [] });
  const empty = await client.notification(stateWhere((s) => s.errorMessage === 'Select at least one component.'));
  assert.equal(empty.params.state.kind, 'selecting');
  // Product bundles never compare with a git side.
  const mark = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: 'ProductBundle', currentSelection: ['PropertyController'] });
  const refused = await client.notification(stateWhere((s) => JSON.stringify(s)
    .includes('Product bundles and constraint models are compared between two orgs only.')), mark);
  assert.ok(refused);
  assert.deepEqual(readdirSync(join(workspace, 'tarnwick')).filter((n) => n !== 'logs'), []);
  await client.finish();
});

// Polls `check` until it holds or `ms` pass.
async function eventually(check, ms = 15000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return true;
}

// The records of the session logs below the workspace folder.
function logRecords(workspace) {
  const logs = join(workspace, 'tarnwick', 'logs');
  return readdirSync(logs).flatMap((name) => readFileSync(join(logs, name), 'utf8').split('\n').filter(Boolean)
    .map((line) => JSON.parse(line)));
}

// The processes whose parent is `pid`, as "pid command" lines.
function childrenOf(pid) {
  return execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' }).split('\n')
    .map((line) => line.trim().split(/\s+/)).filter((f) => f[1] === String(pid)).map((f) => `${f[0]} ${f[2]}`);
}

// A git that reads file contents slowly (`cat-file`), so a cancel lands while the source is
// exported.
function slowGit(t, seconds) {
  const dir = folder(t, 'wrenfold-cmp-git-');
  const real = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  const script = `#!/bin/sh\nfor a in "$@"; do [ "$a" = cat-file ] && sleep ${seconds} && break; done\nexec ${real} "$@"\n`;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'git'), script);
  chmodSync(join(dir, 'git'), 0o755);
  return dir;
}

test('a cancel during the git export ends on the Cancelled screen with no workspace and no git left',
  { skip: sampleBundle ? false : noSampleReason }, async (t) => {
    const clone = sampleClone(t);
    // Each read sleeps far longer than the test may wait: only ending the running git stops it.
    const { client, workspace } = await startServer(t, [slowGit(t, 60), silentSf(t).dir]);
    const { reply, mark } = await selectAndCompare(client, gitSide(clone, 'main', true),
      gitSide(clone, 'before', false), { ApexClass: null });
    await client.notification((n) => n.method === 'workflow/progress' && n.params.stage === 'retrievingMetadata', mark);
    await client.request('workflow/cancel', { operationId: reply.operationId });
    const ended = (await client.notification(stateWhere((s) => s.kind !== 'comparing' && !s.activeOperation), mark))
      .params.state;
    assert.equal(ended.kind, 'error', JSON.stringify(ended));
    assert.equal(ended.message, 'Operation cancelled.');
    // The git command running at the cancel is ended at once; the operation stops, removes its
    // workspace and starts no further git.
    const cancelledAt = Date.now();
    const left = () => readdirSync(join(workspace, 'tarnwick')).filter((n) => n !== 'logs');
    assert.ok(await eventually(() => left().length === 0 && childrenOf(client.child.pid).length === 0),
      `left behind: ${left()} ${childrenOf(client.child.pid)}`);
    assert.ok(Date.now() - cancelledAt < 10000, 'the cancel waited for the running git');
    const gitRuns = () => logRecords(workspace).filter((r) => r.event === 'cli' && r.command.startsWith('git')).length;
    const settledRuns = gitRuns();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(gitRuns(), settledRuns, 'git went on after the cancel');
    await client.finish();
  });

// Shutdown (the end of input) while a git export runs: the running git is ended and the server
// exits long before git's own time limit.
test('the end of input during a git export ends the running git and the server at once',
  { skip: sampleBundle ? false : noSampleReason }, async (t) => {
    const clone = sampleClone(t);
    const { client } = await startServer(t, [slowGit(t, 60), silentSf(t).dir]);
    const { mark } = await selectAndCompare(client, gitSide(clone, 'main', true),
      gitSide(clone, 'before', false), { ApexClass: null });
    await client.notification((n) => n.method === 'workflow/progress' && n.params.stage === 'retrievingMetadata', mark);
    const started = Date.now();
    const exited = new Promise((resolve) => client.child.once('exit', resolve));
    client.child.stdin.end();
    await exited;
    assert.ok(Date.now() - started < 15000, `shutdown took ${Date.now() - started} ms`);
    assert.deepEqual(childrenOf(client.child.pid), []);
  });

test('a tracked link shows no outside content in a row or in the component view', async (t) => {
  const outside = folder(t, 'wrenfold-cmp-outside-');
  writeFileSync(join(outside, 'Secret.cls'), 'public class Secret { String key = \'SECRET\'; }\n');
  const repository = folder(t, 'wrenfold-cmp-links-');
  const env = { ...process.env, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
    GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };
  const run = (args) => execFileSync('git', ['-C', repository, ...args], { env });
  const classes = join(repository, PACKAGE, 'classes');
  mkdirSync(classes, { recursive: true });
  writeFileSync(join(repository, 'sfdx-project.json'), '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  writeFileSync(join(classes, 'Good.cls'), 'public class Good {}\n');
  writeFileSync(join(classes, 'Good.cls-meta.xml'), '<?xml version="1.0" encoding="UTF-8"?>\n'
    + '<ApexClass xmlns="http://soap.sforce.com/2006/04/metadata"><apiVersion>65.0</apiVersion></ApexClass>\n');
  writeFileSync(join(outside, 'Secret.cls-meta.xml'), '<?xml version="1.0" encoding="UTF-8"?>\n'
    + '<ApexClass xmlns="http://soap.sforce.com/2006/04/metadata"><description>SECRET</description></ApexClass>\n');
  run(['init', '-q', '-b', 'main']);
  run(['add', '-A']);
  run(['commit', '-q', '--no-gpg-sign', '-m', 'good']);
  run(['branch', 'before']);
  symlinkSync(join(outside, 'Secret.cls'), join(classes, 'Evil.cls'));
  symlinkSync(join(outside, 'Secret.cls-meta.xml'), join(classes, 'Evil.cls-meta.xml'));
  symlinkSync(outside, join(repository, PACKAGE, 'lwc'));
  run(['add', '-A']);
  run(['commit', '-q', '--no-gpg-sign', '-m', 'links']);
  run(['branch', 'linked']);
  const { client } = await startServer(t, [silentSf(t).dir]);
  // The working tree of the checked-out branch, then the same commit read through its ref.
  for (const source of [gitSide(repository, 'main', true), gitSide(repository, 'linked', false)]) {
    const { mark } = await selectAndCompare(client, source, gitSide(repository, 'before', false),
      { ApexClass: ['Good', 'Evil'] });
    const review = (await client.notification(stateWhere((s) => s.kind === 'reviewing' || s.kind === 'error'), mark))
      .params.state;
    assert.equal(review.kind, 'reviewing', JSON.stringify(review));
    assert.ok(review.differences.some((r) => r.name === 'Good'), JSON.stringify(review));
    assert.doesNotMatch(JSON.stringify(review), /SECRET/, source.branch.name);
    for (const row of review.differences) {
      const view = await client.request('workflow/componentSource', { sessionId: review.sessionId,
        metadataType: row.metadataType, name: row.name });
      assert.doesNotMatch(JSON.stringify(view), /SECRET/, `${source.branch.name} ${row.name}`);
    }
  }
  await client.finish();
});

// An `sf` that answers nothing and logs every call, first on PATH.
function silentSf(t) {
  return fakeSf(t, [], 'wrenfold-cmp-sf-');
}
