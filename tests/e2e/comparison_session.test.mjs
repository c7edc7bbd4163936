// A comparison session made by the application's own session creation, served by the scripted
// server: the review screen shows the rows with their summaries, cascade selections, warnings
// and deploy flags as computed from the rows; body edits are written into the session's edits
// folder and refused with their exact texts; Best Effort into a production org is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { scriptFile, startScripted, temporaryWorkspace } from './support/server.mjs';

const key = (metadataType, name) => ({ metadataType, name });
const bundleText = (models) => '<ProductBundle xmlns="urn:tarnwick:revenue-cloud:product-bundle"><taggedBy>'
  + models.map((m) => `<model>${m}</model>`).join('') + '</taggedBy></ProductBundle>';
const modelText = (status) => '<ConstraintModel xmlns="urn:tarnwick:revenue-cloud:constraint-model">'
  + `<versions><version name="V1" status="${status}"/></versions></ConstraintModel>`;
const warnings = Array.from({ length: 52 }, (_, i) => `Could not follow reference ${i}.`);

function script(workspace) {
  return {
    answers: [
      { op: 'loadOrgs', result: [
        { alias: 'dev', username: 'admin@dev', orgId: '00D000000000002AAA', kind: 'sandbox' },
        { alias: 'prod', username: 'admin@prod', orgId: '00D000000000001AAA' },
      ] },
      { op: 'listTypeComponents', result: [{ apiName: 'Invoice__c', label: 'Invoice' }] },
      { op: 'compareRecordFields', result: 'present' },
      { op: 'compareComponents', result: {
        workspace, targetIsProduction: true, dependencyWarnings: [...warnings, warnings[0]],
        rows: [
          { ...key('CustomObject', 'Invoice__c'), change: 'ADD', deployable: true, scope: 'FULL',
            text: '<CustomObject/>' },
          { ...key('CustomField', 'Invoice__c.Total__c'), change: 'ADD', deployable: true, scope: 'FULL',
            text: '<CustomField/>' },
          { ...key('ApexClass', 'Svc'), change: 'UPDATE', deployable: true, scope: 'FULL', bodyChanged: true,
            text: '<ApexClass/>', code: 'class Svc {}' },
          { ...key('ProductBundle', 'Gold'), change: 'UPDATE', deployable: true, scope: 'RECORDS',
            text: bundleText(['Live', 'Draft']), definitionChanged: true },
          { ...key('ConstraintModel', 'Live'), change: 'ADD', deployable: true, scope: 'RECORDS',
            text: modelText('Active'), requiredBy: 'Gold' },
          { ...key('ConstraintModel', 'Draft'), change: 'ADD', deployable: true, scope: 'RECORDS',
            text: modelText('Draft'), requiredBy: 'Gold' },
        ] } },
    ],
  };
}

test('a session made by the session creation: review, edits and the deploy mode refusal', async (t) => {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const comparisonFolder = join(workspace.path, 'comparison');
  const file = scriptFile(script(comparisonFolder));
  t.after(file.remove);
  const server = startScripted(file);
  t.after(() => server.finish());
  await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path });
  const settled = async (kind, from) => (await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === kind && !n.params.state.activeOperation, from)).params.state;
  const mark = () => server.notifications.length;

  let from = mark();
  await server.request('workflow/loadOrgs', {});
  await settled('selecting', from);
  await server.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } });
  from = mark();
  await server.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'dev' } });
  await server.notification((n) => n.method === 'workflow/stateChanged' && !n.params.state.activeOperation
    && n.params.state.kind === 'selecting' && n.params.state.components.length === 1, from);
  from = mark();
  await server.request('workflow/compare', { currentSelection: ['Invoice__c'] });
  const review = await settled('reviewing', from);

  const row = (name) => review.differences.find((d) => d.name === name);
  assert.deepEqual(review.differences.map((d) => [d.name, d.summary, d.canDeploy, d.canDeployMetadata]), [
    ['Invoice__c', 'Missing in target', true, true],
    ['Invoice__c.Total__c', 'Missing in target', true, true],
    ['Svc', 'Body', true, true],
    ['Gold', 'Definition changed', true, false],
    ['Live', 'Required by Gold', true, false],
    ['Draft', 'Required by Gold; not auto-checked: no active version in the source', true, false],
  ]);
  assert.deepEqual(row('Invoice__c').cascadeSelects, [key('CustomField', 'Invoice__c.Total__c')]);
  assert.deepEqual(row('Gold').cascadeSelects, [key('ConstraintModel', 'Live')]);
  assert.deepEqual(row('Draft').cascadeSelects, []);
  assert.equal(review.dependencyWarnings.length, 50);
  assert.deepEqual(review.dependencyWarnings.slice(0, 49), warnings.slice(0, 49));
  assert.equal(review.dependencyWarnings[49], '3 more dependency warnings were not shown.');
  assert.equal(review.targetAllowsBestEffort, false);
  assert.equal(review.selectionRequiresBestEffort, true);

  // Edits land in the session's edits folder, byte for byte; the row's own text withdraws one.
  const sessionId = review.sessionId;
  const edit = (name, metadataType, body) => server.request('workflow/setComponentBody',
    { sessionId, metadataType, name, body });
  assert.deepEqual(await edit('Svc', 'ApexClass', 'class Svc { edited }\r\n'), { edited: true });
  const editFile = join(comparisonFolder, 'edits', 'classes', 'Svc.cls');
  assert.equal(readFileSync(editFile, 'utf8'), 'class Svc { edited }\r\n');
  assert.deepEqual(await edit('Svc', 'ApexClass', 'class Svc {}'), { edited: false });
  assert.equal(existsSync(editFile), false);
  assert.deepEqual(await edit('Invoice__c.Total__c', 'CustomField', '<CustomField>x</CustomField>'), { edited: true });
  assert.equal(readFileSync(join(comparisonFolder, 'edits', 'objects', 'Invoice__c', 'fields', 'Total__c.field-meta.xml'), 'utf8'),
    '<CustomField>x</CustomField>');
  const refusals = [
    [['Nothing', 'ApexClass', 'x'], 'The requested component is not part of the active comparison.'],
    [['Gold', 'ProductBundle', 'x'], 'This row is not deployable, so its document cannot be edited.'],
    [['Svc', 'ApexClass', 'x'.repeat(1000001)], 'The edited document is longer than 1000000 characters.'],
    [['Invoice__c.Total__c', 'CustomField', '<!DOCTYPE CustomField><CustomField>y</CustomField>'],
      'The edited document is not a well-formed metadata document of this component: '
      + 'it holds a document type declaration.'],
  ];
  for (const [args, message] of refusals) {
    await assert.rejects(edit(...args), (error) => error.message === message, message);
  }
  // A refused document leaves the stored edit as it was.
  assert.equal(readFileSync(join(comparisonFolder, 'edits', 'objects', 'Invoice__c', 'fields', 'Total__c.field-meta.xml'), 'utf8'),
    '<CustomField>x</CustomField>');

  // Best Effort into a production org is refused on the review screen; records refuse the rest.
  from = mark();
  assert.deepEqual(await server.request('workflow/deploy',
    { selected: [key('CustomObject', 'Invoice__c')], flsMode: 'NONE', deployMode: 'BEST_EFFORT' }),
  { operationId: null });
  const refused = await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === 'reviewing' && n.params.state.errorMessage !== null, from);
  assert.equal(refused.params.state.errorMessage,
    'Best effort is not available against a production org. Use Validate or Deploy instead.');
  assert.deepEqual(refused.params.state.differences.find((d) => d.name === 'Invoice__c.Total__c').edited, true);
  from = mark();
  assert.deepEqual(await server.request('workflow/deploy',
    { selected: [key('ConstraintModel', 'Live')], flsMode: 'NONE', deployMode: 'VALIDATE_ONLY' }),
  { operationId: null });
  const records = await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === 'reviewing' && n.params.state.errorMessage !== null, from);
  assert.equal(records.params.state.errorMessage, 'Records cannot roll back and deploy in Best Effort only.');

  // A new comparison closes the session and removes its workspace.
  from = mark();
  await server.request('workflow/newComparison', {});
  await settled('selecting', from);
  for (let i = 0; i < 100 && existsSync(comparisonFolder); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(existsSync(comparisonFolder), false);
  assert.ok(file.calls().some((c) => c.op === 'removeWorkspace' && c.args.session === sessionId));
});
