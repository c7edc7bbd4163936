// The selection and review screens walked through the real server with a scripted application
// service: load orgs, the remembered pair restored, the source's listing, a type switch, the
// compare checks, a comparison, the review, back to the selection, and the record-field check of
// the chosen pair, which runs on its own worker and once per pair of aliases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { privateHome, scriptFile, startScripted, temporaryWorkspace } from './support/server.mjs';

const ORGS = [
  { alias: 'dev', username: 'admin@dev.example', orgId: '00D000000000002AAA', kind: 'sandbox' },
  { alias: 'prod', username: 'admin@prod.example', orgId: '00D000000000001AAA' },
  { alias: 'uat', username: 'admin@uat.example', orgId: '00D000000000003AAA', kind: 'sandbox' },
];
const byAlias = Object.fromEntries(ORGS.map((o) => [o.alias, o]));
const orgEntry = ({ alias, username, orgId }) => ({ alias, username, orgId });
const endpoint = (alias) => (alias ? { ...orgEntry(byAlias[alias]), kind: 'org' } : null);

const OBJECTS = [{ apiName: 'Account', label: 'Account' }, { apiName: 'Invoice__c', label: 'Invoice' }];
const CLASSES = [{ apiName: 'InvoiceService', label: 'InvoiceService' },
  { apiName: 'InvoiceServiceTest', label: 'InvoiceServiceTest' }];

const key = (metadataType, name) => ({ metadataType, name });
const ROWS = [
  { ...key('ApexClass', 'InvoiceService'), change: 'UPDATE', deployable: true, scope: 'FULL',
    bodyChanged: true,
    attributeDifferences: [{ displayName: 'API Version', sourceValue: '65.0', targetValue: '64.0' }] },
  { ...key('CustomField', 'Invoice__c.Total__c'), change: 'ADD', deployable: true, scope: 'FULL',
    attributeDifferences: [{ displayName: 'Length', sourceValue: '18', targetValue: null }] },
  { ...key('CustomField', 'Invoice__c.Legacy__c'), change: 'UPDATE', deployable: false,
    scope: 'FULL', blockReason: 'Changing the type of a field is not supported.' },
];

// The rows as the review screen must show them, member by member.
const DIFFERENCES = [
  { ...key('ApexClass', 'InvoiceService'), change: 'UPDATE', deployable: true, blockReason: null,
    canDeployMetadata: true, canDeploy: true, canSyncPermissions: true, metadataDeploy: 'FULL',
    summary: 'API Version: 65.0 -> 64.0; Body',
    attributeDifferences: [{ displayName: 'API Version', sourceValue: '65.0', targetValue: '64.0' }],
    dependencies: [key('CustomField', 'Invoice__c.Total__c')], cascadeSelects: [],
    opensTestScreen: true, edited: false, editable: true, bodyChanged: true,
    unresolvedDependencies: [] },
  { ...key('CustomField', 'Invoice__c.Total__c'), change: 'ADD', deployable: true, blockReason: null,
    canDeployMetadata: true, canDeploy: true, canSyncPermissions: true, metadataDeploy: 'FULL',
    summary: 'Missing in target',
    attributeDifferences: [{ displayName: 'Length', sourceValue: '18', targetValue: null }],
    dependencies: [], cascadeSelects: [], opensTestScreen: false, edited: false, editable: true,
    bodyChanged: false, unresolvedDependencies: [] },
  { ...key('CustomField', 'Invoice__c.Legacy__c'), change: 'UPDATE', deployable: false,
    // A row that cannot deploy has no permission subject and no editable document.
    blockReason: 'Changing the type of a field is not supported.', canDeployMetadata: false,
    canDeploy: false, canSyncPermissions: false, metadataDeploy: 'FULL',
    summary: 'Changing the type of a field is not supported.', attributeDifferences: [],
    dependencies: [], cascadeSelects: [], opensTestScreen: false, edited: false, editable: false,
    bodyChanged: false, unresolvedDependencies: [] },
];

function answers({ objects = OBJECTS } = {}) {
  return {
    answers: [
      { op: 'loadOrgs', result: ORGS },
      { op: 'listTypeComponents', when: { side: 'dev', type: 'CustomField' }, result: objects },
      { op: 'listTypeComponents', when: { side: 'dev', type: 'ApexClass' }, result: CLASSES },
      { op: 'compareRecordFields', when: { source: 'dev', target: 'prod' }, result: 'present' },
      { op: 'compareRecordFields', when: { source: 'dev', target: 'uat' }, result: 'missing' },
      { op: 'compareComponents', when: { source: 'dev', target: 'prod' },
        result: { rows: ROWS, dependencyWarnings: ['InvoiceService refers to Invoice__c.Missing__c, which was not found.'],
          dependencies: [{ from: key('ApexClass', 'InvoiceService'), to: [key('CustomField', 'Invoice__c.Total__c')] }] } },
    ],
  };
}

function selecting({ source = null, target = null, currentType = 'CustomField', components = [],
  manifest = {}, errorMessage = null, externalKeys = null } = {}) {
  return {
    kind: 'selecting', orgs: ORGS.map(orgEntry), source: endpoint(source), target: endpoint(target),
    currentType, components, manifest, errorMessage, importSummary: null, orgPreparation: null,
    externalKeys,
  };
}

function reviewing(errorMessage = null) {
  return {
    kind: 'reviewing', sessionId: 1, sourceAlias: 'dev', targetAlias: 'prod', target: endpoint('prod'),
    differences: DIFFERENCES, errorMessage,
    dependencyWarnings: ['InvoiceService refers to Invoice__c.Missing__c, which was not found.'],
    scenarioPreselection: null, targetAllowsBestEffort: true, selectionRequiresBestEffort: false,
  };
}

// The picker members are the same catalogue on every selection screen; they are checked once
// against the first screen and then left out of the comparisons.
let catalogue;
function withoutCatalogue(state) {
  if (!('metadataTypes' in state)) return state;
  const { metadataTypes, metadataCategories, ...rest } = state;
  const members = Object.keys(state);
  assert.deepEqual(members.slice(members.indexOf('metadataTypes'), members.indexOf('metadataTypes') + 3),
    ['metadataTypes', 'metadataCategories', 'currentType']);
  if (!catalogue) {
    catalogue = { metadataTypes, metadataCategories };
    assert.equal(metadataTypes.length, 195);
    assert.deepEqual(metadataTypes[0], { id: 'CustomField', label: 'Objects & Custom Fields', category: 'Core' });
    assert.deepEqual(metadataCategories[0], { id: 'Core', label: 'Core', records: false });
  }
  assert.deepEqual({ metadataTypes, metadataCategories }, catalogue);
  return rest;
}

// Exact screens: the same members with the same values in the same order.
function assertScreen(actual, expected) {
  const shown = withoutCatalogue(actual);
  assert.deepEqual(shown, expected);
  assert.equal(JSON.stringify(shown), JSON.stringify(expected));
}

const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);

test('the selection and review screens, walked from the org list to the review and back', async (t) => {
  const script = scriptFile(answers());
  const home = privateHome();
  const workspace = temporaryWorkspace();
  t.after(() => { script.remove(); home.remove(); workspace.remove(); });
  // Remembered by an earlier run; written with spaces so that a rewrite would show.
  const remembered = '{"v": 1, "source": {"kind": "org", "alias": "dev"}, "target": {"kind": "org", "alias": "prod"}}\n';
  const rememberedPath = join(home.dataFolder, 'last-endpoints.json');
  mkdirSync(home.dataFolder, { recursive: true, mode: 0o700 });
  writeFileSync(rememberedPath, remembered);

  const client = startScripted(script, { env: home.env });
  // A failed step must not leave the server waiting for more input.
  t.after(() => client.child.kill());
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path, capabilities: { progress: true } });
  const calls = (op) => script.calls().filter((c) => c.op === op);

  // Load orgs: the org list, then the remembered pair restored and the source's listing.
  assert.deepEqual(await client.request('workflow/loadOrgs'), { operationId: 1 });
  const restored = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.components.length > 0 && s.externalKeys === 'present'));
  const states = client.states(0, restored.index + 1);
  assertScreen(states[0], { kind: 'loadingOrgs', activeOperation: { operationId: 1, kind: 'loadOrgs' } });
  const listed = states.findIndex((s) => s.kind === 'selecting');
  assertScreen(states[listed], selecting());
  const loading = states.findIndex((s) => s.kind === 'loadingComponents');
  assert.ok(loading > listed);
  assertScreen(states[loading], { kind: 'loadingComponents', orgs: ORGS.map(orgEntry), source: endpoint('dev'),
    target: endpoint('prod'), activeOperation: { operationId: 2, kind: 'loadComponents' } });
  const afterListing = selecting({ source: 'dev', target: 'prod', components: OBJECTS, externalKeys: 'present' });
  assertScreen((await client.request('workflow/getState')).state, afterListing);
  assert.deepEqual(calls('listTypeComponents').map((c) => c.args), [{ side: 'dev', type: 'CustomField' }]);
  assert.deepEqual(calls('compareRecordFields').map((c) => c.args), [{ source: 'dev', target: 'prod' }]);
  // What was restored is not saved back.
  assert.equal(readFileSync(rememberedPath, 'utf8'), remembered);

  // The compare checks answer on the selection screen without an operation.
  let mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/compare', { currentSelection: [] }), { operationId: null });
  let shown = await client.notification(stateWhere((s) => s.errorMessage === 'Select at least one component.'), mark);
  assertScreen(shown.params.state, { ...afterListing, errorMessage: 'Select at least one component.' });
  // Aliases match byte for byte: another letter case names no org.
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'Dev' } }), { operationId: null });
  shown = await client.notification(stateWhere((s) => s.errorMessage === 'Select a source org or git repository.'), mark);
  assertScreen(shown.params.state, { ...afterListing, errorMessage: 'Select a source org or git repository.' });
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'nope' } }), { operationId: null });
  shown = await client.notification(stateWhere((s) => s.errorMessage === 'Select a target org or git repository.'), mark);
  assertScreen(shown.params.state, { ...afterListing, errorMessage: 'Select a target org or git repository.' });

  // Type switch: the ticked objects are kept (with the objects themselves) and Apex classes load.
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: ['Invoice__c'] }), { operationId: 3 });
  shown = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.currentType === 'ApexClass'), mark);
  const picked = { CustomField: ['Invoice__c'], CustomObject: ['Invoice__c'] };
  assertScreen(shown.params.state, selecting({ source: 'dev', target: 'prod', currentType: 'ApexClass',
    components: CLASSES, manifest: picked, externalKeys: 'present' }));
  assert.ok(client.states(mark).some((s) => s.kind === 'loadingComponents' && s.activeOperation.operationId === 3));
  // Back to a type whose list is loaded: nothing is listed again.
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectMetadataType', { metadataType: 'CustomField', currentSelection: ['InvoiceService'] }), { operationId: null });
  shown = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.currentType === 'CustomField'), mark);
  const pickedAll = { ...picked, ApexClass: ['InvoiceService'] };
  assertScreen(shown.params.state, selecting({ source: 'dev', target: 'prod', components: OBJECTS,
    manifest: pickedAll, externalKeys: 'present' }));
  assert.deepEqual(calls('listTypeComponents').map((c) => c.args.type), ['CustomField', 'ApexClass']);

  // Compare: the comparing screen with everything picked, then the review of the session's rows.
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/compare', { currentSelection: ['Invoice__c'], layoutMode: 'elements' }), { operationId: 4 });
  const review = await client.notification(stateWhere((s) => s.kind === 'reviewing'), mark);
  const comparing = client.states(mark).find((s) => s.kind === 'comparing');
  assertScreen(comparing, { kind: 'comparing', source: endpoint('dev'), target: endpoint('prod'),
    manifest: pickedAll, activeOperation: { operationId: 4, kind: 'compare' } });
  assertScreen(review.params.state, reviewing());
  assert.deepEqual(calls('compareComponents').map((c) => c.args), [{ source: 'dev', target: 'prod',
    selection: pickedAll, layoutMode: 'ELEMENTS', allowBestEffortOnProduction: false, retryUnexpectedErrorsAlone: false }]);

  // On the review a refused source keeps the rows and shows the message; a target is not taken.
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'nope' } }), { operationId: null });
  shown = await client.notification(stateWhere((s) => s.kind === 'reviewing' && s.errorMessage !== null), mark);
  assertScreen(shown.params.state, reviewing('Select a source org or git repository.'));
  assert.deepEqual(await client.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'uat' } }), { operationId: null });
  assertScreen((await client.request('workflow/getState')).state, reviewing('Select a source org or git repository.'));

  // Back: the returning screen at once, the comparison's workspace removed, then the selection.
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/back'), { operationId: 5 });
  const back = await client.notification(stateWhere((s) => s.kind === 'selecting'), mark);
  assert.deepEqual(calls('removeWorkspace').map((c) => c.args), [{ session: 1 }]);
  const returning = client.states(mark).find((s) => s.kind === 'returningToSelection');
  assertScreen(returning, { kind: 'returningToSelection', orgs: ORGS.map(orgEntry), source: endpoint('dev'),
    target: endpoint('prod'), currentType: 'CustomField', components: OBJECTS, manifest: pickedAll,
    activeOperation: { operationId: 5, kind: 'back' } });
  assertScreen(back.params.state, selecting({ source: 'dev', target: 'prod', components: OBJECTS,
    manifest: pickedAll, externalKeys: 'present' }));

  // The same pair again, and a reload of the org list, run no second record-field check. The
  // reload lists the source again; an object gone from it leaves the selection of both object
  // types, and the Apex class stays.
  assert.deepEqual(await client.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } }), { operationId: null });
  script.write(answers({ objects: [OBJECTS[0]] }));
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/loadOrgs'), { operationId: 6 });
  const reloaded = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.components.length === 1), mark);
  assertScreen(reloaded.params.state, selecting({ source: 'dev', target: 'prod', components: [OBJECTS[0]],
    manifest: { ApexClass: ['InvoiceService'] }, externalKeys: 'present' }));
  assert.equal(calls('compareRecordFields').length, 1);

  // Another target: a new check, whose answer replaces the status.
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'uat' } }), { operationId: null });
  shown = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.externalKeys === 'missing'), mark);
  assertScreen(shown.params.state, selecting({ source: 'dev', target: 'uat', components: [OBJECTS[0]],
    manifest: { ApexClass: ['InvoiceService'] }, externalKeys: 'missing' }));
  const checks = calls('compareRecordFields');
  assert.deepEqual(checks.map((c) => c.args), [{ source: 'dev', target: 'prod' }, { source: 'dev', target: 'uat' }]);
  // Both checks ran on one worker, which is not the one that runs operation bodies.
  assert.equal(checks[0].thread, checks[1].thread);
  assert.ok(!calls('loadOrgs').some((c) => c.thread === checks[0].thread));
  assert.ok(!calls('listTypeComponents').some((c) => c.thread === checks[0].thread));
  assert.equal(readFileSync(rememberedPath, 'utf8'),
    '{"v":1,"source":{"kind":"org","alias":"dev"},"target":{"kind":"org","alias":"uat"}}\n');

  assert.deepEqual(await client.request('shutdown'), {});
  const exit = await client.finish();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');
});

// Starts the scripted server with the given answers, loads the orgs and chooses dev as source.
async function devChosen(t, script) {
  const home = privateHome();
  const workspace = temporaryWorkspace();
  t.after(() => { script.remove(); home.remove(); workspace.remove(); });
  const client = startScripted(script, { env: home.env });
  t.after(() => client.child.kill());
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path, capabilities: { progress: true } });
  await client.request('workflow/loadOrgs');
  await client.notification(stateWhere((s) => s.kind === 'selecting'));
  const mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'dev' } }), { operationId: 2 });
  await client.notification(stateWhere((s) => s.kind === 'selecting' && s.components.length > 0), mark);
  return client;
}

test('a new target while the record-field check of the old pair runs cancels it, and only the new answer is shown', async (t) => {
  const script = scriptFile(answers());
  const { answers: list } = answers();
  // The check of dev and prod never answers by itself: only its cancellation ends it.
  list.find((a) => a.op === 'compareRecordFields' && a.when.target === 'prod').hold = join(script.dir, 'never');
  script.write({ answers: list });
  const client = await devChosen(t, script);
  const externalKeys = (from) => client.states(from).filter((s) => s.kind === 'selecting').map((s) => s.externalKeys);

  let mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } }), { operationId: null });
  await client.notification(stateWhere((s) => s.kind === 'selecting' && s.externalKeys === 'checking'), mark);
  mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'uat' } }), { operationId: null });
  const answered = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.externalKeys === 'missing'), mark);
  assert.deepEqual(answered.params.state.target, endpoint('uat'));
  // The new target may first show with the old check's status and then with its own; both say
  // checking, and the cancelled check's answer never shows.
  const shownKeys = () => [...new Set(externalKeys(mark))];
  assert.deepEqual(shownKeys(), ['checking', 'missing']);
  assert.ok(client.states(mark).every((s) => s.kind !== 'selecting' || s.target.alias === 'uat'));
  // The one secondary worker ran the cancelled check before the new one.
  assert.deepEqual(script.calls().filter((c) => c.op === 'compareRecordFields').map((c) => c.args.target), ['prod', 'uat']);

  assert.deepEqual(await client.request('shutdown'), {});
  const exit = await client.finish();
  assert.equal(exit.code, 0);
  assert.deepEqual(shownKeys(), ['checking', 'missing']);
  assert.equal(externalKeys(mark).at(-1), 'missing');
});

test('a second compare while the first runs supersedes it: only the second comparison is reviewed', async (t) => {
  const script = scriptFile(answers());
  const { answers: list } = answers();
  const compare = list.find((a) => a.op === 'compareComponents');
  // The first comparison (whole layouts) waits until it is cancelled; the second answers at once.
  list.splice(list.indexOf(compare), 0,
    { ...compare, when: { ...compare.when, layoutMode: 'WHOLE' }, hold: join(script.dir, 'never') });
  script.write({ answers: list });
  const client = await devChosen(t, script);
  assert.deepEqual(await client.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } }), { operationId: null });

  const mark = client.notifications.length;
  assert.deepEqual(await client.request('workflow/compare', { currentSelection: ['Invoice__c'] }), { operationId: 3 });
  assert.deepEqual(await client.request('workflow/compare', { currentSelection: ['Invoice__c'], layoutMode: 'elements' }), { operationId: 4 });
  const review = await client.notification(stateWhere((s) => s.kind === 'reviewing'), mark);
  // The superseded comparison made no session: the review is of the first session made.
  assertScreen(review.params.state, reviewing());
  const compares = script.calls().filter((c) => c.op === 'compareComponents');
  assert.deepEqual(compares.map((c) => c.args.layoutMode), ['WHOLE', 'ELEMENTS']);

  assert.deepEqual(await client.request('shutdown'), {});
  const exit = await client.finish();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');
  // No other review screen, and no error screen, was ever shown.
  const later = client.states(mark).filter((s) => s.kind === 'reviewing' || s.kind === 'error');
  assert.equal(later.length, 1);
});
