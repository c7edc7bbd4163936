// The field-level security transfer through the real server and the fake `sf` in the real CLI's
// shapes, after an org-to-org comparison of a new field: the container screen, the batches that
// split on failure, the package that carries the permission documents when it must succeed whole,
// a target that cannot be retrieved, and what is left in the workspace afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startClient } from './support/server.mjs';
import { deployResult, folder, fakeSf } from './support/fake_sf.mjs';
import { waitFor } from './support/wait.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const xml = (root, body) => `<?xml version="1.0" encoding="UTF-8"?>\n<${root} xmlns="${NS}">\n${body}</${root}>\n`;
const fieldGrant = (field, editable, readable) => '    <fieldPermissions>\n'
  + `        <editable>${editable}</editable>\n        <field>${field}</field>\n`
  + `        <readable>${readable}</readable>\n    </fieldPermissions>\n`;
const scoreField = xml('CustomField', '    <fullName>Score__c</fullName>\n    <label>Score</label>\n'
  + '    <precision>18</precision>\n    <scale>0</scale>\n    <type>Number</type>\n');

const SOURCE = {
  'objects/Account/fields/Score__c.field-meta.xml': scoreField,
  'profiles/Admin.profile-meta.xml': xml('Profile', fieldGrant('Account.Score__c', true, true)),
  'profiles/DevOnly.profile-meta.xml': xml('Profile', fieldGrant('Account.Score__c', false, true)),
  'permissionsets/Sales.permissionset-meta.xml': xml('PermissionSet',
    `    <label>Sales</label>\n${fieldGrant('Account.Score__c', false, true)}`),
  'permissionsets/NewSet.permissionset-meta.xml': xml('PermissionSet',
    `    <label>New Set</label>\n    <license>Analytics</license>\n${fieldGrant('Account.Score__c', false, true)}`),
};
const TARGET_ADMIN = xml('Profile', fieldGrant('Account.Other__c', false, true)
  + '    <userLicense>Salesforce</userLicense>\n');
const TARGET_SALES = xml('PermissionSet', '    <label>Sales</label>\n');
const TARGET = {
  'profiles/Admin.profile-meta.xml': TARGET_ADMIN,
  'permissionsets/Sales.permissionset-meta.xml': TARGET_SALES,
};

const gitIdentity = { GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
  GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };

// A repository on branch main whose one commit holds an SFDX project with `files` below
// force-app/`folder` (main/default unless given).
function repository(t, files, folder_ = 'main/default') {
  const path = folder(t, 'wrenfold-fls-repo-');
  const git = (...args) => execFileSync('git', ['-C', path, ...args], { env: { ...process.env, ...gitIdentity } })
    .toString();
  execFileSync('git', ['init', '-q', '-b', 'main', path]);
  writeFileSync(join(path, 'sfdx-project.json'), JSON.stringify({
    packageDirectories: [{ path: 'force-app', default: true }], sourceApiVersion: '65.0' }, null, 2));
  writeTree(join(path, 'force-app', folder_), files);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'first');
  return { path, git };
}

function writeTree(root, files) {
  for (const [relative, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, relative)), { recursive: true });
    writeFileSync(join(root, relative), text);
  }
  return root;
}

const ok = (result, warnings = []) => ({ status: 0, result, warnings });
const records = (rows) => ok({ records: rows, totalSize: rows.length, done: true });
const org = (alias, orgId) => ({ alias, username: `admin@${alias}.example`, orgId,
  instanceUrl: `https://${alias}.my.salesforce.com`, connectedStatus: 'Connected', instanceApiVersion: '65.0' });

// One PermissionSet row; a profile-owned one stands for its profile ("System Administrator" for
// Admin in both orgs).
function permissionSetRow(id, name, { profile, profileId, license } = {}) {
  return { attributes: { type: 'PermissionSet' }, Id: id, Name: profile ? `X${id}` : name,
    NamespacePrefix: null, IsOwnedByProfile: Boolean(profile), ProfileId: profileId ?? null,
    Label: profile ? null : name, Profile: profile ? { attributes: { type: 'Profile' }, Name: profile } : null,
    License: license ? { attributes: { type: 'PermissionSetLicense' }, DeveloperName: license } : null };
}
const listed = (type, entries) => ok(entries.map(([fullName, id]) => ({ fullName, id, type,
  fileName: `${type === 'Profile' ? 'profiles' : 'permissionsets'}/${fullName}.x`, manageableState: 'unmanaged' })));

function sideRules(alias, username, folderPath, { sets, profiles, rows, retrieve = {} }) {
  const rules = [];
  for (const who of [alias, username]) {
    // The permission transfer's own retrieve (of the profiles and permission sets) answers as
    // `retrieve` says; the comparison's retrieve is never touched by it.
    if (Object.keys(retrieve).length) {
      rules.push({ args_prefix: ['project', 'retrieve', 'start'], args_include: ['--target-org', who],
        manifest_containing: ['<name>Profile</name>'], retrieve_from: folderPath, ...retrieve });
    }
    rules.push({ args_prefix: ['project', 'retrieve', 'start'], args_include: ['--target-org', who],
      retrieve_from: folderPath });
    rules.push({ args_prefix: ['data', 'query'], args_containing: ['FROM PermissionSet WHERE'],
      args_include: ['--target-org', who], json: records(rows) });
    rules.push({ args_prefix: ['org', 'list', 'metadata', '--metadata-type', 'PermissionSet'],
      args_include: ['--target-org', who], json: listed('PermissionSet', sets) });
    rules.push({ args_prefix: ['org', 'list', 'metadata', '--metadata-type', 'Profile'],
      args_include: ['--target-org', who], json: listed('Profile', profiles) });
    rules.push({ args_prefix: ['data', 'query'], args_containing: ['IsCustomizable = true'], args_include: ['--target-org', who],
      json: records([{ attributes: { type: 'EntityDefinition' }, QualifiedApiName: 'Account', Label: 'Account',
        NamespacePrefix: null, IsCustomizable: true }]) });
  }
  return rules;
}

const success = (type, fullName) => ({ changed: false, componentType: type, created: true, createdDate: '2026-12-12T10:00:04.000Z',
  deleted: false, fileName: `${type}/${fullName}`, fullName, problemType: null, success: true });
const salesRefused = { changed: false, columnNumber: 0, componentType: 'PermissionSet', created: false,
  createdDate: '2026-12-12T10:00:04.000Z', deleted: false, fileName: 'permissionsets/Sales.permissionset-meta.xml',
  fullName: 'Sales', lineNumber: 0, problem: 'In field: field - no CustomField named Account.Score__c found',
  problemType: 'Error', success: false };

// Two orgs, dev the source and prod the target, each with Admin ("System Administrator"), and the
// deploy rules given first.
function orgRules(t, deploys, { targetRetrieve, targetFiles = {}, sourceFiles = {}, more = {} } = {}) {
  const source = writeTree(folder(t, 'wrenfold-fls-dev-'), { ...SOURCE, ...sourceFiles });
  const target = writeTree(folder(t, 'wrenfold-fls-prod-'), { ...TARGET, ...targetFiles });
  const extra = (side, key) => more[side]?.[key] ?? [];
  const running = join(folder(t, 'wrenfold-fls-run-'), 'running');
  const rules = [
    ...deploys.map((rule) => ({ running_log: running, ...rule })),
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.70.7', version: '2.70.7' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: ok({ nonScratchOrgs: [org('dev', '00D000000000002AAA'), org('prod', '00D000000000001AAA')] }) },
    ...sideRules('dev', 'admin@dev.example', source, {
      rows: [permissionSetRow('0PS000000000001AAA', 'Admin', { profile: 'System Administrator', profileId: '00e000000000001AAA' }),
        permissionSetRow('0PS000000000002AAA', 'Sales'),
        permissionSetRow('0PS000000000003AAA', 'DevOnly', { profile: 'Dev Only', profileId: '00e000000000003AAA' }),
        permissionSetRow('0PS000000000004AAA', 'NewSet', { license: 'Analytics' }), ...extra('dev', 'rows')],
      sets: [['Sales', '0PS000000000002AAA'], ['NewSet', '0PS000000000004AAA'], ...extra('dev', 'sets')],
      profiles: [['Admin', '00e000000000001AAA'], ['DevOnly', '00e000000000003AAA'], ...extra('dev', 'profiles')] }),
    ...sideRules('prod', 'admin@prod.example', target, {
      rows: [permissionSetRow('0PS000000000011AAA', 'Admin', { profile: 'System Administrator', profileId: '00e000000000011AAA' }),
        permissionSetRow('0PS000000000012AAA', 'Sales'), ...extra('prod', 'rows')],
      sets: [['Sales', '0PS000000000012AAA'], ...extra('prod', 'sets')],
      profiles: [['Admin', '00e000000000011AAA'], ...extra('prod', 'profiles')],
      retrieve: targetRetrieve }),
    // The target is a sandbox, so Best Effort is open to it.
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: true }]) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM PermissionSetLicense'], json: records([{ DeveloperName: 'Analytics' }]) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM UserLicense'], json: records([{ Name: 'Salesforce' }]) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
  return { rules, running };
}

// Compares the new field dev to prod and answers the deploy's screens: containers are confirmed
// by `choose` (names), until the results or an error. Returns the walk's pieces.
async function walk(t, { deploys, deployMode = 'BEST_EFFORT', choose, targetRetrieve, onDeploying, onContainers,
  targetFiles, sourceFiles, more, fields = ['Account.Score__c'], source = { kind: 'org', alias: 'dev' },
  target = { kind: 'org', alias: 'prod' } }) {
  const { rules, running } = orgRules(t, deploys, { targetRetrieve, targetFiles, sourceFiles, more });
  const sf = fakeSf(t, rules);
  const home = folder(t, 'wrenfold-fls-home-');
  const workspace = folder(t, 'wrenfold-fls-ws-');
  const server = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8', ...gitIdentity } });
  t.after(() => server.finish());
  const init = await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace });
  const mark = () => server.notifications.length;
  const settled = async (predicate, from) => (await server.notification((n) => n.method === 'workflow/stateChanged'
    && !n.params.state.activeOperation && predicate(n.params.state), from)).params.state;
  let from = mark();
  await server.request('workflow/loadOrgs');
  await settled((s) => s.kind === 'selecting' && s.orgs.length > 0, from);
  for (const [method, endpoint] of [['workflow/selectSource', source], ['workflow/selectTarget', target]]) {
    from = mark();
    await server.request(method, { endpoint });
    await settled((s) => s.kind === 'selecting', from);
  }
  from = mark();
  await server.request('workflow/selectMetadataType', { metadataType: 'CustomField', currentSelection: [] });
  await settled((s) => s.kind === 'selecting' && s.components.some((c) => c.apiName === 'Account'), from);
  from = mark();
  await server.request('workflow/compare', { currentSelection: ['Account'] });
  const review = await settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review));
  const beforeDeploy = sf.entries().length;

  from = mark();
  await server.request('workflow/deploy', { selected: fields.map((name) => ({ metadataType: 'CustomField', name })),
    flsMode: 'ADDITIVE', deployMode });
  // A refused step returns to the review with its text; the walk ends there too.
  const ended = (s) => ['selectingTests', 'selectingFlsContainers', 'results', 'error'].includes(s.kind)
    || (s.kind === 'reviewing' && Boolean(s.errorMessage));
  let screen = await settled(ended, from);
  let containers;
  let confirmed;
  while (screen.kind === 'selectingTests' || screen.kind === 'selectingFlsContainers') {
    from = mark();
    if (screen.kind === 'selectingTests') {
      await server.request('workflow/confirmTests', { sessionId: screen.sessionId, tests: [], deployMode });
    } else {
      containers = screen.containers;
      if (onContainers) await onContainers(server, screen, init.log?.path);
      const chosen = containers.filter((c) => choose.includes(c.apiName)).map((c) => ({ kind: c.kind, apiName: c.apiName }));
      confirmed = sf.entries().length;
      await server.request('workflow/confirmFlsContainers', { containers: chosen, deployMode });
      if (onDeploying) await onDeploying(server, from);
    }
    screen = await settled(ended, from);
  }
  const deployCalls = sf.entries().slice(beforeDeploy);
  // The deploy's own calls, from the confirmed containers on.
  const stepCalls = confirmed === undefined ? [] : sf.entries().slice(confirmed);
  return { server, sf, screen, containers, deployCalls, stepCalls, workspace, running, logPath: init.log?.path };
}

const targetOrg = (c) => c.argv[c.argv.indexOf('--target-org') + 1];
// The deploy reaches the source org by the user name the comparison retrieved it by, never by its
// alias, which may name another org by now; `commands` are the kinds of call it made there.
function assertSourceByUserName(w, commands) {
  const reached = w.stepCalls.filter((c) => ['dev', 'admin@dev.example'].includes(targetOrg(c)));
  assert.deepEqual([...new Set(reached.map(targetOrg))], ['admin@dev.example'], JSON.stringify(reached.map((c) => c.argv)));
  assert.deepEqual([...new Set(reached.map((c) => c.argv.slice(0, 2).join(' ')))].sort(), commands);
}

const starts = (calls) => calls.filter((c) => c.argv.slice(0, 3).join(' ') === 'project deploy start');
const retrieves = (calls) => calls.filter((c) => c.argv.slice(0, 3).join(' ') === 'project retrieve start');
const fls = (screen) => screen.summary.flsResults.map((r) => `${r.kind} ${r.container} ${r.name} ${r.status}: ${r.message}`);
const deployed = 'Permission metadata deployed successfully.';

// Only the session log folder stays below the workspace's own folder, and no `sf` is running.
// The deploy's workspace goes on the clean-up executor once the results are out.
async function assertCleanedUp(w) {
  const tarnwick = join(w.workspace, 'tarnwick');
  await waitFor(() => readdirSync(tarnwick).length === 1);
  assert.deepEqual(readdirSync(tarnwick), ['logs']);
  if (existsSync(w.running)) {
    const lines = readFileSync(w.running, 'utf8').trim().split('\n');
    const open = new Set();
    for (const line of lines) {
      const [what, pid] = line.split(' ');
      if (what === 'start') open.add(pid); else open.delete(pid);
    }
    // A killed call writes no end: it must be gone all the same.
    const alive = [...open].filter((pid) => {
      try { process.kill(Number(pid), 0); return true; } catch { return false; }
    });
    assert.deepEqual(alive, []);
  }
}

test('org to org, Best Effort: the container screen, the package, one batch with the new field only', async (t) => {
  const snapshot = join(folder(t, 'wrenfold-fls-snap-'), 'sent');
  const w = await walk(t, {
    choose: ['Admin', 'Sales', 'NewSet'],
    deploys: [
      { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult([success('CustomField', 'Account.Score__c')])) },
      { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
        json: ok(deployResult([success('PermissionSet', 'Sales'), success('Profile', 'Admin')])) },
    ],
  });
  assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
  assert.deepEqual(w.containers.map((c) => [c.kind, c.apiName, c.label, c.presence, c.selectable, c.blockReason]), [
    ['PROFILE', 'Admin', 'System Administrator', 'EXISTING', true, null],
    ['PROFILE', 'DevOnly', 'Dev Only', 'NEW', false, 'Profiles are not created by the permission transfer.'],
    ['PERMISSION_SET', 'NewSet', 'NewSet', 'NEW', true, null],
    ['PERMISSION_SET', 'Sales', 'Sales', 'EXISTING', true, null],
  ]);
  // The package, both sides' containers, one batch: both orgs addressed as the comparison
  // reached them, by the user names it found.
  assert.deepEqual(starts(w.deployCalls).map(targetOrg), ['admin@prod.example', 'admin@prod.example']);
  assert.deepEqual(retrieves(w.deployCalls).map(targetOrg).sort(), ['admin@dev.example', 'admin@prod.example']);
  assertSourceByUserName(w, ['data query', 'org list', 'project retrieve']);
  const base = join(snapshot, 'main/default');
  const admin = readFileSync(join(base, 'profiles/Admin.profile-meta.xml'), 'utf8');
  const scoreEntry = /\n?[ \t]*<fieldPermissions>\s*<editable>true<\/editable>\s*<field>Account\.Score__c<\/field>\s*<readable>true<\/readable>\s*<\/fieldPermissions>/;
  assert.match(admin, scoreEntry);
  assert.equal(admin.replace(scoreEntry, ''), TARGET_ADMIN);
  const sales = readFileSync(join(base, 'permissionsets/Sales.permissionset-meta.xml'), 'utf8');
  const readEntry = /\n?[ \t]*<fieldPermissions>\s*<editable>false<\/editable>\s*<field>Account\.Score__c<\/field>\s*<readable>true<\/readable>\s*<\/fieldPermissions>/;
  assert.equal(sales.replace(readEntry, ''), TARGET_SALES);
  const created = readFileSync(join(base, 'permissionsets/NewSet.permissionset-meta.xml'), 'utf8');
  assert.match(created, /<label>New Set<\/label>/);
  assert.match(created, readEntry);
  assert.deepEqual(readdirSync(base).sort(), ['permissionsets', 'profiles']);
  assert.deepEqual(fls(w.screen), [
    `PERMISSION_SET NewSet Account.Score__c UPDATED: ${deployed}`,
    `PERMISSION_SET Sales Account.Score__c UPDATED: ${deployed}`,
    `PROFILE Admin Account.Score__c UPDATED: ${deployed}`,
    'PROFILE DevOnly Account.Score__c SKIPPED: Matching target Profile was not found; Profiles are not created.',
  ]);
  // Three listing calls per org for the screen and again for the run; licences once each.
  const listings = w.deployCalls.filter((c) => c.argv.join(' ').includes('FROM PermissionSet WHERE')
    || (c.argv[0] === 'org' && c.argv[2] === 'metadata'));
  assert.equal(listings.length, 12);
  assert.deepEqual(listings.map(targetOrg).filter((who) => who.includes('prod')),
    ['prod', 'prod', 'prod', 'admin@prod.example', 'admin@prod.example', 'admin@prod.example']);
  assert.equal(w.deployCalls.filter((c) => c.argv.join(' ').includes('FROM PermissionSetLicense')).length, 2);
  await assertCleanedUp(w);
});

test('org to org, Best Effort: a refused permission set is narrowed down to itself', async (t) => {
  const refused = { args_prefix: ['project', 'deploy', 'start'], times: 1, exit: 1,
    json: { status: 1, result: deployResult([], [salesRefused]), warnings: [] } };
  const w = await walk(t, {
    choose: ['Admin', 'Sales'],
    deploys: [
      { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult([success('CustomField', 'Account.Score__c')])) },
      refused,
      refused,
      { args_prefix: ['project', 'deploy', 'start'], json: ok(deployResult([success('Profile', 'Admin')])) },
    ],
  });
  assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
  assert.equal(starts(w.deployCalls).length, 4);
  assert.deepEqual(fls(w.screen).filter((line) => !line.includes('NewSet') && !line.includes('DevOnly')), [
    `PERMISSION_SET Sales Account.Score__c FAILED: ${salesRefused.problem}`,
    `PROFILE Admin Account.Score__c UPDATED: ${deployed}`,
  ]);
  await assertCleanedUp(w);
});

for (const deployMode of ['VALIDATE_ONLY', 'ALL_OR_NOTHING']) {
  test(`org to org, ${deployMode}: the permission documents travel in the one package`, async (t) => {
    const snapshot = join(folder(t, 'wrenfold-fls-snap-'), 'sent');
    const w = await walk(t, {
      deployMode,
      choose: ['Admin', 'Sales'],
      deploys: [{ args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
        json: ok(deployResult([success('CustomField', 'Account.Score__c'), success('PermissionSet', 'Sales'),
          success('Profile', 'Admin')], [], deployMode === 'VALIDATE_ONLY')) }],
    });
    assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
    const sent = starts(w.deployCalls);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].argv.includes('--dry-run'), deployMode === 'VALIDATE_ONLY');
    assertSourceByUserName(w, ['data query', 'org list', 'project retrieve']);
    const base = join(snapshot, 'main/default');
    assert.ok(existsSync(join(base, 'objects/Account/fields/Score__c.field-meta.xml')));
    assert.ok(existsSync(join(base, 'profiles/Admin.profile-meta.xml')));
    assert.ok(existsSync(join(base, 'permissionsets/Sales.permissionset-meta.xml')));
    assert.ok(fls(w.screen).includes('PROFILE Admin Account.Score__c UPDATED: Component deployed successfully.')
      || fls(w.screen).some((line) => line.startsWith('PROFILE Admin Account.Score__c UPDATED')), JSON.stringify(fls(w.screen)));
    await assertCleanedUp(w);
  });
}

test('org to org, Best Effort: a target that cannot be retrieved leaves the package delivered', async (t) => {
  const w = await walk(t, {
    choose: ['Admin', 'Sales'],
    targetRetrieve: { sf_error: 'expired_session' },
    deploys: [{ args_prefix: ['project', 'deploy', 'start'], json: ok(deployResult([success('CustomField', 'Account.Score__c')])) }],
  });
  assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
  assert.deepEqual(w.screen.summary.fieldResults.map((r) => [r.name, r.status]), [['Account.Score__c', 'SUCCEEDED']]);
  assert.match(w.screen.summary.sanitizedDetails, /Permission transfer failed: /);
  assert.deepEqual(w.screen.summary.flsResults.map((r) => [r.container, r.containerLabel, r.status, r.message]), [
    ['Sales', 'Sales', 'NOT_ATTEMPTED', 'Permission transfer was not attempted because the container inventory failed.'],
    ['Admin', 'System Administrator', 'NOT_ATTEMPTED', 'Permission transfer was not attempted because the container inventory failed.'],
  ]);
  assert.equal(starts(w.deployCalls).length, 1);
  await assertCleanedUp(w);
});

// The cancel's warning, and the line that heads the results of a cancelled deploy whose every
// row is known.
const MAY_COMPLETE = 'Operation cancelled. The deployment may still complete in the target org: stopping the '
  + 'Salesforce CLI does not stop a deployment the org has accepted. Check its Deployment Status in Setup '
  + 'before you deploy again.';
const WAS_CANCELLED = 'The deploy was cancelled.';
const PACKAGE_CUT = 'The deploy was cancelled while its package was sent; the deployment may still complete in '
  + 'the target org: check its Deployment Status in Setup before you deploy again.';
const BATCH_CUT = 'The permission deployment was cancelled while this batch was sent; it may still complete in '
  + 'the target org.';
const NOT_STARTED = 'Not attempted because permission deployment was cancelled before this batch started.';

// The walk ended on the cancel's screen (`cancelled`, the warning by default); the results that
// take its place once the deploy's job ends, headed by `heading`, with the package's fields as
// `fields` (delivered by default).
async function resultsAfterCancel(w, { heading = WAS_CANCELLED, fields = [['Account.Score__c', 'SUCCEEDED']],
  cancelled = MAY_COMPLETE } = {}) {
  assert.equal(w.screen.kind, 'error', JSON.stringify(w.screen));
  assert.equal(w.screen.message, cancelled);
  const late = (await w.server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === 'results')).params.state;
  assert.equal(late.summary.sanitizedDetails.split('\n')[0], heading, late.summary.sanitizedDetails);
  assert.deepEqual(late.summary.fieldResults.map((r) => [r.name, r.status]), fields);
  return late;
}

// Waits until the hanging `sf` call has started (it wrote its process ids), then cancels.
async function cancelOnceRunning(server, pidFile) {
  assert.ok(await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim().split(' ').length >= 2));
  await server.request('workflow/cancel', {});
}

test('a cancel after a batch went through shows its rows in place of the cancel, and the log counts them', async (t) => {
  const pidFile = join(folder(t, 'wrenfold-fls-pid-'), 'pid');
  const w = await walk(t, {
    choose: ['Admin', 'Sales', 'NewSet'],
    deploys: [
      { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult([success('CustomField', 'Account.Score__c')])) },
      // NewSet, Sales and Admin: Sales refused; NewSet alone goes through; Sales and Admin hang
      // until the cancel ends them.
      { args_prefix: ['project', 'deploy', 'start'], times: 1, exit: 1,
        json: { status: 1, result: deployResult([], [salesRefused]), warnings: [] } },
      { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult([success('PermissionSet', 'NewSet')])) },
      { args_prefix: ['project', 'deploy', 'start'], pid_file: pidFile, hang: true, json: ok({}) },
    ],
    onDeploying: (server) => cancelOnceRunning(server, pidFile),
  });
  // The screen answers the cancel at once; once the deploy's job has ended its batch, its results
  // take the cancel's place, still warning: the package went in, NewSet's batch went through, the
  // batch the cancel cut off was with the org and may still complete there.
  const late = await resultsAfterCancel(w, { heading: MAY_COMPLETE });
  assert.deepEqual(fls(late), [
    `PERMISSION_SET NewSet Account.Score__c UPDATED: ${deployed}`,
    `PERMISSION_SET Sales Account.Score__c NOT_ATTEMPTED: ${BATCH_CUT}`,
    `PROFILE Admin Account.Score__c NOT_ATTEMPTED: ${BATCH_CUT}`,
    'PROFILE DevOnly Account.Score__c SKIPPED: Matching target Profile was not found; Profiles are not created.',
  ]);
  // The deploy's job writes its outcome to the log as well.
  let log = [];
  let outcome;
  for (let waited = 0; !outcome && waited < 120000; waited += 100) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    log = readFileSync(w.logPath, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    outcome = log.find((record) => record.event === 'deployOutcome');
  }
  assert.ok(outcome, `no deployOutcome record: ${JSON.stringify(w.screen)} ${log.map((r) => r.event).join(',')}`);
  // NewSet's one row went through; the two that were cut off are not counted as delivered.
  assert.equal(outcome.flsTotal - outcome.flsFailed, 1, JSON.stringify(outcome));
  await assertCleanedUp(w);
});

// A cancel while the transfer after a delivered package still retrieves: the package's answer
// is in, so no deployment is with the org and the cancel says only that it cancelled; the
// package's rows and one NOT_ATTEMPTED row per chosen container take the cancel's place.
test('a cancel before any permission batch shows the delivered package', async (t) => {
  const pidFile = join(folder(t, 'wrenfold-fls-pid-'), 'pid');
  const w = await walk(t, {
    choose: ['Admin', 'Sales'],
    targetRetrieve: { pid_file: pidFile, hang: true, json: ok({}) },
    deploys: [{ args_prefix: ['project', 'deploy', 'start'], json: ok(deployResult([success('CustomField', 'Account.Score__c')])) }],
    onDeploying: (server) => cancelOnceRunning(server, pidFile),
  });
  const late = await resultsAfterCancel(w, { cancelled: 'Operation cancelled.' });
  assert.deepEqual(fls(late), [`PERMISSION_SET Sales Account.Score__c NOT_ATTEMPTED: ${NOT_STARTED}`,
    `PROFILE Admin Account.Score__c NOT_ATTEMPTED: ${NOT_STARTED}`]);
  assert.equal(starts(w.deployCalls).length, 1);
  await assertCleanedUp(w);
});

// The package port reports deploying the package, then retrieves the permission documents that
// travel in it; a cancel there keeps the package from `sf`: nothing is with the org, so neither
// the screen nor the log warns that a deployment may still complete, and no deploy was started.
test('a cancel while the package\'s permissions are retrieved says only that it cancelled', async (t) => {
  const pidFile = join(folder(t, 'wrenfold-fls-pid-'), 'pid');
  const w = await walk(t, {
    deployMode: 'ALL_OR_NOTHING',
    choose: ['Admin', 'Sales'],
    targetRetrieve: { pid_file: pidFile, hang: true, json: ok({}) },
    deploys: [{ args_prefix: ['project', 'deploy', 'start'], json: ok(deployResult([success('CustomField', 'Account.Score__c')])) }],
    onDeploying: (server) => cancelOnceRunning(server, pidFile),
  });
  assert.equal(w.screen.kind, 'error', JSON.stringify(w.screen));
  assert.equal(w.screen.message, 'Operation cancelled.');
  // The deploy's job ends without sending anything.
  await assertCleanedUp(w);
  assert.deepEqual(starts(w.sf.entries()), []);
  // The cancel landed on the package's retrieve of the target's containers.
  assert.ok(retrieves(w.stepCalls).map(targetOrg).includes('admin@prod.example'), JSON.stringify(w.stepCalls.map((c) => c.argv)));
  const log = readFileSync(w.logPath, 'utf8');
  assert.ok(log.includes('"event":"operationCancelled"'), log);
  assert.ok(!log.includes('may still complete'), log);
  assert.ok(!w.server.notifications.some((n) => JSON.stringify(n).includes('may still complete')));
});

// A package the cancel cut off while `sf` had it may still complete in the org, in every mode:
// its rows, and the permission documents it carried, say so and stay FAILED, and the results keep
// the cancel's warning. Best Effort sends no permission batch after it.
for (const deployMode of ['BEST_EFFORT', 'ALL_OR_NOTHING', 'VALIDATE_ONLY']) {
  test(`${deployMode}: a package the cancel cut off may still complete`, async (t) => {
    const pidFile = join(folder(t, 'wrenfold-fls-pid-'), 'pid');
    const w = await walk(t, {
      deployMode,
      choose: ['Admin', 'Sales'],
      deploys: [{ args_prefix: ['project', 'deploy', 'start'], pid_file: pidFile, hang: true, json: ok({}) }],
      onDeploying: (server) => cancelOnceRunning(server, pidFile),
    });
    const late = await resultsAfterCancel(w, { heading: MAY_COMPLETE, fields: [['Account.Score__c', 'FAILED']] });
    assert.equal(late.summary.fieldResults[0].message, PACKAGE_CUT);
    // The rows the plan decided keep their own text.
    assert.deepEqual(fls(late), deployMode === 'BEST_EFFORT' ? [] : [
      'PERMISSION_SET NewSet Account.Score__c SKIPPED: Not selected for permission transfer.',
      `PERMISSION_SET Sales Account.Score__c FAILED: ${PACKAGE_CUT}`,
      `PROFILE Admin Account.Score__c FAILED: ${PACKAGE_CUT}`,
      'PROFILE DevOnly Account.Score__c SKIPPED: Matching target Profile was not found; Profiles are not created.',
    ]);
    assert.equal(starts(w.deployCalls).length, 1);
    await assertCleanedUp(w);
  });
}

// Beside Score__c go a required field and Other__c, whose grant every container already has as
// the source gives it (Admin's target profile holds it; nobody else grants it): the plan decides
// their rows itself, whatever the batches come to. Admin, Sales and NewSet change Score__c.
const FIELD_FIXTURE = {
  fields: ['Account.Score__c', 'Account.Req__c', 'Account.Other__c'],
  sourceFiles: {
    'objects/Account/fields/Req__c.field-meta.xml': xml('CustomField', '    <fullName>Req__c</fullName>\n'
      + '    <label>Req</label>\n    <length>10</length>\n    <required>true</required>\n    <type>Text</type>\n'),
    'objects/Account/fields/Other__c.field-meta.xml': xml('CustomField', '    <fullName>Other__c</fullName>\n'
      + '    <label>Other</label>\n    <precision>18</precision>\n    <scale>0</scale>\n    <type>Number</type>\n'),
    'profiles/Admin.profile-meta.xml': xml('Profile', fieldGrant('Account.Other__c', false, true)
      + fieldGrant('Account.Score__c', true, true)),
  },
};
const packageOfThree = { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult(
  FIELD_FIXTURE.fields.map((name) => success('CustomField', name)))) };
// The rows the plan decided, container by container, before the row of Score__c.
const planned = (kind, container) => [
  `${kind} ${container} Account.Other__c SKIPPED: The permission requires no change.`,
  `${kind} ${container} Account.Req__c SKIPPED: Required fields do not support field-level security and were skipped.`];
const devOnly = FIELD_FIXTURE.fields.slice().sort().map((name) =>
  `PROFILE DevOnly ${name} SKIPPED: Matching target Profile was not found; Profiles are not created.`);

// A batch the cancel cuts off was handed to `sf`: its rows say it may still complete; batches
// never handed over were not started; the rows the plan decided keep their own status and text.
const batchCases = [
  { name: 'the first batch', batches: [],
    score: { NewSet: BATCH_CUT, Sales: BATCH_CUT, Admin: BATCH_CUT } },
  // NewSet, Sales and Admin: Sales refused; NewSet alone goes through; Sales and Admin refused
  // again; Sales alone hangs, and Admin is never sent.
  { name: 'a later batch', batches: [
    { args_prefix: ['project', 'deploy', 'start'], times: 1, exit: 1, json: { status: 1, result: deployResult([], [salesRefused]), warnings: [] } },
    { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult([success('PermissionSet', 'NewSet')])) },
    { args_prefix: ['project', 'deploy', 'start'], times: 1, exit: 1, json: { status: 1, result: deployResult([], [salesRefused]), warnings: [] } },
  ], score: { NewSet: deployed, Sales: BATCH_CUT, Admin: NOT_STARTED } },
];
for (const c of batchCases) {
  test(`a cancel during ${c.name} keeps the planned rows and says what may still complete`, async (t) => {
    const pidFile = join(folder(t, 'wrenfold-fls-pid-'), 'pid');
    const w = await walk(t, {
      ...FIELD_FIXTURE,
      choose: ['Admin', 'Sales', 'NewSet'],
      deploys: [packageOfThree, ...c.batches,
        { args_prefix: ['project', 'deploy', 'start'], pid_file: pidFile, hang: true, json: ok({}) }],
      onDeploying: (server) => cancelOnceRunning(server, pidFile),
    });
    const late = await resultsAfterCancel(w, { heading: MAY_COMPLETE,
      fields: FIELD_FIXTURE.fields.slice().sort().map((name) => [name, 'SUCCEEDED']) });
    const score = (kind, container) => {
      const message = c.score[container];
      return `${kind} ${container} Account.Score__c ${message === deployed ? 'UPDATED' : 'NOT_ATTEMPTED'}: ${message}`;
    };
    assert.deepEqual(fls(late), [
      ...planned('PERMISSION_SET', 'NewSet'), score('PERMISSION_SET', 'NewSet'),
      ...planned('PERMISSION_SET', 'Sales'), score('PERMISSION_SET', 'Sales'),
      ...planned('PROFILE', 'Admin'), score('PROFILE', 'Admin'),
      ...devOnly,
    ]);
    assert.equal(starts(w.deployCalls).length, 2 + c.batches.length);
    await assertCleanedUp(w);
  });
}

// A container listing that fails keeps the review, and its text says why below the headline.
test('a failed container listing keeps the review with its reason', async (t) => {
  const w = await walk(t, {
    choose: [],
    deploys: [{ args_prefix: ['data', 'query'], args_containing: ['FROM PermissionSet WHERE'], args_include: ['--target-org', 'prod'],
      json: ok({ records: [], totalSize: 0, done: false }) }],
  });
  assert.equal(w.screen.kind, 'reviewing', JSON.stringify(w.screen));
  const [headline, ...reason] = w.screen.errorMessage.split('\n');
  assert.equal(headline, 'Salesforce operation failed.');
  assert.match(reason.join('\n'), /incomplete|done/i);
  assert.equal(starts(w.deployCalls).length, 0);
});

// Names the retrieval would refuse are offered as not selectable with its own text, and a target
// document the reader refuses fails its container alone: the other container and the field go,
// in Best Effort and inside the one package alike.
for (const deployMode of ['BEST_EFFORT', 'ALL_OR_NOTHING']) {
  test(`${deployMode}: one bad container does not sink the others`, async (t) => {
    const ops = 'Ops "Night" Team';
    const snapshot = join(folder(t, 'wrenfold-fls-snap-'), 'sent');
    const field = success('CustomField', 'Account.Score__c');
    const w = await walk(t, {
      deployMode,
      choose: ['Admin', 'Sales'],
      targetFiles: { 'permissionsets/Sales.permissionset-meta.xml':
        TARGET_SALES.replace('<PermissionSet', '<!DOCTYPE PermissionSet>\n<PermissionSet') },
      more: {
        dev: { rows: [permissionSetRow('0PS000000000005AAA', ops, { profile: ops, profileId: '00e000000000005AAA' }),
          permissionSetRow('0PS000000000006AAA', 'a/b'), permissionSetRow('0PS000000000007AAA', '../x'),
          permissionSetRow('0PS000000000008AAA', 'line\nbreak')],
        sets: [['a/b', '0PS000000000006AAA'], ['../x', '0PS000000000007AAA'], ['line\nbreak', '0PS000000000008AAA']],
        profiles: [[ops, '00e000000000005AAA']] },
        prod: { rows: [permissionSetRow('0PS000000000015AAA', ops, { profile: ops, profileId: '00e000000000015AAA' })],
          profiles: [[ops, '00e000000000015AAA']] },
      },
      deploys: deployMode === 'BEST_EFFORT' ? [
        { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult([field])) },
        { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot, json: ok(deployResult([success('Profile', 'Admin')])) },
      ] : [{ args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
        json: ok(deployResult([field, success('Profile', 'Admin')])) }],
    });
    assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
    for (const name of [ops, 'a/b', '../x', 'line\nbreak']) {
      const shown = w.containers.find((c) => c.apiName === name);
      assert.deepEqual([shown?.selectable, shown?.blockReason], [false, 'Invalid permission metadata full name'], name);
    }
    assert.deepEqual(w.screen.summary.fieldResults.map((r) => [r.name, r.status]), [['Account.Score__c', 'SUCCEEDED']]);
    const rows = fls(w.screen);
    assert.ok(rows.some((line) => line.startsWith('PROFILE Admin Account.Score__c UPDATED')), JSON.stringify(rows));
    const sales = rows.find((line) => line.startsWith('PERMISSION_SET Sales Account.Score__c'));
    assert.match(sales, /^PERMISSION_SET Sales Account\.Score__c FAILED: .*doctype/i);
    const base = join(snapshot, 'main/default');
    assert.ok(existsSync(join(base, 'profiles/Admin.profile-meta.xml')));
    assert.ok(!existsSync(join(base, 'permissionsets/Sales.permissionset-meta.xml')));
    await assertCleanedUp(w);
  });
}

// A client that names a container the screen shows as not selectable is refused: nothing begins,
// the screen stays, and the log names the container and the screen's reason.
test('a container shown not selectable is refused by name', async (t) => {
  let refusal;
  const w = await walk(t, {
    choose: ['Admin', 'Sales'],
    deploys: [
      { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult([success('CustomField', 'Account.Score__c')])) },
      { args_prefix: ['project', 'deploy', 'start'], json: ok(deployResult([success('PermissionSet', 'Sales'), success('Profile', 'Admin')])) },
    ],
    onContainers: async (server, screen, logPath) => {
      const devOnly = screen.containers.find((c) => c.apiName === 'DevOnly');
      assert.equal(devOnly.selectable, false);
      const before = server.notifications.length;
      const answer = await server.request('workflow/confirmFlsContainers', { deployMode: 'BEST_EFFORT',
        containers: [{ kind: 'PROFILE', apiName: 'DevOnly' }, { kind: 'PERMISSION_SET', apiName: 'Sales' }] });
      assert.deepEqual(answer, { operationId: null });
      const state = (await server.request('workflow/getState')).state;
      assert.equal(state.kind, 'selectingFlsContainers');
      assert.ok(!state.activeOperation, JSON.stringify(state.activeOperation));
      assert.equal(server.notifications.length, before);
      refusal = readFileSync(logPath, 'utf8').trim().split('\n').map((line) => JSON.parse(line))
        .find((record) => record.event === 'failure');
    },
  });
  assert.equal(refusal?.message,
    "Profile 'DevOnly' cannot take part in the permission transfer: Profiles are not created by the permission transfer.");
  // The user's next choice goes through.
  assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
  assert.equal(starts(w.deployCalls).length, 2);
});

const scoreEntry = /\n?[ \t]*<fieldPermissions>\s*<editable>true<\/editable>\s*<field>Account\.Score__c<\/field>\s*<readable>true<\/readable>\s*<\/fieldPermissions>/;

test('org to git: the commit holds the merged Admin profile', async (t) => {
  const repo = repository(t, { 'profiles/Admin.profile-meta.xml': TARGET_ADMIN });
  const w = await walk(t, {
    choose: ['Admin'],
    target: { kind: 'git', path: repo.path, branch: { name: 'deploy', kind: 'local', isCurrent: false, create: true, base: null } },
    deploys: [],
  });
  assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
  const admin = repo.git('show', 'deploy:force-app/main/default/profiles/Admin.profile-meta.xml');
  assert.match(admin, scoreEntry);
  assert.equal(admin.replace(scoreEntry, ''), TARGET_ADMIN);
  assert.equal(starts(w.deployCalls).length, 0);
  assertSourceByUserName(w, ['project retrieve']);
});

// A repository may keep its profiles and permission sets in any folder of a package directory:
// found there, both are existing containers, and the commit adds the new field's entry to those
// very files, every other byte kept, without a second copy under main/default.
test('org to git: containers kept under main/setup are merged where they are', async (t) => {
  const sales = xml('PermissionSet', '    <description>Sales team &amp; partners</description>\n'
    + '    <label>Sales</label>\n    <objectPermissions>\n        <allowCreate>true</allowCreate>\n'
    + '        <allowDelete>false</allowDelete>\n        <allowEdit>true</allowEdit>\n'
    + '        <allowRead>true</allowRead>\n        <modifyAllRecords>false</modifyAllRecords>\n'
    + '        <object>Account</object>\n        <viewAllFields>false</viewAllFields>\n'
    + '        <viewAllRecords>false</viewAllRecords>\n    </objectPermissions>\n'
    + '    <userPermissions>\n        <enabled>true</enabled>\n        <name>ApiEnabled</name>\n'
    + '    </userPermissions>\n');
  const files = { 'profiles/Admin.profile-meta.xml': TARGET_ADMIN, 'permissionsets/Sales.permissionset-meta.xml': sales };
  const repo = repository(t, files, 'main/setup');
  const w = await walk(t, {
    choose: ['Admin', 'Sales'],
    target: { kind: 'git', path: repo.path, branch: { name: 'deploy', kind: 'local', isCurrent: false, create: true, base: null } },
    deploys: [],
  });
  assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
  const shown = (name) => w.containers.find((c) => c.apiName === name);
  assert.deepEqual([shown('Admin'), shown('Sales')].map((c) => [c.kind, c.presence, c.selectable]),
    [['PROFILE', 'EXISTING', true], ['PERMISSION_SET', 'EXISTING', true]]);
  const committed = (relative) => repo.git('show', `deploy:force-app/main/setup/${relative}`);
  const admin = committed('profiles/Admin.profile-meta.xml');
  assert.match(admin, scoreEntry);
  assert.equal(admin.replace(scoreEntry, ''), TARGET_ADMIN);
  const readEntry = /\n?[ \t]*<fieldPermissions>\s*<editable>false<\/editable>\s*<field>Account\.Score__c<\/field>\s*<readable>true<\/readable>\s*<\/fieldPermissions>/;
  const merged = committed('permissionsets/Sales.permissionset-meta.xml');
  assert.match(merged, readEntry);
  assert.equal(merged.replace(readEntry, ''), sales);
  const tree = repo.git('ls-tree', '-r', '--name-only', 'deploy').split('\n').filter(Boolean);
  assert.deepEqual(tree.filter((path) => /profiles|permissionsets/.test(path)).sort(),
    ['force-app/main/setup/permissionsets/Sales.permissionset-meta.xml', 'force-app/main/setup/profiles/Admin.profile-meta.xml']);
  assert.ok(!w.screen.summary.fieldResults.some((r) => r.status === 'FAILED'), JSON.stringify(w.screen.summary));
});

test('git to org: the source documents come from the repository, only the target is retrieved', async (t) => {
  const repo = repository(t, SOURCE);
  const w = await walk(t, {
    choose: ['Admin', 'Sales'],
    source: { kind: 'git', path: repo.path, branch: { name: 'main', kind: 'local', isCurrent: true, create: false, base: null } },
    deploys: [
      { args_prefix: ['project', 'deploy', 'start'], times: 1, json: ok(deployResult([success('CustomField', 'Account.Score__c')])) },
      { args_prefix: ['project', 'deploy', 'start'], json: ok(deployResult([success('PermissionSet', 'Sales'), success('Profile', 'Admin')])) },
    ],
  });
  assert.equal(w.screen.kind, 'results', JSON.stringify(w.screen));
  assert.deepEqual(retrieves(w.deployCalls).map((c) => c.argv[c.argv.indexOf('--target-org') + 1]), ['admin@prod.example']);
  assert.equal(starts(w.deployCalls).length, 2);
  assert.deepEqual(fls(w.screen).filter((line) => line.includes('UPDATED')), [
    `PERMISSION_SET Sales Account.Score__c UPDATED: ${deployed}`,
    `PROFILE Admin Account.Score__c UPDATED: ${deployed}`,
  ]);
  await assertCleanedUp(w);
});
