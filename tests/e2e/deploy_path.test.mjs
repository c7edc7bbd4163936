// The way from the review screen to a deployment through the real server with a scripted
// application service: the target health check, a fix and a re-check, deploying past the last
// finding, the Apex test and permission container screens, the deployment, the quick deploy,
// and a session export of the results.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { scriptFile, startScripted, temporaryWorkspace } from './support/server.mjs';

const bundle = { metadataType: 'ProductBundle', name: 'Bundle A' };
const apex = { metadataType: 'ApexClass', name: 'Billing' };
const field = { metadataType: 'CustomField', name: 'Account.Tier__c' };

const duplicate = {
  object: 'Product2', label: 'Bundle A (01t1)', bundles: ['Bundle A'], problem: 'duplicate external ID',
  fix: 'delete the newer record', recordIds: ['01t000000000001AAA'], refusalKey: 'k1', fixable: true,
  kind: 'DUPLICATE',
};
const missingCatalog = {
  object: 'ProductCatalog', label: 'Catalog', bundles: ['Bundle A'], problem: 'missing catalog',
  fix: 'no automatic fix', recordIds: [], fixable: false, kind: 'MISSING_CATALOG',
};

const script = {
  answers: [
    { op: 'loadOrgs', result: [
      { alias: 'src', username: 'a@src', orgId: '00D000000000001', kind: 'sandbox' },
      { alias: 'prod', username: 'a@prod', orgId: '00D000000000002' },
    ] },
    { op: 'listTypeComponents', result: [{ apiName: 'Account.Tier__c', label: 'Tier' }] },
    { op: 'compareRecordFields', result: 'present' },
    { op: 'compareComponents', result: { rows: [
      { ...bundle, change: 'UPDATE', deployable: true, scope: 'RECORDS' },
      { ...apex, change: 'UPDATE', deployable: true, scope: 'FULL' },
      { ...field, change: 'NO_CHANGE', deployable: true, scope: 'FULL' },
    ] } },
    { op: 'checkTargetHealth', times: 1, result: { findings: [duplicate, missingCatalog], dependents: 3 } },
    { op: 'checkTargetHealth', result: { findings: [missingCatalog], dependents: 1 } },
    { op: 'fixTargetHealth', result: { deleted: { Product2: 2 }, refusals: { k1: 'record is locked' } } },
    { op: 'listTestClasses', result: ['BillingTest', 'MyClassTest'] },
    { op: 'checkPermissionTransfer', result: [{ apiName: 'Sales', label: 'Sales', selectable: true }] },
    { op: 'deploy', result: {
      summary: '', sanitizedDetails: 'Deployed 3 components.', deployMode: 'VALIDATE_ONLY',
      quickDeployOffer: { validatedJobId: '0Af000000000001', targetAlias: 'prod' },
      rows: [{ name: 'Billing', metadataType: 'ApexClass', message: '', operation: 'UPDATE', status: 'SUCCEEDED' }],
      permissionResults: [],
    } },
    { op: 'quickDeploy', result: {
      summary: '', sanitizedDetails: 'Quick deployed.', deployMode: 'ALL_OR_NOTHING', quickDeploy: true,
      rows: [], permissionResults: [],
    } },
  ],
};

test('review, health check, fix, re-check, deploy past a finding, tests, containers, deploy, quick deploy', async (t) => {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const file = scriptFile(script);
  t.after(file.remove);
  const server = startScripted(file);
  t.after(() => server.finish());
  await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path });

  // The next settled screen of the kind after position `from`: no operation runs with it.
  const settled = async (kind, from) => (await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === kind && !n.params.state.activeOperation, from)).params.state;
  const mark = () => server.notifications.length;

  let from = mark();
  await server.request('workflow/loadOrgs', {});
  await settled('selecting', from);
  await server.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } });
  from = mark();
  await server.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'src' } });
  await server.notification((n) => n.method === 'workflow/stateChanged' && !n.params.state.activeOperation
    && n.params.state.kind === 'selecting' && n.params.state.components.length === 1, from);
  from = mark();
  const compared = await server.request('workflow/compare', { currentSelection: ['Account.Tier__c'] });
  assert.equal(typeof compared.operationId, 'number');
  const review = await settled('reviewing', from);
  const sessionId = review.sessionId;

  from = mark();
  const check = await server.request('workflow/deploy',
    { selected: [bundle, apex, field], flsMode: 'ADDITIVE', deployMode: 'BEST_EFFORT' });
  assert.equal(typeof check.operationId, 'number');
  let health = await settled('targetHealth', from);
  assert.equal(health.sessionId, sessionId);
  assert.deepEqual(health.findings.map((f) => [f.index, f.kind, f.label, f.fixable]),
    [[0, 'duplicate', 'Bundle A (01t1)', true], [1, 'missingCatalog', 'Catalog', false]]);
  assert.equal(health.dependents, 3);
  assert.equal(health.fixable, true);
  assert.deepEqual(health.fixRefusals, []);
  assert.equal(health.deployMode, 'BEST_EFFORT');

  // An unfixable finding cannot be fixed; the fix of the first one leads to a fresh screen.
  from = mark();
  assert.deepEqual(await server.request('workflow/confirmTargetHealth', { action: 'fix', findings: [1] }),
    { operationId: null });
  assert.deepEqual((await settled('targetHealth', from)).findings.length, 2); // shown again
  from = mark();
  const fix = await server.request('workflow/confirmTargetHealth', { action: 'fix', findings: [0] });
  assert.equal(typeof fix.operationId, 'number');
  health = await settled('targetHealth', from);
  assert.deepEqual(health.findings.map((f) => f.label), ['Catalog']);
  assert.deepEqual(health.fixRefusals, ['Bundle A (01t1): record is locked']);
  assert.equal(health.fixable, false);

  from = mark();
  await server.request('workflow/confirmTargetHealth', { action: 'recheck' });
  health = await settled('targetHealth', from);
  assert.deepEqual(health.fixRefusals, []);

  from = mark();
  await server.request('workflow/confirmTargetHealth', { action: 'deploy' });
  const tests = await settled('selectingTests', from);
  assert.deepEqual(tests.candidates.map((c) => c.name), ['BillingTest', 'MyClassTest']);
  assert.equal(tests.selectedCount, 3);

  // A confirmation naming another comparison changes nothing.
  assert.deepEqual(await server.request('workflow/confirmTests',
    { sessionId: sessionId + 1, tests: [], deployMode: 'VALIDATE_ONLY' }), { operationId: null });
  from = mark();
  const matched = await server.request('workflow/confirmTests',
    { sessionId, tests: ['myclasstest'], deployMode: 'VALIDATE_ONLY' });
  assert.equal(typeof matched.operationId, 'number');
  const containers = await settled('selectingFlsContainers', from);
  assert.deepEqual(containers.scenarioUnmatchedContainers, []);

  from = mark();
  const deployed = await server.request('workflow/confirmFlsContainers',
    { containers: [{ kind: 'PERMISSION_SET', apiName: 'Sales' }], deployMode: 'BEST_EFFORT' });
  assert.equal(typeof deployed.operationId, 'number');
  const deploying = (await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === 'deploying', from)).params.state;
  assert.equal(deploying.deployMode, 'BEST_EFFORT');
  assert.equal(deploying.flsMode, 'ADDITIVE');
  const results = await settled('results', from);
  assert.equal(results.summary.sanitizedDetails, 'Target health check: deployed without fixing 1 findings.\n'
    + 'Target fix: Product2: 2 deleted, 1 refused (Bundle A (01t1): record is locked).\n'
    + 'Deployed 3 components.');
  assert.equal(results.summary.quickDeployAvailable, true);

  const deployCall = file.calls().find((c) => c.op === 'deploy');
  assert.deepEqual(deployCall.args.tests, ['myclasstest']);
  assert.deepEqual(deployCall.args.containers, [{ kind: 'PERMISSION_SET', apiName: 'Sales' }]);
  assert.equal(deployCall.args.deployMode, 'BEST_EFFORT');
  assert.equal(deployCall.args.flsMode, 'ADDITIVE');

  // The results screen exports with its final deploy mode and the target health decision.
  const exported = join(workspace.path, 'scenario.json');
  assert.deepEqual(await server.request('workflow/exportSession', { path: exported }), { written: true });
  const scenario = JSON.parse(readFileSync(exported, 'utf8'));
  assert.equal(scenario.screen, 'RESULTS');
  assert.equal(scenario.deployModeIsFinal, true);
  assert.equal(scenario.deployMode, 'VALIDATE_ONLY');
  assert.equal(scenario.targetHealth, 'deployWithoutFixing');
  assert.deepEqual(scenario.apexTests, ['myclasstest']);

  from = mark();
  const quick = await server.request('workflow/quickDeploy', {});
  assert.equal(typeof quick.operationId, 'number');
  const quickDeploying = (await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === 'quickDeploying', from)).params.state;
  assert.equal(quickDeploying.targetAlias, 'prod');
  const quickResults = await settled('results', from);
  assert.equal(quickResults.summary.sanitizedDetails, 'Quick deployed.');
  assert.equal(quickResults.summary.quickDeployAvailable, false);
  assert.deepEqual(file.calls().find((c) => c.op === 'quickDeploy').args,
    { validatedJobId: '0Af000000000001', target: 'prod' });
});
