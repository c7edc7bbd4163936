// The org preparation through the real server with the fake `sf`: Product2 carries the key field
// in the source only, so applying the preparation deploys the field with access for the target
// user's profile, then keys the target's one unkeyed product by one bulk upsert in the private
// workspace, which is gone afterwards. A rerun after that deploys nothing and fills nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startClient } from './support/server.mjs';
import { folder, fakeSf } from './support/fake_sf.mjs';

const success = (result) => ({ status: 0, result, warnings: [] });
const records = (rows) => success({ records: rows, totalSize: rows.length, done: true });
const failure = (name, message, exitCode, context, extra = {}) => ({
  name, message, exitCode, context, ...extra,
  stack: `${name}: ${message}\n    at SfCommandError.from (file:///usr/lib/sf/node_modules/@salesforce/sf-plugins-core/lib/SfCommandError.js:48:16)`,
  cause: 'undefined', warnings: [], code: name, status: exitCode, commandName: context,
});
const field = (name, extra = {}) => ({ name, label: name, type: 'string', length: 255, createable: true,
  updateable: true, nillable: true, calculated: false, unique: false, externalId: false, custom: false,
  autoNumber: false, defaultedOnCreate: false, referenceTo: [], ...extra });
const keyField = field('TarnwickExternalId__c', { length: 18, externalId: true, custom: true, unique: true });
const describe = (name, fields) => success({ name, label: name, custom: false, fields });

const NS = 'http://soap.sforce.com/2006/04/metadata';
const FIELD_DOCUMENT = `<?xml version="1.0" encoding="UTF-8"?>
<CustomField xmlns="${NS}">
    <fullName>TarnwickExternalId__c</fullName>
    <caseSensitive>false</caseSensitive>
    <externalId>true</externalId>
    <label>Tarnwick External ID</label>
    <length>18</length>
    <required>false</required>
    <trackTrending>false</trackTrending>
    <type>Text</type>
    <unique>true</unique>
</CustomField>
`;
const PROFILE_DOCUMENT = `<?xml version="1.0" encoding="UTF-8"?>
<Profile xmlns="${NS}">
    <fieldPermissions>
        <editable>true</editable>
        <field>Product2.TarnwickExternalId__c</field>
        <readable>true</readable>
    </fieldPermissions>
</Profile>
`;

function deployResult() {
  const empty = [];
  return {
    checkOnly: false, completedDate: '2026-12-12T10:00:05.000Z', createdBy: '005000000000001AAA',
    createdByName: 'Fake User', createdDate: '2026-12-12T10:00:00.000Z',
    details: { componentFailures: empty, componentSuccesses: [
      { componentType: 'CustomField', fullName: 'Product2.TarnwickExternalId__c', success: true },
      { componentType: 'Profile', fullName: 'Admin', success: true }],
    runTestResult: { codeCoverage: empty, codeCoverageWarnings: empty, failures: empty, flowCoverage: empty,
      flowCoverageWarnings: empty, numFailures: 0, numTestsRun: 0, successes: empty, totalTime: 0 } },
    done: true, id: '0Af5g00000ABCDEFGH', ignoreWarnings: false, lastModifiedDate: '2026-12-12T10:00:05.000Z',
    numberComponentErrors: 0, numberComponentsDeployed: 2, numberComponentsTotal: 2, numberTestErrors: 0,
    numberTestsCompleted: 0, numberTestsTotal: 0, rollbackOnError: true, runTestsEnabled: false,
    startDate: '2026-12-12T10:00:01.000Z', status: 'Succeeded', success: true, files: [], zipSize: 811,
    zipFileCount: 3, deployUrl: 'http://127.0.0.1:18080//lightning/setup/DeployStatus/page',
  };
}

const UNKEYED = 'SELECT Id FROM Product2 WHERE TarnwickExternalId__c = null ORDER BY Id';
const productRecord = { attributes: { type: 'Product2', url: '/services/data/v67.0/sobjects/Product2/01t000000000001AAA' },
  Id: '01t000000000001AAA' };

// src knows Product2 with the key field, tgt without it; no other registry object exists.
// `targetKeyed` makes tgt answer as it does once the preparation ran.
function scenario(t, { snapshot, targetKeyed = false, upsert = {}, results = {}, extra = [] }) {
  const groups = { nonScratchOrgs: [
    { alias: 'src', username: 'admin@src.example', orgId: '00D000000000001AAA', instanceUrl: 'https://src.my.salesforce.com',
      instanceApiVersion: '67.0' }],
  sandboxes: [{ alias: 'tgt', username: 'admin@tgt.example', orgId: '00D000000000002AAA',
    instanceUrl: 'https://tgt.my.salesforce.com', instanceApiVersion: '67.0' }], scratchOrgs: [] };
  const rules = [...extra,
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.150.6', version: '2.150.6' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: success(groups) },
    { args: ['sobject', 'describe', '--sobject', 'Product2', '--target-org', 'src', '--json'],
      json: describe('Product2', [field('Id', { type: 'id' }), field('Name'), keyField]) },
    { args: ['sobject', 'describe', '--sobject', 'Product2', '--target-org', 'tgt', '--json'],
      json: describe('Product2', [field('Id', { type: 'id' }), field('Name'), ...(targetKeyed ? [keyField] : [])]) },
    { args_prefix: ['sobject', 'describe'], exit: 1,
      json: failure('NOT_FOUND', 'The requested resource does not exist', 1, 'SObjectDescribe',
        { data: { errorCode: 'NOT_FOUND', message: 'The requested resource does not exist' } }) },
    { args_prefix: ['data', 'query'], args_containing: ['SELECT COUNT() FROM Product2'],
      json: success({ records: [], totalSize: targetKeyed ? 0 : 1, done: true }) },
    { args_prefix: ['data', 'query'], args_containing: [UNKEYED], args_include: ['--target-org', 'tgt'],
      json: records(targetKeyed ? [] : [productRecord]) },
    { args_prefix: ['data', 'query'], args_containing: [UNKEYED], json: records([]) },
    { args_prefix: ['data', 'query'], args_containing: ["SELECT ProfileId FROM User WHERE Username = 'admin@tgt.example' LIMIT 1"],
      json: records([{ attributes: { type: 'User' }, ProfileId: '00e000000000001AAA' }]) },
    { args: ['org', 'list', 'metadata', '--metadata-type', 'Profile', '--target-org', 'tgt', '--json'],
      json: success([{ fullName: 'Admin', id: '00e000000000001AAA', type: 'Profile', fileName: 'profiles/Admin.profile',
        manageableState: 'unmanaged' }]) },
    { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot, json: success(deployResult()) },
    { args_prefix: ['data', 'upsert', 'bulk'], bulk_upsert: { job_id: '750000000000001AAA', ...upsert } },
    { args_prefix: ['data', 'bulk', 'results'], bulk_results: { failed: upsert.failed ?? {}, ...results } },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
  return fakeSf(t, rules);
}

async function startServer(t, sf, workspace) {
  const home = folder(t, 'wrenfold-prep-home-');
  const client = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home, XDG_DATA_HOME: join(home, 'data'),
    LANG: 'C.UTF-8' } });
  t.after(() => { if (client.child.exitCode === null) client.child.kill('SIGKILL'); });
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true, log: 'standard' } });
  return client;
}

const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);
const settled = (s) => s.kind === 'selecting' && !s.activeOperation;

async function selectOrgs(client) {
  let mark = client.notifications.length;
  await client.request('workflow/loadOrgs');
  await client.notification(stateWhere((s) => settled(s) && s.orgs.length > 0), mark);
  for (const [method, alias, has] of [['workflow/selectSource', 'src', 'source'], ['workflow/selectTarget', 'tgt', 'target']]) {
    mark = client.notifications.length;
    await client.request(method, { endpoint: { kind: 'org', alias } });
    await client.notification(stateWhere((s) => settled(s) && s[has]), mark);
  }
}

async function applyPreparation(client) {
  const mark = client.notifications.length;
  const reply = await client.request('workflow/applyOrgPreparation');
  assert.equal(typeof reply.operationId, 'number');
  return (await client.notification(stateWhere((s) => settled(s) && s.orgPreparation?.applied), mark)).params.state;
}

test('applying the preparation creates the missing key field and keys the unkeyed target record', async (t) => {
  const snapshot = join(folder(t, 'wrenfold-prep-snap-'), 'sent');
  const workspace = folder(t, 'wrenfold-prep-ws-');
  const sf = scenario(t, { snapshot });
  const client = await startServer(t, sf, workspace);
  await selectOrgs(client);
  const state = await applyPreparation(client);

  const product = state.orgPreparation.objects.find((o) => o.apiName === 'Product2');
  assert.equal(state.orgPreparation.objects.length, 33);
  assert.deepEqual([product.source.keyState, product.target.keyState], ['ownFieldPresent', 'fieldMissing']);
  assert.deepEqual([product.target.outcome, product.target.recordsKeyed, product.target.message], ['succeeded', 1, null]);
  assert.deepEqual([product.source.outcome, product.source.message],
    ['skipped', 'Every record already carries the external ID.']);
  assert.equal(state.orgPreparation.summary, '1 external ID field(s) created, 1 record(s) keyed.');

  // One deploy of exactly the field document and the profile, byte for byte.
  const deploys = sf.entries().filter((e) => e.argv[0] === 'project' && e.argv[1] === 'deploy');
  assert.equal(deploys.length, 1);
  const sourceDir = deploys[0].argv[deploys[0].argv.indexOf('--source-dir') + 1];
  assert.equal(sourceDir, join(deploys[0].cwd, 'force-app'));
  assert.equal(deploys[0].argv[deploys[0].argv.indexOf('--target-org') + 1], 'tgt');
  const sent = [];
  const walk = (dir, prefix = '') => {
    for (const entry of readdirSync(join(snapshot, dir), { withFileTypes: true })) {
      const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(join(dir, entry.name), relative);
      else sent.push(relative);
    }
  };
  walk('');
  assert.deepEqual(sent.sort(), ['objects/Product2/fields/TarnwickExternalId__c.field-meta.xml',
    'profiles/Admin.profile-meta.xml']);
  assert.equal(readFileSync(join(snapshot, 'objects/Product2/fields/TarnwickExternalId__c.field-meta.xml'), 'utf8'),
    FIELD_DOCUMENT);
  assert.equal(readFileSync(join(snapshot, 'profiles/Admin.profile-meta.xml'), 'utf8'), PROFILE_DOCUMENT);

  // The Id query, then one bulk upsert in the workspace with the keys file.
  const queries = sf.calls().filter((argv) => argv[0] === 'data' && argv[1] === 'query').map((argv) => argv[3]);
  assert.ok(queries.includes(UNKEYED));
  const upserts = sf.entries().filter((e) => e.argv[0] === 'data' && e.argv[1] === 'upsert');
  assert.equal(upserts.length, 1);
  const [upsert] = upserts;
  assert.equal(upsert.argv.length, 18);
  assert.deepEqual(upsert.argv.slice(0, 8), ['data', 'upsert', 'bulk', '--sobject', 'Product2', '--external-id', 'Id', '--file']);
  assert.deepEqual(upsert.argv.slice(9), ['--line-ending', 'LF', '--column-delimiter', 'COMMA', '--wait', '10',
    '--target-org', 'tgt', '--json']);
  assert.equal(upsert.argv[8], join(upsert.cwd, 'Product2-keys.csv'));
  assert.ok(upsert.cwd.startsWith(join(workspace, 'tarnwick')), upsert.cwd);
  assert.deepEqual(upsert.bodies, ['Id,TarnwickExternalId__c\n01t000000000001AAA,AAA100000000000t10\n']);

  // No workspace is left behind.
  const parent = join(workspace, 'tarnwick');
  const left = existsSync(parent) ? readdirSync(parent).filter((name) => name.startsWith('tarnwick-')) : [];
  assert.deepEqual(left, []);
});

test('a bulk job that fails a row names the job error; a rerun on keyed orgs changes nothing', async (t) => {
  const snapshot = join(folder(t, 'wrenfold-prep-snap-'), 'sent');
  const workspace = folder(t, 'wrenfold-prep-ws-');
  const sf = scenario(t, { snapshot, upsert: { failed: { '01t000000000001AAA': 'DUPLICATE_VALUE:dup' } } });
  const client = await startServer(t, sf, workspace);
  await selectOrgs(client);
  const state = await applyPreparation(client);
  const product = state.orgPreparation.objects.find((o) => o.apiName === 'Product2');
  assert.deepEqual([product.target.outcome, product.target.message], ['failed',
    'The external ID could not be filled in for Product2. Job finished being processed but failed to process 1 records. '
    + 'DUPLICATE_VALUE:dup']);
  // The field was created; no record got its key.
  assert.equal(state.orgPreparation.summary, '1 external ID field(s) created, 0 record(s) keyed. 1 step(s) failed.');
  const results = sf.entries().filter((e) => e.argv[0] === 'data' && e.argv[1] === 'bulk');
  assert.deepEqual(results.map((e) => e.argv), [['data', 'bulk', 'results', '--job-id', '750000000000001AAA',
    '--target-org', 'tgt', '--json']]);

  const rerunSf = scenario(t, { snapshot, targetKeyed: true });
  const rerun = await startServer(t, rerunSf, folder(t, 'wrenfold-prep-ws-'));
  await selectOrgs(rerun);
  const again = await applyPreparation(rerun);
  const keyed = again.orgPreparation.objects.find((o) => o.apiName === 'Product2');
  assert.deepEqual([keyed.source.outcome, keyed.target.outcome], ['skipped', 'skipped']);
  assert.equal(rerunSf.calls().filter((argv) => argv[0] === 'project').length, 0);
  assert.equal(rerunSf.calls().filter((argv) => argv[1] === 'upsert').length, 0);
  assert.equal(rerunSf.calls().filter((argv) => argv[0] === 'sobject').length, 66);
});

test('the results of a failed bulk job are read neither through a link nor from a FIFO', async (t) => {
  const secret = join(folder(t, 'wrenfold-prep-secret-'), 'other.csv');
  writeFileSync(secret, '"sf__Id","sf__Error",Id\n"","PRIVATE TEXT OF ANOTHER FILE",x\n');
  const failed = { failed: { '01t000000000001AAA': 'DUPLICATE_VALUE:dup' } };
  for (const [name, results] of [['a link', { failed_link: secret }], ['a FIFO', { failed_fifo: true }]]) {
    const sf = scenario(t, { snapshot: join(folder(t, 'wrenfold-prep-snap-'), 'sent'), upsert: failed, results });
    const client = await startServer(t, sf, folder(t, 'wrenfold-prep-ws-'));
    await selectOrgs(client);
    // A FIFO read would hold the preparation until it is cancelled; the limit leaves a slow run
    // on a busy machine time to end.
    const state = await Promise.race([applyPreparation(client),
      new Promise((resolve, reject) => { setTimeout(() => reject(new Error(`${name}: the preparation hangs`)), 120000).unref(); })]);
    const product = state.orgPreparation.objects.find((o) => o.apiName === 'Product2');
    assert.deepEqual([product.target.outcome, product.target.message], ['failed',
      'The external ID could not be filled in for Product2. Job finished being processed but failed to process 1 records.'], name);
  }
});

// A process counts as alive until it has ended and been reaped: a zombie does no more work.
function alive(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] !== 'Z';
  } catch {
    return false;
  }
}

// Starts the preparation with its bulk upsert hanging (and a grandchild of it in its process
// group) and gives the pids of both once they run; the key field is deployed by then.
async function hangInUpsert(t) {
  const workspace = folder(t, 'wrenfold-prep-ws-');
  const pidFile = join(folder(t, 'wrenfold-prep-pid-'), 'upsert');
  const sf = scenario(t, { snapshot: join(folder(t, 'wrenfold-prep-snap-'), 'sent'),
    extra: [{ args_prefix: ['data', 'upsert', 'bulk'], hang: true, pid_file: pidFile, grandchild: { seconds: 600 } }] });
  const client = await startServer(t, sf, workspace);
  await selectOrgs(client);
  const mark = client.notifications.length;
  const { operationId } = await client.request('workflow/applyOrgPreparation');
  const deadline = Date.now() + 60000;
  while (!existsSync(pidFile)) {
    assert.ok(Date.now() < deadline, 'no bulk upsert was sent');
    await new Promise((resolve) => { setTimeout(resolve, 20); });
  }
  const [pid, , grandchild] = readFileSync(pidFile, 'utf8').trim().split(' ').map(Number);
  t.after(() => { for (const p of [pid, grandchild]) if (alive(p)) process.kill(p, 'SIGKILL'); });
  assert.ok(alive(pid) && alive(grandchild));
  assert.equal(sf.calls().filter((argv) => argv[0] === 'project' && argv[1] === 'deploy').length, 1);
  return { client, mark, operationId, pids: [pid, grandchild] };
}

test('a cancel once the preparation has changed an org says what stays', async (t) => {
  const { client, mark, operationId, pids } = await hangInUpsert(t);
  await client.request('workflow/cancel', { operationId });
  const state = (await client.notification(stateWhere((s) => settled(s) && s.errorMessage), mark)).params.state;
  // The bulk write and what it started have ended by the time the user reads this.
  assert.deepEqual(pids.filter(alive), [], 'an sf call of the cancelled preparation still runs');
  assert.equal(state.errorMessage, 'Preparing the orgs was cancelled. Fields already created and keys already filled '
    + 'stay in the orgs; survey again to see them.');
  await client.finish();
  assert.deepEqual(pids.filter(alive), []);
});

// However the server ends while a call runs, the call and what it started end with it.
test('a server that ends while the preparation writes leaves no sf call running', async (t) => {
  for (const end of ['input closed', 'SIGTERM']) {
    const { client, pids } = await hangInUpsert(t);
    if (end === 'input closed') client.child.stdin.end(); else client.child.kill(end);
    const { code, signal } = await client.exited;
    assert.deepEqual([code, signal], end === 'input closed' ? [0, null] : [null, end], end);
    assert.deepEqual(pids.filter(alive), [], end);
  }
});
