// The deploy operation through the real server and the real application over the fake `sf`,
// after an org-to-org comparison: a permission set losing the user permission the target does not
// report, a context definition the target refused retried without the field it named, a group the
// validation cannot read stopping it before anything is sent, an expression set version sent
// inactive and activated after the deploy, a cancelled deploy leaving no process and no
// workspace, a session token that reaches no result, and a deploy into a new git branch.
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { selectEndpoints, startClient } from './support/server.mjs';
import { deployResult, folder, fakeSf } from './support/fake_sf.mjs';
import { waitFor } from './support/wait.mjs';


const gitIdentity = { GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
  GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };
const ok = (result) => ({ status: 0, result, warnings: [] });
const org = (alias, username, orgId) => ({
  alias, username, orgId, instanceUrl: `https://${alias}.my.salesforce.com`,
  connectedStatus: 'Connected', instanceApiVersion: '65.0',
});
const ORGS = [org('dev', 'admin@dev.example', '00D000000000002AAA'),
  org('prod', 'admin@prod.example', '00D000000000001AAA')];
const query = (records) => ok({ records, totalSize: records.length, done: true });

const NS = 'http://soap.sforce.com/2006/04/metadata';
const classBody = 'public class Svc { public void run() {} }\n';
const classMeta = (version) => `<?xml version="1.0" encoding="UTF-8"?>\n<ApexClass xmlns="${NS}">\n    <apiVersion>${version}</apiVersion>\n    <status>Active</status>\n</ApexClass>\n`;
const permissionSet = (names) => `<?xml version="1.0" encoding="UTF-8"?>\n<PermissionSet xmlns="${NS}">\n    <label>Sales</label>\n${
  names.map((n) => `    <userPermissions>\n        <enabled>true</enabled>\n        <name>${n}</name>\n    </userPermissions>\n`).join('')}</PermissionSet>\n`;

function rules({ deploy }) {
  return [
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.70.7', version: '2.70.7' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: ORGS }) },
    // The target also holds a test class the comparison does not carry: the test screen offers it
    // as the target's.
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['ApexClass', 'admin@prod.example'],
      json: ok([{ fullName: 'Svc', type: 'ApexClass' }, { fullName: 'SvcTest', type: 'ApexClass' }]) },
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['ApexClass'], json: ok([{ fullName: 'Svc', type: 'ApexClass' }]) },
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['PermissionSet'], json: ok([{ fullName: 'Sales', type: 'PermissionSet' }]) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['sobject', 'describe'], args_include: ['admin@dev.example'],
      json: ok({ name: 'PermissionSet', fields: [{ name: 'PermissionsApiEnabled', label: 'API Enabled', type: 'boolean' }, { name: 'PermissionsViewSetup', label: 'View Setup', type: 'boolean' }] }) },
    { args_prefix: ['sobject', 'describe'], args_include: ['admin@prod.example'],
      json: ok({ name: 'PermissionSet', fields: [{ name: 'PermissionsApiEnabled', label: 'API Enabled', type: 'boolean' }] }) },
    { args_prefix: ['project', 'retrieve', 'start'], args_include: ['admin@dev.example'],
      retrieve: { 'classes/Svc.cls': classBody, 'classes/Svc.cls-meta.xml': classMeta('65.0'),
        'permissionsets/Sales.permissionset-meta.xml': permissionSet(['ApiEnabled', 'ViewSetup']) } },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve: {} },
    deploy,
    // The target is a developer org: Best Effort is open against it.
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: query([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
    { args_prefix: ['data', 'query'], json: query([]) },
  ];
}

async function walkToReview(t, sfRules,
  selection = [['ApexClass', ['Svc']], ['PermissionSet', ['Sales']]],
  target = { kind: 'org', alias: 'prod' }) {
  const sf = fakeSf(t, sfRules);
  const home = folder(t, 'wrenfold-deploy-home-');
  const workspace = folder(t, 'wrenfold-deploy-ws-');
  const server = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8', ...gitIdentity } });
  t.after(() => server.finish());
  const init = await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace });
  const mark = () => server.notifications.length;
  const { settled } = server;
  await selectEndpoints(server, { kind: 'org', alias: 'dev' }, target);
  let from = mark();
  // Each type in turn: its listing must show the names, which are selected when the next type is
  // chosen (or when the comparison starts).
  let previous = [];
  for (const [type, names] of selection) {
    await server.request('workflow/selectMetadataType', { metadataType: type, currentSelection: previous });
    await settled((s) => s.kind === 'selecting' && names.every((name) => s.components.some((c) => c.apiName === name)), from);
    from = mark();
    previous = names;
  }
  await server.request('workflow/compare', { currentSelection: previous });
  const review = await settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  return { server, sf, review, mark, settled, workspace, logPath: init.log.path };
}

const success = (type, fullName) => ({
  changed: false, componentType: type, created: true, createdDate: '2026-12-12T10:00:04.000Z',
  deleted: false, fileName: `${type}/${fullName}`, fullName, problemType: null, success: true,
});

// Deploys the reviewed rows Best Effort without field-level security and resolves with the
// screen the deploy ends on.
async function deployBestEffort(walk, selected) {
  const { server, mark, settled } = walk;
  let from = mark();
  await server.request('workflow/deploy', { selected, flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  const next = await settled((s) => ['selectingTests', 'results', 'error'].includes(s.kind), from);
  if (next.kind !== 'selectingTests') return next;
  from = mark();
  await server.request('workflow/confirmTests', { sessionId: next.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
  return settled((s) => s.kind === 'results' || s.kind === 'error', from);
}

test('org to org, Best Effort: the permission set goes without the user permission the target lacks', async (t) => {
  const snapshot = join(folder(t, 'wrenfold-deploy-snap-'), 'sent');
  const walk = await walkToReview(t, rules({ deploy: {
    args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
    json: ok(deployResult([success('ApexClass', 'Svc'), success('PermissionSet', 'Sales')])) } }));
  assert.equal(walk.review.kind, 'reviewing');
  const results = await deployBestEffort(walk, [
    { metadataType: 'ApexClass', name: 'Svc' }, { metadataType: 'PermissionSet', name: 'Sales' }]);
  assert.equal(results.kind, 'results', JSON.stringify(results));

  const kept = 'Kept 1 of 2 user permissions; left out (not among the user permissions the target org '
    + 'reports): ViewSetup.';
  assert.deepEqual(results.summary.fieldResults, [
    { metadataType: 'ApexClass', name: 'Svc', operation: 'ADD', status: 'SUCCEEDED',
      message: 'Component deployed successfully.' },
    { metadataType: 'PermissionSet', name: 'Sales', operation: 'ADD', status: 'SUCCEEDED',
      message: `Component deployed successfully. ${kept}` },
  ]);
  assert.ok(results.summary.sanitizedDetails.includes(kept), results.summary.sanitizedDetails);

  // The package carried the permission set without the user permission.
  const sent = readFileSync(join(snapshot, 'main/default/permissionsets/Sales.permissionset-meta.xml'), 'utf8');
  assert.equal(sent, permissionSet(['ApiEnabled']));

  // Each org's describe was asked once.
  const describes = walk.sf.calls().filter((argv) => argv[0] === 'sobject' && argv[1] === 'describe');
  assert.deepEqual(describes.map((argv) => argv.at(-2)).sort(), ['admin@dev.example', 'admin@prod.example']);
  assert.equal(walk.sf.calls().filter((argv) => argv[0] === 'project' && argv[1] === 'deploy').length, 1);

  // The session log holds the outcome.
  const log = readFileSync(walk.logPath, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  const outcome = log.find((record) => record.event === 'deployOutcome');
  assert.ok(outcome, 'no deployOutcome record');
  assert.deepEqual([outcome.deployMode, outcome.total, outcome.succeeded, outcome.failed],
    ['BestEffort', 2, 2, 0]);
});

test('org to org, Best Effort: a refused context definition is retried without the named field and never regains the one the target lacks', async (t) => {
  const context = (fields) => `<?xml version="1.0" encoding="UTF-8"?>\n<ContextDefinition xmlns="${NS}">\n`
    + '    <contextNodeMappings>\n        <object>Account</object>\n'
    + fields.map((f) => '        <contextAttrHydrationDetails>\n            <objectName>Account</objectName>\n'
      + `            <queryAttribute>${f}</queryAttribute>\n        </contextAttrHydrationDetails>\n`).join('')
    + '    </contextNodeMappings>\n</ContextDefinition>\n';
  const fieldRow = (field) => ({ attributes: { type: 'FieldDefinition' },
    EntityDefinition: { attributes: { type: 'EntityDefinition' }, QualifiedApiName: 'Account' }, QualifiedApiName: field });
  const fields = (username, names) => ({ args_prefix: ['data', 'query'], args_include: [username],
    args_containing: ['FROM FieldDefinition'], json: query(names.map(fieldRow)) });
  const refused = { changed: false, columnNumber: 0, componentType: 'ContextDefinition', created: false,
    createdDate: '2026-12-12T10:00:04.000Z', deleted: false, fileName: 'contextDefinitions/Ctx.contextDefinition-meta.xml',
    fullName: 'Ctx', lineNumber: 0, problem: "No such column 'Account.Region__c' on entity 'Account'.",
    problemType: 'Error', success: false };
  // Both deploys are copied: `sent` the package, `sent.1` the retry.
  const snapshot = join(folder(t, 'wrenfold-deploy-snap-'), 'sent');
  const walk = await walkToReview(t, [
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['ContextDefinition'],
      json: ok([{ fullName: 'Ctx', type: 'ContextDefinition' }]) },
    { args_prefix: ['project', 'retrieve', 'start'], args_include: ['admin@dev.example'],
      retrieve: { 'contextDefinitions/Ctx.contextDefinition-meta.xml': context(['Gone__c', 'Industry', 'Region__c']) } },
    // The target has no Gone__c; it does list Region__c, yet refuses the definition for it.
    fields('admin@dev.example', ['Gone__c', 'Industry', 'Region__c']),
    fields('admin@prod.example', ['Industry', 'Region__c']),
    { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot, times: 1,
      json: ok(deployResult([], [refused], { status: 'SucceededPartial', success: true })) },
    ...rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
      json: ok(deployResult([success('ContextDefinition', 'Ctx')])) } }),
  ], [['ContextDefinition', ['Ctx']]]);
  assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
  const results = await deployBestEffort(walk, [{ metadataType: 'ContextDefinition', name: 'Ctx' }]);
  assert.equal(results.kind, 'results', JSON.stringify(results));

  const file = 'main/default/contextDefinitions/Ctx.contextDefinition-meta.xml';
  assert.equal(readFileSync(join(snapshot, file), 'utf8'), context(['Industry', 'Region__c']));
  assert.equal(readFileSync(join(`${snapshot}.1`, file), 'utf8'), context(['Industry']));
  assert.equal(walk.sf.calls().filter((argv) => argv[0] === 'project' && argv[1] === 'deploy').length, 2);
  assert.deepEqual(results.summary.fieldResults, [
    { metadataType: 'ContextDefinition', name: 'Ctx', operation: 'ADD', status: 'SUCCEEDED',
      message: 'Retry of this Context Definition without the references that did not deploy in this run or that '
        + 'the target named: Kept 1 of 3 field references and 1 of 1 object mappings in this context; 2 left out: '
        + 'Account.Gone__c, Account.Region__c. Kept 2 of 3 field references and 1 of 1 object mappings in this '
        + 'context; 1 left out: Account.Gone__c. Component deployed successfully.' },
  ]);
});

// The target refuses a permission set for a user permission it does not know; the set is sent
// again without it, and the cancel lands while that resend is with `sf`. Stopping `sf` does not
// stop what the org accepted: the row says the resend may still complete, and so do the results.
test('a cancel while the resend of a refused permission set is with sf says it may still complete', async (t) => {
  const pidFile = join(folder(t, 'wrenfold-deploy-pid-'), 'pid');
  const resent = join(folder(t, 'wrenfold-deploy-snap-'), 'resent');
  const refused = { changed: false, columnNumber: 0, componentType: 'PermissionSet', created: false,
    createdDate: '2026-12-12T10:00:04.000Z', deleted: false, fileName: 'permissionsets/Sales.permissionset-meta.xml',
    fullName: 'Sales', lineNumber: 0, problem: 'Unknown user permission: Foo', problemType: 'Error', success: false };
  const partial = deployResult([success('ApexClass', 'Svc')], [refused]);
  const walk = await walkToReview(t, [
    { args_prefix: ['project', 'retrieve', 'start'], args_include: ['admin@dev.example'],
      retrieve: { 'classes/Svc.cls': classBody, 'classes/Svc.cls-meta.xml': classMeta('65.0'),
        'permissionsets/Sales.permissionset-meta.xml': permissionSet(['ApiEnabled', 'Foo']) } },
    // Both orgs report Foo, so the set goes with it; the deploy then refuses it.
    { args_prefix: ['sobject', 'describe'], json: ok({ name: 'PermissionSet', fields: [
      { name: 'PermissionsApiEnabled', label: 'API Enabled', type: 'boolean' },
      { name: 'PermissionsFoo', label: 'Foo', type: 'boolean' }] }) },
    // A Best Effort deploy that fails in part exits 68 with its status, as the real CLI does.
    { args_prefix: ['project', 'deploy', 'start'], times: 1, exit: 68,
      json: { status: 68, result: partial, warnings: [] } },
    ...rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: resent,
      pid_file: pidFile, hang: true, json: ok({}) } }),
  ]);
  assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
  const { server, mark, settled } = walk;
  let from = mark();
  await server.request('workflow/deploy', { selected: [{ metadataType: 'ApexClass', name: 'Svc' },
    { metadataType: 'PermissionSet', name: 'Sales' }], flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  const tests = await settled((s) => s.kind === 'selectingTests', from);
  from = mark();
  await server.request('workflow/confirmTests', { sessionId: tests.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
  assert.ok(await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim().split(' ').length >= 2),
    'the resend never started');
  await server.request('workflow/cancel', {});

  const mayComplete = 'Operation cancelled. The deployment may still complete in the target org: stopping the '
    + 'Salesforce CLI does not stop a deployment the org has accepted. Check its Deployment Status in Setup '
    + 'before you deploy again.';
  const packageCut = 'The deploy was cancelled while its package was sent; the deployment may still complete in '
    + 'the target org: check its Deployment Status in Setup before you deploy again.';
  const cancelled = await settled((s) => s.kind !== 'deploying', from);
  assert.equal(cancelled.kind, 'error', JSON.stringify(cancelled));
  assert.equal(cancelled.message, mayComplete);
  // Once the deploy's job has ended the resend, its results take the cancel's place.
  const late = (await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === 'results', from)).params.state;
  assert.equal(late.summary.sanitizedDetails.split('\n')[0], mayComplete, late.summary.sanitizedDetails);
  assert.deepEqual(late.summary.fieldResults, [
    { metadataType: 'ApexClass', name: 'Svc', operation: 'ADD', status: 'SUCCEEDED',
      message: 'Component deployed successfully.' },
    { metadataType: 'PermissionSet', name: 'Sales', operation: 'ADD', status: 'FAILED',
      message: `${packageCut} Retry of this Permission Set without the reference(s) the target named: `
        + 'left out after the target named them: Foo.' },
  ]);
  // The resend went without Foo; nothing was sent after it.
  assert.equal(readFileSync(join(resent, 'main/default/permissionsets/Sales.permissionset-meta.xml'), 'utf8'),
    permissionSet(['ApiEnabled']));
  assert.deepEqual(readdirSync(join(resent, 'main/default')), ['permissionsets']);
  assert.equal(walk.sf.calls().filter((argv) => argv[0] === 'project' && argv[1] === 'deploy').length, 2);
});

test('cancelling a hanging deploy ends its sf process and removes the workspace', async (t) => {
  const pidFile = join(folder(t, 'wrenfold-deploy-pid-'), 'pid');
  const walk = await walkToReview(t, rules({ deploy: {
    args_prefix: ['project', 'deploy', 'start'], pid_file: pidFile, hang: true, json: ok({}) } }));
  const { server, mark, settled, logPath } = walk;
  let from = mark();
  await server.request('workflow/deploy', { selected: [{ metadataType: 'ApexClass', name: 'Svc' }],
    flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  const tests = await settled((s) => s.kind === 'selectingTests', from);
  assert.deepEqual(tests.candidates, [{ name: 'SvcTest', origin: 'TARGET', preselected: false }]);
  from = mark();
  await server.request('workflow/confirmTests', { sessionId: tests.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
  while (!existsSync(pidFile) || readFileSync(pidFile, 'utf8').trim().split(' ').length < 2) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const [pid, pgid] = readFileSync(pidFile, 'utf8').trim().split(' ').map(Number);
  await server.request('workflow/cancel', {});
  const ended = await settled((s) => s.kind !== 'deploying', from);
  assert.equal(ended.kind, 'error');
  // Killing sf does not stop a deployment the org has accepted: the screen and the log say so.
  const mayComplete = 'Operation cancelled. The deployment may still complete in the target org: stopping the '
    + 'Salesforce CLI does not stop a deployment the org has accepted. Check its Deployment Status in Setup '
    + 'before you deploy again.';
  assert.equal(ended.message, mayComplete);
  const records = readFileSync(logPath, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  const deployOp = records.find((r) => r.event === 'operationStarted' && r.kind === 'deploy').op;
  assert.ok(records.some((r) => r.event === 'failure' && r.op === deployOp && r.message === mayComplete),
    JSON.stringify(records.slice(-6)));
  // The screen answers at once; the deploy's job then ends its process tree and removes the
  // comparison's workspace and the package folder (the session log stays).
  const alive = (id) => { try { process.kill(id, 0); return true; } catch { return false; } };
  const leftovers = () => (existsSync(join(walk.workspace, 'tarnwick'))
    ? readdirSync(join(walk.workspace, 'tarnwick')).filter((name) => name !== 'logs') : []);
  for (let i = 0; i < 100 && (alive(pid) || alive(-pgid) || leftovers().length); ++i) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(alive(pid), false, 'the sf process outlived the cancellation');
  assert.equal(alive(-pgid), false, 'a process of its group outlived the cancellation');
  assert.deepEqual(leftovers(), []);
});


test('a session token in the failure text of the target reaches no row, details or log', async (t) => {
  const token = 'tokPlanted1234';
  const failure = { changed: false, columnNumber: 5, componentType: 'ApexClass', created: false,
    createdDate: '2026-12-12T10:00:04.000Z', deleted: false, fileName: 'classes/Svc.cls', fullName: 'Svc',
    lineNumber: 2, problem: `Session expired. Authorization: Bearer ${token}`, problemType: 'Error', success: false };
  const walk = await walkToReview(t, rules({ deploy: {
    args_prefix: ['project', 'deploy', 'start'],
    json: ok(deployResult([], [failure], { status: 'SucceededPartial', success: true })) } }),
  [['ApexClass', ['Svc']]]);
  const results = await deployBestEffort(walk, [{ metadataType: 'ApexClass', name: 'Svc' }]);
  assert.equal(results.kind, 'results', JSON.stringify(results));
  assert.equal(results.summary.fieldResults[0].status, 'FAILED');
  assert.match(results.summary.fieldResults[0].message, /Session expired/);
  assert.ok(!JSON.stringify(results).includes(token), JSON.stringify(results));
  assert.ok(!readFileSync(walk.logPath, 'utf8').includes(token), 'the session log holds the token');
});

test('an active expression set version goes inactive and is activated after the deploy', async (t) => {
  const running = '0kX000000000003AAA';
  const deployed = '0kX000000000004AAA';
  const versionDocument = (status) => `<?xml version="1.0" encoding="UTF-8"?>\n<ExpressionSetDefinitionVersion xmlns="${NS}">\n`
    + `    <expressionSetDefinition>Pricing</expressionSetDefinition>\n    <status>${status}</status>\n`
    + '</ExpressionSetDefinitionVersion>\n';
  const record = (id, apiName, active) => ({ attributes: { type: 'ExpressionSetVersion',
    url: `/services/data/v65.0/sobjects/ExpressionSetVersion/${id}` }, Id: id, ApiName: apiName, IsActive: active });
  const patch = (id) => ({ args_prefix: ['api', 'request', 'rest', `/services/data/v65.0/sobjects/ExpressionSetVersion/${id}`,
    '--method', 'PATCH'], json: ok({ statusCode: 204, headers: {}, body: '' }) });
  const snapshot = join(folder(t, 'wrenfold-deploy-snap-'), 'sent');
  const walk = await walkToReview(t, [
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['ExpressionSetDefinitionVersion'],
      json: ok([{ fullName: 'Pricing_V2', type: 'ExpressionSetDefinitionVersion' }]) },
    { args_prefix: ['project', 'retrieve', 'start'], args_include: ['admin@dev.example'],
      retrieve: { 'expressionSetVersion/Pricing_V2.expressionSetVersion-meta.xml': versionDocument('Active') } },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: query([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: true }]) },
    // Before the deploy the target runs V1; after it, V2 is there too, inactive.
    { args_prefix: ['data', 'query'], args_containing: ["ExpressionSet.ApiName = 'Pricing'"], times: 1,
      json: query([record(running, 'Pricing_V1', true)]) },
    { args_prefix: ['data', 'query'], args_containing: ["ExpressionSet.ApiName = 'Pricing'"],
      json: query([record(running, 'Pricing_V1', true), record(deployed, 'Pricing_V2', false)]) },
    patch(running),
    patch(deployed),
    ...rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
      json: ok(deployResult([success('ExpressionSetDefinitionVersion', 'Pricing_V2')])) } }),
  ], [['ExpressionSetDefinitionVersion', ['Pricing_V2']]]);
  assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
  const { server, mark, settled } = walk;
  const from = mark();
  await server.request('workflow/deploy', { selected: [{ metadataType: 'ExpressionSetDefinitionVersion', name: 'Pricing_V2' }],
    flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  const results = await settled((s) => s.kind === 'results' || s.kind === 'error', from);
  assert.equal(results.kind, 'results', JSON.stringify(results));
  assert.equal(results.summary.fieldResults.length, 1);
  assert.match(results.summary.fieldResults[0].message,
    /Status Active rewritten to Inactive: the target runs Pricing_V1 as active\..*Activated in the target; Pricing_V1 deactivated\./);
  // The version travelled inactive; then the running one was deactivated before it was activated.
  assert.equal(readFileSync(join(snapshot, 'main/default/expressionSetVersion/Pricing_V2.expressionSetVersion-meta.xml'), 'utf8'),
    versionDocument('Inactive'));
  const patches = walk.sf.entries().filter((entry) => entry.argv[0] === 'api');
  assert.deepEqual(patches.map((entry) => entry.bodies), [['{"IsActive":false}'], ['{"IsActive":true}']]);
  assert.deepEqual(patches.map((entry) => entry.argv[3]), [
    `/services/data/v65.0/sobjects/ExpressionSetVersion/${running}`,
    `/services/data/v65.0/sobjects/ExpressionSetVersion/${deployed}`]);
});
// The org names a value set translation and a business process in free text: the package holds
// their files under those names.
test('org to org: names the org gives in free text are deployed in files of those names', async (t) => {
  const translation = `<?xml version="1.0" encoding="UTF-8"?>\n<GlobalValueSetTranslation xmlns="${NS}">\n`
    + '    <valueTranslation>\n        <masterLabel>Red</masterLabel>\n        <translation>Rojo</translation>\n'
    + '    </valueTranslation>\n</GlobalValueSetTranslation>\n';
  const businessProcess = `<?xml version="1.0" encoding="UTF-8"?>\n<BusinessProcess xmlns="${NS}">\n`
    + '    <fullName>Bulk Orders</fullName>\n    <isActive>true</isActive>\n</BusinessProcess>\n';
  // `org list metadata` as the org answers it: the Metadata API's own file names.
  const listed = (type, fullName, fileName) => ({ args_prefix: ['org', 'list', 'metadata'], args_include: [type],
    json: ok([{ createdById: '005000000000001AAA', createdByName: 'Admin', createdDate: '2026-01-01T00:00:00.000Z',
      fileName, fullName, id: '01p000000000001AAA', lastModifiedById: '005000000000001AAA', lastModifiedByName: 'Admin',
      lastModifiedDate: '2026-01-01T00:00:00.000Z', manageableState: 'unmanaged', type }]) });
  const translationFile = 'globalValueSetTranslations/Colors-es.globalValueSetTranslation-meta.xml';
  const processFile = 'objects/Opportunity/businessProcesses/Bulk Orders.businessProcess-meta.xml';
  const snapshot = join(folder(t, 'wrenfold-deploy-snap-'), 'sent');
  const walk = await walkToReview(t, [
    listed('GlobalValueSetTranslation', 'Colors-es', 'globalValueSetTranslations/Colors-es.globalValueSetTranslation'),
    listed('BusinessProcess', 'Opportunity.Bulk Orders', 'objects/Opportunity.object'),
    { args_prefix: ['project', 'retrieve', 'start'], args_include: ['admin@dev.example'],
      retrieve: { [translationFile]: translation, [processFile]: businessProcess } },
    ...rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
      json: ok(deployResult([success('GlobalValueSetTranslation', 'Colors-es'),
        success('BusinessProcess', 'Opportunity.Bulk Orders')])) } }),
  ], [['GlobalValueSetTranslation', ['Colors-es']], ['BusinessProcess', ['Opportunity.Bulk Orders']]]);
  assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
  assert.deepEqual(walk.review.differences.map((r) => [r.metadataType, r.name, r.change, r.deployable]), [
    ['BusinessProcess', 'Opportunity.Bulk Orders', 'ADD', true],
    ['GlobalValueSetTranslation', 'Colors-es', 'ADD', true]]);
  const results = await deployBestEffort(walk, [{ metadataType: 'GlobalValueSetTranslation', name: 'Colors-es' },
    { metadataType: 'BusinessProcess', name: 'Opportunity.Bulk Orders' }]);
  assert.equal(results.kind, 'results', JSON.stringify(results));
  assert.deepEqual(results.summary.fieldResults.map((r) => [r.name, r.status]),
    [['Opportunity.Bulk Orders', 'SUCCEEDED'], ['Colors-es', 'SUCCEEDED']]);
  assert.equal(readFileSync(join(snapshot, 'main/default', translationFile), 'utf8'), translation);
  assert.equal(readFileSync(join(snapshot, 'main/default', processFile), 'utf8'), businessProcess);
});

test('validate only: a permission set group that cannot be read stops the deploy before anything is sent', async (t) => {
  const group = `<?xml version="1.0" encoding="UTF-8"?>\n<PermissionSetGroup xmlns="${NS}">\n    <label>Bad</label>\n`
    + '    <permissionSets>Sales&bogus;</permissionSets>\n</PermissionSetGroup>\n';
  const walk = await walkToReview(t, [
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['PermissionSetGroup'],
      json: ok([{ fullName: 'Bad', type: 'PermissionSetGroup' }]) },
    { args_prefix: ['project', 'retrieve', 'start'], args_include: ['admin@dev.example'],
      retrieve: { 'permissionsetgroups/Bad.permissionsetgroup-meta.xml': group } },
    ...rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], json: ok(deployResult([])) } }),
  ], [['PermissionSetGroup', ['Bad']]]);
  assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
  const { server, mark, settled } = walk;
  const from = mark();
  await server.request('workflow/deploy', { selected: [{ metadataType: 'PermissionSetGroup', name: 'Bad' }],
    flsMode: 'NONE', deployMode: 'VALIDATE_ONLY' });
  const ended = await settled((s) => s.kind === 'error' || s.kind === 'results', from);
  assert.equal(ended.kind, 'error', JSON.stringify(ended));
  assert.match(`${ended.message}\n${ended.details}`,
    /The package was not deployed: Could not parse the permission set group document: /);
  assert.deepEqual(walk.sf.calls().filter((argv) => argv[0] === 'project' && argv[1] === 'deploy'), []);
});

// A fresh repository on "main" and a git runner for it; with `project` its first commit holds
// sfdx-project.json.
function gitRepository(t, prefix, project = true) {
  const repository = folder(t, prefix);
  const git = (...args) => execFileSync('git', ['-C', repository, ...args], { env: { ...process.env, ...gitIdentity } })
    .toString();
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  if (project) {
    writeFileSync(join(repository, 'sfdx-project.json'), JSON.stringify({
      packageDirectories: [{ path: 'force-app', default: true }], sourceApiVersion: '65.0' }, null, 2));
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', 'first');
  }
  return { repository, git };
}

const worktreeCount = (git) => git('worktree', 'list', '--porcelain').split('\n')
  .filter((line) => line.startsWith('worktree ')).length;

const newBranchTarget = (repository) =>
  ({ kind: 'git', path: repository, branch: { name: 'deploy', kind: 'local', isCurrent: false, create: true, base: null } });

// Reviews the class Svc from the org against the repository and deploys it into a new branch
// "deploy"; the walk, once the class is reported committed.
async function deploySvcIntoNewBranch(t, repository) {
  const walk = await walkToReview(t, rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], json: ok({}) } }),
    [['ApexClass', ['Svc']]], newBranchTarget(repository));
  assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
  const results = await deployBestEffort(walk, [{ metadataType: 'ApexClass', name: 'Svc' }]);
  assert.equal(results.kind, 'results', JSON.stringify(results));
  assert.deepEqual(results.summary.fieldResults.map((r) => [r.name, r.status]), [['Svc', 'SUCCEEDED']],
    JSON.stringify(results));
  return walk;
}

test('org to git: the deploy commits the class into a new branch and leaves the checkout alone', async (t) => {
  const { repository, git } = gitRepository(t, 'wrenfold-deploy-repo-');
  const head = git('rev-parse', 'HEAD').trim();

  const walk = await deploySvcIntoNewBranch(t, repository);
  // The commit is in the new branch; the user's checkout is where it was.
  assert.equal(git('rev-parse', 'HEAD').trim(), head);
  assert.equal(git('status', '--porcelain'), '');
  assert.equal(git('show', 'deploy:force-app/main/default/classes/Svc.cls'), classBody);
  assert.equal(walk.sf.calls().filter((argv) => argv[0] === 'project' && argv[1] === 'deploy').length, 0);
});

// A branch being rebased (stopped on "edit", HEAD detached) takes no deploy from an org either:
// refused before any write with the rebase named, the rebase as the user left it.
test('org to git: a branch being rebased refuses the deploy and names the rebase', async (t) => {
  const { repository, git } = gitRepository(t, 'wrenfold-deploy-rebase-');
  git('checkout', '-q', '-b', 'old');
  for (const line of ['one\n', 'two\n']) {
    writeFileSync(join(repository, 'notes.txt'), line);
    git('add', 'notes.txt');
    git('commit', '-q', '--no-gpg-sign', '-m', line.trim());
  }
  git('-c', 'sequence.editor=sed -i 1s/^pick/edit/', 'rebase', '-q', '-i', 'HEAD~2');
  const head = git('rev-parse', 'HEAD');
  const walk = await walkToReview(t, rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], json: ok({}) } }),
    [['ApexClass', ['Svc']]],
    { kind: 'git', path: repository, branch: { name: 'old', kind: 'local', isCurrent: false, create: false, base: null } });
  assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
  const ended = await deployBestEffort(walk, [{ metadataType: 'ApexClass', name: 'Svc' }]);
  assert.equal(ended.kind, 'error', JSON.stringify(ended));
  assert.ok(JSON.stringify(ended).includes('A rebase of the branch old is in progress'), JSON.stringify(ended));
  assert.equal(git('rev-parse', 'HEAD'), head);
  assert.equal(git('status', '--porcelain'), '');
  assert.ok(existsSync(join(repository, '.git', 'rebase-merge')));
  assert.equal(worktreeCount(git), 1);
});

// A repository made by "git init" (as "workflow/initGitRepo" makes it) has no commit yet: a deploy
// into a new branch compares against its empty working tree and makes that branch's root commit,
// leaving the user's unborn branch and tree as they were; a class whose folder the repository's
// .gitignore matches is committed all the same.
test('org to a fresh git init and to an ignored folder: the deploy commits on the new branch', async (t) => {
  for (const ignored of [false, true]) {
    const { repository, git } = gitRepository(t, 'wrenfold-deploy-fresh-', false);
    if (ignored) {
      writeFileSync(join(repository, '.gitignore'), 'classes/\n*.log\n');
      writeFileSync(join(repository, 'debug.log'), 'keep out\n');
      git('add', '.gitignore');
      git('commit', '-q', '--no-gpg-sign', '-m', 'ignore');
    }
    await deploySvcIntoNewBranch(t, repository);
    assert.equal(git('show', 'deploy:force-app/main/default/classes/Svc.cls'), classBody);
    if (!ignored) {
      assert.equal(git('symbolic-ref', 'HEAD'), 'refs/heads/main\n');
      assert.equal(git('rev-list', '--count', 'deploy'), '1\n');
      assert.equal(git('status', '--porcelain', '--untracked-files=all'), '');
      assert.ok(!existsSync(join(repository, 'force-app')));
    }
    assert.deepEqual(git('ls-tree', '-r', '--name-only', 'deploy').split('\n').filter(Boolean).sort(),
      [...(ignored ? ['.gitignore'] : ['sfdx-project.json']), 'force-app/main/default/classes/Svc.cls',
        'force-app/main/default/classes/Svc.cls-meta.xml', ...(ignored ? ['sfdx-project.json'] : [])].sort());
    assert.equal(worktreeCount(git), 1);
  }
});

// A repository without a commit whose user keeps an untracked project file (the one the
// comparison reads its package directories from): the new branch's root commit places the class
// by that file and commits no project file, so that the branch checks out over the user's file.
test('org to a fresh git init holding an untracked project file: the new branch checks out over it', async (t) => {
  const { repository, git } = gitRepository(t, 'wrenfold-deploy-untracked-', false);
  const project = JSON.stringify({ packageDirectories: [{ path: 'src', default: true }], sourceApiVersion: '62.0' });
  writeFileSync(join(repository, 'sfdx-project.json'), project);
  await deploySvcIntoNewBranch(t, repository);
  assert.deepEqual(git('ls-tree', '-r', '--name-only', 'deploy').split('\n').filter(Boolean).sort(),
    ['src/main/default/classes/Svc.cls', 'src/main/default/classes/Svc.cls-meta.xml']);
  git('checkout', '-q', 'deploy');
  assert.equal(readFileSync(join(repository, 'sfdx-project.json'), 'utf8'), project);
  assert.equal(readFileSync(join(repository, 'src/main/default/classes/Svc.cls'), 'utf8'), classBody);
  assert.equal(git('status', '--porcelain', '--untracked-files=all'), '?? sfdx-project.json\n');
});

// A repository without a commit of its own whose remote branch was fetched: the comparison reads
// the remote branch, and the deploy into it, or into a new branch based on it, commits on top of
// it rather than making an unrelated root commit.
test('org to a remote branch fetched into a repository without a commit: the commit builds on it', async (t) => {
  const upstream = gitRepository(t, 'wrenfold-deploy-upstream-');
  upstream.git('checkout', '-q', '-b', 'dev');
  upstream.git('rm', '-q', '--cached', 'sfdx-project.json');
  writeFileSync(join(upstream.repository, 'sfdx-project.json'), JSON.stringify({
    packageDirectories: [{ path: 'app', default: true }], sourceApiVersion: '65.0' }));
  const kept = join(upstream.repository, 'app', 'main', 'default', 'classes');
  execFileSync('mkdir', ['-p', kept]);
  writeFileSync(join(kept, 'Svc.cls'), 'public class Svc {}\n');
  writeFileSync(join(kept, 'Svc.cls-meta.xml'), classMeta('65.0'));
  upstream.git('add', '-A');
  upstream.git('commit', '-q', '--no-gpg-sign', '-m', 'dev');
  const dev = upstream.git('rev-parse', 'dev').trim();
  for (const branch of [
    { name: 'origin/dev', kind: 'remote', remote: 'origin', isCurrent: false, create: false, base: null },
    { name: 'deploy', kind: 'local', isCurrent: false, create: true, base: 'origin/dev' },
  ]) {
    const { repository, git } = gitRepository(t, 'wrenfold-deploy-fetched-', false);
    git('remote', 'add', 'origin', upstream.repository);
    git('fetch', '-q', 'origin');
    const walk = await walkToReview(t, rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], json: ok({}) } }),
      [['ApexClass', ['Svc']]], { kind: 'git', path: repository, branch });
    assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
    assert.deepEqual(walk.review.differences.map((r) => `${r.name} ${r.change}`), ['Svc UPDATE'], branch.name);
    const results = await deployBestEffort(walk, [{ metadataType: 'ApexClass', name: 'Svc' }]);
    assert.equal(results.kind, 'results', JSON.stringify(results));
    assert.deepEqual(results.summary.fieldResults.map((r) => [r.name, r.status]), [['Svc', 'SUCCEEDED']]);
    const local = branch.create ? 'deploy' : 'dev';
    assert.equal(git('rev-parse', `${local}^`).trim(), dev, branch.name);
    assert.equal(git('show', `${local}:app/main/default/classes/Svc.cls`), classBody);
    assert.equal(git('symbolic-ref', 'HEAD'), 'refs/heads/main\n');
    assert.equal(worktreeCount(git), 1);
  }
});

// A repository whose `hook` sleeps far longer than a test may wait, reviewed from the org and
// deployed into a new branch "deploy": resolves once the deploy request is answered.
async function deployWithHungHook(t, hook) {
  const { repository, git } = gitRepository(t, `wrenfold-deploy-${hook}-`);
  writeFileSync(join(repository, '.git', 'hooks', hook), '#!/bin/sh\nsleep 60\n', { mode: 0o755 });
  const walk = await walkToReview(t, rules({ deploy: { args_prefix: ['project', 'deploy', 'start'], json: ok({}) } }),
    [['ApexClass', ['Svc']]], newBranchTarget(repository));
  assert.equal(walk.review.kind, 'reviewing', JSON.stringify(walk.review));
  const from = walk.mark();
  const started = await walk.server.request('workflow/deploy', { selected: [{ metadataType: 'ApexClass', name: 'Svc' }],
    flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  return { git, walk, from, operationId: started.operationId };
}

// A cancel that arrives after the commit was made (a post-commit hook still runs) cannot take the
// commit back: the results name the branch and the commit, and nothing says the commit was
// cancelled; the hook is ended at once.
test('org to git: a cancel after the commit shows the commit and the branch', async (t) => {
  const { git, walk, from, operationId } = await deployWithHungHook(t, 'post-commit');
  const commits = () => { try { return Number(git('rev-list', '--count', 'deploy').trim()); } catch { return 0; } };
  assert.ok(await waitFor(() => commits() === 2), 'the commit was never made');
  const cancelledAt = Date.now();
  assert.deepEqual(await walk.server.request('workflow/cancel', { operationId }), { cancelled: true });
  const shown = await walk.settled((s) => s.kind === 'results', from);
  assert.ok(Date.now() - cancelledAt < 20000, 'the cancel waited for the hook');
  const commit = git('rev-parse', 'deploy').trim();
  const details = shown.summary.sanitizedDetails;
  assert.match(details, /^Committed to .*deploy.* as /);
  assert.ok(!details.includes('cancelled'), details);
  assert.ok(details.includes(commit), details);
  assert.equal(git('show', 'deploy:force-app/main/default/classes/Svc.cls'), classBody);
  assert.equal(worktreeCount(git), 1);
});

// The end of input while "worktree add" waits on a hung post-checkout hook: the hook is ended, the
// half-made worktree and its new branch are removed, and the server exits long before git's own
// time limit.
test('org to git: the end of input ends a hung checkout hook and leaves no worktree or branch', async (t) => {
  const { git, walk } = await deployWithHungHook(t, 'post-checkout');
  const branchMade = () => { try { git('rev-parse', '--verify', '--quiet', 'refs/heads/deploy'); return true; } catch { return false; } };
  assert.ok(await waitFor(branchMade), 'the worktree was never being added');
  const started = Date.now();
  const exited = new Promise((resolve) => walk.server.child.once('exit', resolve));
  walk.server.child.stdin.end();
  await exited;
  assert.ok(Date.now() - started < 20000, `shutdown took ${Date.now() - started} ms`);
  assert.equal(branchMade(), false);
  assert.equal(worktreeCount(git), 1);
});

// A cancel while "worktree add" waits on a hung hook stops the deployment into the branch: no
// commit, no worktree, no branch, and no word of a deployment that may still complete.
test('org to git: a cancel before the commit stops the deployment and leaves no branch', async (t) => {
  const { git, walk, from, operationId } = await deployWithHungHook(t, 'post-checkout');
  const branchMade = () => { try { git('rev-parse', '--verify', '--quiet', 'refs/heads/deploy'); return true; } catch { return false; } };
  assert.ok(await waitFor(branchMade), 'the worktree was never being added');
  assert.deepEqual(await walk.server.request('workflow/cancel', { operationId }), { cancelled: true });
  const shown = await walk.settled((s) => s.kind === 'error', from);
  assert.equal(shown.message, 'Operation cancelled.');
  assert.ok(await waitFor(() => !branchMade()), 'the new branch stayed');
  assert.equal(worktreeCount(git), 1);
  assert.equal(git('rev-list', '--count', 'main').trim(), '1');
});
