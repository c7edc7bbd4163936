// A product bundle and its constraint model deployed as records through the real server, with
// the fake `sf` answering the survey, the REST collection writes, the model text and the active
// version in the real CLI's shapes: the first deploy writes what the target lacks or holds
// differently, a rerun over the result writes nothing, a refused parent keeps its child from
// being sent, a record the target holds under a name the folding does not claim, or twice, is
// never written, and an HTTP 400 answer fails the records or the model it carried.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { SOQL, compareBundle, orgRecords, records, scenario, startServer, success } from './support/revenue_cloud_orgs.mjs';

const SRC = 'admin@src.example';
const TGT = 'admin@tgt.example';
const target = orgRecords('T', 1899);
const REST = (path) => `/services/data/v67.0/${path}`;
const COMPOSITE = REST('composite/sobjects');
const MIDDLE = ' \u00b7 ';

// The survey's record queries, by the part that tells them apart.
const SURVEY = {
  classifications: 'FROM ProductClassification WHERE Code IN (',
  products: 'SELECT Id, Description, Family, Name FROM Product2 WHERE Name IN (',
  groups: 'FROM ProductComponentGroup WHERE ParentProduct.Name IN (',
  components: 'FROM ProductRelatedComponent WHERE ParentProduct.Name IN (',
  entries: 'FROM PricebookEntry WHERE Product2.Name IN (',
};
const relation = (object, fields) => ({ attributes: { type: object }, ...fields });
const row = (object, fields) => ({ attributes: { type: object, url: REST(`sobjects/${object}/${fields.Id}`) }, ...fields });
const query = (who, text, rows, extra = {}) => ({ args_prefix: ['data', 'query'], args_containing: [text],
  args_include: ['--target-org', who], json: records(rows), ...extra });

// What the source org holds of the bundle, keyed as the survey reads it back.
function sourceRows() {
  const id = (prefix, n) => `${prefix}S00000000000${n}AAA`.slice(0, 18);
  return {
    classifications: [row('ProductClassification', { Id: id('11B', 1), Code: 'HW', Name: 'Hardware' }),
      row('ProductClassification', { Id: id('11B', 2), Code: 'MEM', Name: 'Memory' })],
    products: [row('Product2', { Id: id('01t', 1), Name: 'Laptop Pro', Description: 'Laptop with\r\nmemory\tand dock', Family: 'Hardware' }),
      row('Product2', { Id: id('01t', 2), Name: 'RAM 16GB', Description: null, Family: 'Memory' })],
    groups: [row('ProductComponentGroup', { Id: id('0yG', 1), Name: 'Core', Sequence: 1,
      ParentProduct: relation('Product2', { Name: 'Laptop Pro' }) })],
    components: [row('ProductRelatedComponent', { Id: id('0dS', 1), Quantity: 2, ParentProduct: relation('Product2', { Name: 'Laptop Pro' }),
      ChildProduct: relation('Product2', { Name: 'RAM 16GB' }), ChildProductClassification: null,
      ProductComponentGroup: relation('ProductComponentGroup', { Name: 'Core' }) })],
    entries: [row('PricebookEntry', { Id: id('01u', 1), IsActive: true, UnitPrice: 1999,
      Product2: relation('Product2', { Name: 'Laptop Pro' }), Pricebook2: relation('Pricebook2', { Name: 'Standard Price Book' }),
      ProductSellingModel: null })],
  };
}

// The Ids the target gives the records the first deploy creates, in the order they are sent.
const CREATED = { HW: '11BT00000000000NEW', MEM: '11BT00000000001NEW', RAM: '01tT00000000002NEW', Core: '0yGT00000000003NEW',
  component: '0dST00000000004NEW', entry: '01uT00000000005NEW' };
const LAPTOP = target.ids.bundle;

// What the target holds: before the first deploy only Laptop Pro (named `laptopName` there), with
// another description; after it, everything the deploy wrote.
function targetRows(after, laptopName = 'Laptop Pro') {
  const laptop = row('Product2', { Id: LAPTOP, Name: after ? 'Laptop Pro' : laptopName, Family: 'Hardware',
    Description: after ? 'Laptop with\r\nmemory\tand dock' : 'Old laptop' });
  if (!after) return { classifications: [], products: [laptop], groups: [], components: [], entries: [] };
  const laptopRef = relation('Product2', { Name: 'Laptop Pro' });
  return {
    classifications: [row('ProductClassification', { Id: CREATED.HW, Code: 'HW', Name: 'Hardware' }),
      row('ProductClassification', { Id: CREATED.MEM, Code: 'MEM', Name: 'Memory' })],
    products: [laptop, row('Product2', { Id: CREATED.RAM, Name: 'RAM 16GB', Description: null, Family: 'Memory' })],
    groups: [row('ProductComponentGroup', { Id: CREATED.Core, Name: 'Core', Sequence: 1, ParentProduct: laptopRef, ParentProductId: LAPTOP })],
    components: [row('ProductRelatedComponent', { Id: CREATED.component, Quantity: 2, ParentProduct: laptopRef, ParentProductId: LAPTOP,
      ChildProduct: relation('Product2', { Name: 'RAM 16GB' }), ChildProductClassification: null,
      ProductComponentGroup: relation('ProductComponentGroup', { Name: 'Core' }) })],
    entries: [row('PricebookEntry', { Id: CREATED.entry, IsActive: true, UnitPrice: 1999, Product2: laptopRef,
      Pricebook2: relation('Pricebook2', { Name: 'Standard Price Book' }), ProductSellingModel: null })],
  };
}

const rest = (statusCode, body) => ({ status: 0, result: { statusCode, headers: { 'content-type': 'application/json;charset=UTF-8' }, body }, warnings: [] });
const restFailure = (body) => ({ status: 1, result: { statusCode: 400, headers: { 'content-type': 'application/json;charset=UTF-8' }, body }, warnings: [] });
const created = (id) => rest(200, [{ id, success: true, errors: [] }]);
const write = (method, extra = {}) => ({ args_prefix: ['api', 'request', 'rest', COMPOSITE, '--method', method], args_include: [TGT], ...extra });

const VERSION_QUERY = "SELECT Id, ApiName, IsActive FROM ExpressionSetVersion WHERE ExpressionSet.ApiName = 'LaptopRules'";
const TAGS_QUERY = 'SELECT ReferenceObjectId, ConstraintModelTag, ConstraintModelTagType FROM ExpressionSetConstraintObj';
const CML_PATH = REST(`sobjects/ExpressionSetDefinitionVersion/${target.ids.version}/ConstraintModel`);
const OLD_CML = 'type LaptopPro;\n';
const versions = (activeV1) => [
  { attributes: { type: 'ExpressionSetVersion' }, Id: '9QVT00000000000001', ApiName: 'LaptopRules_V0', IsActive: !activeV1 },
  { attributes: { type: 'ExpressionSetVersion' }, Id: '9QVT00000000000002', ApiName: 'LaptopRules_V1', IsActive: activeV1 }];

// The rules of the record work; `first` answers the first deploy (a health check and a transfer
// survey each), later calls see the target as the first deploy left it.
function recordRules({ posts, patches = [created(LAPTOP)], activation, classifications, laptopName } = {}) {
  const rules = [];
  const source = sourceRows();
  if (classifications) source.classifications = classifications;
  for (const [name, text] of Object.entries(SURVEY)) {
    rules.push(query(SRC, text, source[name]));
    rules.push(query(TGT, text, targetRows(false, laptopName)[name], { times: 2 }));
    rules.push(query(TGT, text, targetRows(true)[name]));
  }
  rules.push(query(TGT, 'SELECT Id, Name FROM ProductRelationshipType', [{ attributes: { type: 'ProductRelationshipType' },
    Id: '0yoT00000000000001', Name: 'Bundle to Bundle Component Relationship' }]));
  rules.push(query(TGT, 'SELECT Id, Name, IsStandard FROM Pricebook2', [{ attributes: { type: 'Pricebook2' },
    Id: '01sT00000000000001', Name: 'Standard Price Book', IsStandard: true }]));
  rules.push(query(TGT, 'FROM ExpressionSet WHERE ApiName = ', [{ attributes: { type: 'ExpressionSet' }, Id: target.ids.model }]));
  rules.push(query(TGT, "SELECT Id, Name FROM Product2 WHERE Name IN ('RAM 16GB')", [{ attributes: { type: 'Product2' }, Id: CREATED.RAM, Name: 'RAM 16GB' }]));
  rules.push(query(TGT, TAGS_QUERY, [], { times: 1 }));
  rules.push(query(TGT, TAGS_QUERY, [{ attributes: { type: 'ExpressionSetConstraintObj' }, ReferenceObjectId: CREATED.RAM,
    ConstraintModelTag: 'RAM16', ConstraintModelTagType: 'Product' }]));
  rules.push(query(TGT, VERSION_QUERY, versions(false), { times: 1 }));
  rules.push(query(TGT, VERSION_QUERY, versions(true)));
  // Both comparisons and the first deploy read the target's old model text.
  rules.push({ args: ['api', 'request', 'rest', CML_PATH, '--method', 'GET', '--target-org', TGT, '--include'], times: 3,
    json: { ...rest(200, OLD_CML), result: { statusCode: 200, headers: { 'content-type': 'application/octet-stream' }, body: OLD_CML } } });
  // Each POST answers with the next of `posts` (a rule's answer part), then as a success.
  for (const post of posts ?? Object.values(CREATED).map((id) => ({ json: created(id) }))) {
    rules.push(write('POST', { times: 1, ...post }));
  }
  rules.push(write('POST', { args_containing: [], json: created('0mET00000000000001') }));
  for (const patch of patches) rules.push(write('PATCH', { times: 1, json: patch }));
  rules.push(write('PATCH', { json: created(LAPTOP) }));
  rules.push({ args_prefix: ['api', 'request', 'rest', REST(`sobjects/ExpressionSetDefinitionVersion/${target.ids.version}`), '--method', 'PATCH'],
    json: rest(204, '') });
  rules.push({ args_prefix: ['api', 'request', 'rest'], args_containing: ['sobjects/ExpressionSetVersion/'],
    ...(activation ?? { json: rest(204, '') }) });
  rules.push({ args_prefix: ['project', 'deploy', 'start'], json: success(deployResult()) });
  return rules;
}

function deployResult() {
  const empty = [];
  return { checkOnly: false, completedDate: '2026-12-12T10:00:05.000Z', createdBy: '005000000000001AAA', createdByName: 'Fake User',
    createdDate: '2026-12-12T10:00:00.000Z',
    details: { componentFailures: empty, componentSuccesses: [{ changed: true, componentType: 'ExpressionSetDefinition', created: false,
      createdDate: '2026-12-12T10:00:04.000Z', deleted: false, fileName: 'expressionSetDefinition/LaptopRules.expressionSetDefinition-meta.xml',
      fullName: 'LaptopRules', id: '9QLT00000000000001', problemType: null, success: true }],
    runTestResult: { codeCoverage: empty, codeCoverageWarnings: empty, failures: empty, flowCoverage: empty, flowCoverageWarnings: empty,
      numFailures: 0, numTestsRun: 0, successes: empty, totalTime: 0 } },
    done: true, id: '0Af5g00000ABCDEFGH', ignoreWarnings: false, lastModifiedDate: '2026-12-12T10:00:05.000Z', numberComponentErrors: 0,
    numberComponentsDeployed: 1, numberComponentsTotal: 1, numberTestErrors: 0, numberTestsCompleted: 0, numberTestsTotal: 0,
    rollbackOnError: false, runTestsEnabled: false, startDate: '2026-12-12T10:00:01.000Z', status: 'Succeeded', success: true,
    files: [], zipSize: 811, zipFileCount: 4 };
}

const SELECTED = [{ metadataType: 'ConstraintModel', name: 'LaptopRules' }, { metadataType: 'ProductBundle', name: 'Laptop Pro' }];
const stateChanged = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);

// Deploys both rows Best Effort from the review screen; resolves with the results (or error)
// screen and the states passed on the way.
async function deployBoth(client) {
  let mark = client.notifications.length;
  await client.request('workflow/deploy', { selected: SELECTED, flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  const next = (await client.notification(stateChanged((s) => ['selectingTests', 'results', 'error', 'targetHealth'].includes(s.kind)
    && !s.activeOperation), mark)).params.state;
  const seen = client.notifications.slice(mark).filter((n) => n.method === 'workflow/stateChanged').map((n) => n.params.state.kind);
  if (next.kind !== 'selectingTests') return { screen: next, seen };
  mark = client.notifications.length;
  await client.request('workflow/confirmTests', { sessionId: next.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
  const screen = (await client.notification(stateChanged((s) => (s.kind === 'results' || s.kind === 'error') && !s.activeOperation), mark)).params.state;
  return { screen, seen };
}

const rowsByName = (screen) => Object.fromEntries(screen.summary.fieldResults.map((r) => [r.name, r]));
const sessionLog = (workspace) => {
  const folder = join(workspace, 'tarnwick', 'logs');
  return readdirSync(folder).flatMap((name) => readFileSync(join(folder, name), 'utf8').trim().split('\n')).map((l) => JSON.parse(l));
};
const label = (argv) => {
  if (argv[0] === 'data') return `query ${argv[3].replace(/^SELECT .*? FROM (\w+).*$/s, '$1')}`;
  if (argv[0] === 'api') return `${argv[5]} ${argv[3].replace('/services/data/v67.0/', '')}`;
  return argv.slice(0, 3).join(' ');
};

test('a bundle deploy writes what the target lacks, and a rerun writes nothing', async (t) => {
  const sf = scenario(t, { extra: recordRules() });
  const client = await startServer(t, sf);
  const { workspace } = client;
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  const before = sf.calls().length;
  const { screen, seen } = await deployBoth(client);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.ok(!seen.includes('targetHealth'), seen.join(','));

  const laptop = 'Laptop with\r\nmemory\tand dock';
  const bodies = sf.entries().slice(before).filter((e) => e.argv[0] === 'api' && e.argv[3] === COMPOSITE)
    .map((e) => `${e.argv[5]} ${e.bodies[0]}`);
  const body = (records) => JSON.stringify({ allOrNone: false, records });
  assert.deepEqual(bodies, [
    `POST ${body([{ attributes: { type: 'ProductClassification' }, Code: 'HW', Name: 'Hardware' }])}`,
    `POST ${body([{ attributes: { type: 'ProductClassification' }, Code: 'MEM', Name: 'Memory', ParentProductClassificationId: CREATED.HW }])}`,
    `POST ${body([{ attributes: { type: 'Product2' }, Family: 'Memory', Name: 'RAM 16GB', BasedOnId: CREATED.MEM }])}`,
    `PATCH ${body([{ attributes: { type: 'Product2' }, id: LAPTOP, Description: laptop }])}`,
    `POST ${body([{ attributes: { type: 'ProductComponentGroup' }, Name: 'Core', Sequence: '1', ParentProductId: LAPTOP }])}`,
    `POST ${body([{ attributes: { type: 'ProductRelatedComponent' }, Quantity: '2', ParentProductId: LAPTOP, ChildProductId: CREATED.RAM,
      ProductComponentGroupId: CREATED.Core, ProductRelationshipTypeId: '0yoT00000000000001' }])}`,
    `POST ${body([{ attributes: { type: 'PricebookEntry' }, IsActive: 'true', UnitPrice: '1999', Product2Id: LAPTOP,
      Pricebook2Id: '01sT00000000000001' }])}`,
    `POST ${body([{ attributes: { type: 'ExpressionSetConstraintObj' }, ExpressionSetId: target.ids.model, ReferenceObjectId: CREATED.RAM,
      ConstraintModelTag: 'RAM16', ConstraintModelTagType: 'Product' }])}`,
  ]);
  const writes = sf.calls().slice(before).map(label).filter((l) => /^(POST|PATCH|GET|project) /.test(l));
  assert.deepEqual(writes, [
    'POST composite/sobjects', 'POST composite/sobjects', 'POST composite/sobjects', 'PATCH composite/sobjects',
    'POST composite/sobjects', 'POST composite/sobjects', 'POST composite/sobjects',
    'project deploy start', 'POST composite/sobjects',
    `GET sobjects/ExpressionSetDefinitionVersion/${target.ids.version}/ConstraintModel`,
    `PATCH sobjects/ExpressionSetDefinitionVersion/${target.ids.version}`,
    'PATCH sobjects/ExpressionSetVersion/9QVT00000000000001', 'PATCH sobjects/ExpressionSetVersion/9QVT00000000000002']);
  const cml = sf.entries().find((e) => e.argv[3] === REST(`sobjects/ExpressionSetDefinitionVersion/${target.ids.version}`));
  assert.equal(cml.bodies[0], JSON.stringify({ ConstraintModel: Buffer.from('type LaptopPro;\r\nconstraint(RAM16 -> true);\n').toString('base64') }));

  const rows = rowsByName(screen);
  const report = ['ProductClassification: 2 created', 'Product2: 1 created, 1 updated', 'ProductComponentGroup: 1 created',
    'ProductRelatedComponent: 1 created', 'PricebookEntry: 1 created', 'REST calls in this transfer: 7',
    'keys not stamped: TarnwickExternalId__c is absent on ProductClassification, Product2, ProductComponentGroup, '
    + 'ProductRelatedComponent, PricebookEntry'].join(MIDDLE);
  assert.equal(rows['Laptop Pro'].status, 'SUCCEEDED', JSON.stringify(rows['Laptop Pro']));
  assert.equal(rows['Laptop Pro'].message, report);
  assert.equal(rows.LaptopRules.status, 'SUCCEEDED', JSON.stringify(rows.LaptopRules));
  assert.ok(rows.LaptopRules.message.endsWith('Tags: 1 created, 0 already present, 0 without addressee in the target, 0 skipped. '
    + 'CML: 1 written, 0 unchanged, 0 refused. Activated in the target; LaptopRules_V0 deactivated. REST calls in this transfer: 10.'),
  rows.LaptopRules.message);

  const log = sessionLog(workspace);
  const check = log.find((r) => r.event === 'targetHealthCheck');
  assert.deepEqual([check.unfixable, check.duplicates, check.missingCatalogs, check.dependents, check.fixable], [0, 0, 0, 0, 0]);
  const outcome = log.find((r) => r.event === 'deployOutcome');
  assert.ok(outcome, 'no deployOutcome record');

  // The rerun, from a new comparison: the survey finds what the first deploy wrote, the model is
  // in place (the comparison still reads the old text, the transfer the written one).
  const mark = client.notifications.length;
  await client.request('workflow/newComparison', {});
  await client.notification(stateChanged((s) => s.kind === 'selecting' && !s.activeOperation), mark);
  const second = await compareBundle(client);
  assert.equal(second.ended.kind, 'reviewing', JSON.stringify(second.ended));
  const again = sf.calls().length;
  const rerun = await deployBoth(client);
  assert.equal(rerun.screen.kind, 'results', JSON.stringify(rerun.screen));
  const rerunWrites = sf.calls().slice(again).map(label).filter((l) => l.startsWith('POST') || l.startsWith('PATCH'));
  assert.deepEqual(rerunWrites, []);
  const rerunRows = rowsByName(rerun.screen);
  assert.equal(rerunRows['Laptop Pro'].message, ['ProductClassification: 2 unchanged', 'Product2: 2 unchanged',
    'ProductComponentGroup: 1 unchanged', 'ProductRelatedComponent: 1 unchanged', 'PricebookEntry: 1 unchanged',
    'REST calls in this transfer: 0', 'keys not stamped: TarnwickExternalId__c is absent on ProductClassification, Product2, '
    + 'ProductComponentGroup, ProductRelatedComponent, PricebookEntry'].join(MIDDLE));
  assert.ok(rerunRows.LaptopRules.message.includes('Already active in the target.'), rerunRows.LaptopRules.message);
  assert.equal(rerunRows.LaptopRules.status, 'SUCCEEDED');
  await client.finish();
});

test('an HTTP 400 answer fails the records it carried and those that need them; a refused activation fails the model', async (t) => {
  const refusal = (errorCode, message) => ({ json: restFailure([{ errorCode, message }]), exit: 1 });
  const sf = scenario(t, { extra: recordRules({
    posts: [refusal('INVALID_FIELD', 'No such column on ProductClassification'), { json: created(CREATED.Core) },
      { json: created(CREATED.entry) }],
    activation: refusal('FIELD_INTEGRITY_EXCEPTION', 'The version cannot be deactivated') }) });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  const before = sf.calls().length;
  const { screen } = await deployBoth(client);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  const rows = rowsByName(screen);
  const bundle = rows['Laptop Pro'];
  assert.equal(bundle.status, 'FAILED', JSON.stringify(bundle));
  assert.ok(bundle.message.includes('failed 4: ProductClassification HW (Salesforce REST request failed with HTTP 400 on '
    + '/services/data/v67.0/composite/sobjects (INVALID_FIELD: No such column on ProductClassification). Verify the selected '
    + 'Salesforce org is authenticated and retry.), ProductClassification MEM (ProductClassification HW was not created), '
    + 'Product2 RAM 16GB (ProductClassification MEM was not created), ProductRelatedComponent RAM 16GB in group Core of '
    + 'Laptop Pro (Product2 RAM 16GB was not created)'), bundle.message);
  assert.ok(bundle.message.includes('REST calls in this transfer: 4'), bundle.message);
  // No record was sent twice.
  const posted = sf.entries().slice(before).filter((e) => e.argv[3] === COMPOSITE).map((e) => e.bodies[0]);
  assert.equal(new Set(posted).size, posted.length);
  const model = rows.LaptopRules;
  assert.equal(model.status, 'FAILED', JSON.stringify(model));
  assert.match(model.message, /Activation failed: LaptopRules_V0 could not be deactivated \(.*The version cannot be deactivated.*\); LaptopRules_V0 is still active\./);
  await client.finish();
});

test('a refused classification keeps its child from being sent while its siblings are created', async (t) => {
  // The source's bundle is based on A (under C) and its RAM on D (under B).
  const code = (Code, parent, n) => row('ProductClassification', { Id: `11BS0000000000000${n}`, Code, Name: `Class ${Code}`,
    ParentProductClassification: parent ? relation('ProductClassification', { Code: parent }) : null });
  const classes = [code('A', 'C', 1), code('B', null, 2), code('C', null, 3), code('D', 'B', 4)];
  const source = orgRecords('S', 1999.0);
  const basedOn = (product, Code) => ({ ...product, BasedOn: relation('ProductClassification', { Code }) });
  const comparison = [
    query(SRC, SOQL.classifications, classes),
    query(SRC, SOQL.bundles, [basedOn(source[SOQL.bundles][0], 'A')]),
    query(SRC, SOQL.products, [basedOn(source[SOQL.products][0], 'D')]),
  ];
  const outcome = (id, statusCode, message) => (id ? { id, success: true, errors: [] }
    : { id: null, success: false, errors: [{ statusCode, message, fields: [] }] });
  const sf = scenario(t, { extra: [...comparison, ...recordRules({
    classifications: classes.map(({ ParentProductClassification, ...rest }) => rest),
    posts: [{ json: rest(200, [outcome(null, 'FIELD_CUSTOM_VALIDATION_EXCEPTION', 'B is not allowed'), outcome('11BT0000000000000C')]) },
      { json: created('11BT0000000000000A') }] })] });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  const before = sf.calls().length;
  const { screen } = await deployBoth(client);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  const bundle = rowsByName(screen)['Laptop Pro'];
  assert.equal(bundle.status, 'FAILED', JSON.stringify(bundle));
  assert.ok(bundle.message.startsWith('ProductClassification: 2 created'), bundle.message);
  assert.ok(bundle.message.includes('failed 4: ProductClassification B (FIELD_CUSTOM_VALIDATION_EXCEPTION: B is not allowed), '
    + 'ProductClassification D (ProductClassification B was not created), Product2 RAM 16GB (ProductClassification D was not created), '
    + 'ProductRelatedComponent RAM 16GB in group Core of Laptop Pro (Product2 RAM 16GB was not created)'), bundle.message);
  const classificationWrites = sf.entries().slice(before).filter((e) => e.argv[3] === COMPOSITE)
    .map((e) => JSON.parse(e.bodies[0]).records).filter((r) => r[0].attributes.type === 'ProductClassification')
    .map((r) => r.map((record) => record.Code).join(','));
  assert.deepEqual(classificationWrites, ['B,C', 'A']);
  await client.finish();
});

const versionPatch = (id) => ['api', 'request', 'rest', REST(`sobjects/ExpressionSetVersion/${id}`), '--method', 'PATCH'];

// The Product2 records the composite requests since call `before` carried: [method, records].
const productWrites = (sf, before) => sf.entries().slice(before).filter((e) => e.argv[0] === 'api' && e.argv[3] === COMPOSITE)
  .map((e) => [e.argv[5], JSON.parse(e.bodies[0]).records]).filter(([, records]) => records[0].attributes.type === 'Product2');

// Both orgs with `extra` answering first, the server started and the bundle compared.
async function reviewed(t, extra) {
  const sf = scenario(t, { extra });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  return { sf, client, ended };
}

test('a bundle the target holds under other letter case is compared and updated, never created again', async (t) => {
  // The org matches names without regard to case: asked for Laptop Pro, the target answers with
  // its LAPTOP PRO.
  const upper = { ...target[SOQL.bundles][0], Name: 'LAPTOP PRO' };
  const { sf, client, ended } = await reviewed(t, [query(TGT, SOQL.bundles, [upper]), ...recordRules({ laptopName: 'LAPTOP PRO' })]);
  const bundleRow = ended.differences.find((r) => r.metadataType === 'ProductBundle');
  assert.equal(bundleRow.name, 'Laptop Pro');
  assert.equal(bundleRow.change, 'UPDATE');
  assert.equal(bundleRow.deployable, true, JSON.stringify(bundleRow));
  const view = await client.request('workflow/componentSource', { sessionId: ended.sessionId, metadataType: 'ProductBundle',
    name: 'Laptop Pro' });
  assert.ok(view.targetText.includes('<Name>LAPTOP PRO</Name>'), view.targetText);

  const before = sf.calls().length;
  const { screen } = await deployBoth(client);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  // The target's record is updated, its name with it; only RAM 16GB is created.
  assert.deepEqual(productWrites(sf, before), [
    ['POST', [{ attributes: { type: 'Product2' }, Family: 'Memory', Name: 'RAM 16GB', BasedOnId: CREATED.MEM }]],
    ['PATCH', [{ attributes: { type: 'Product2' }, id: LAPTOP, Description: 'Laptop with\r\nmemory\tand dock', Name: 'Laptop Pro' }]]]);
  const bundle = rowsByName(screen)['Laptop Pro'];
  assert.equal(bundle.status, 'SUCCEEDED', JSON.stringify(bundle));
  assert.ok(bundle.message.startsWith('ProductClassification: 2 created · Product2: 1 created, 1 updated'), bundle.message);
  await client.finish();
});

// The source's bundle holds Kıt Pro where the other tests hold RAM 16GB; asked for it and for
// Laptop Pro, the target answers with its Laptop Pro and a KIT PRO.
const ATTRIBUTED_CHILD = 'Kıt Pro';
async function reviewedWithAttributedChild(t) {
  const renamed = (rows) => JSON.parse(JSON.stringify(rows).replaceAll('RAM 16GB', ATTRIBUTED_CHILD));
  const source = orgRecords('S', 1999.0);
  const kit = row('Product2', { Id: '01tT00000000009AAA', Name: 'KIT PRO', Description: null, Family: 'Memory' });
  const reviewedBundle = await reviewed(t, [
    query(SRC, SOQL.products, renamed(source[SOQL.products])),
    query(SRC, SOQL.components, renamed(source[SOQL.components])),
    query(SRC, SURVEY.products, renamed(sourceRows().products)),
    query(SRC, SURVEY.components, renamed(sourceRows().components)),
    query(TGT, SURVEY.products, [...targetRows(false).products, kit]),
    ...recordRules()]);
  assert.equal(reviewedBundle.ended.differences.find((r) => r.name === 'Laptop Pro').deployable, true);
  return reviewedBundle;
}
const ATTRIBUTED_FINDING = ['duplicate', `Product2 ${ATTRIBUTED_CHILD}`, false, 'The target holds KIT PRO, which it matched to '
  + 'the names asked; rename the record in one org, then compare again.', 'No automatic fix: rename the record in one org, '
  + 'then compare again; this deploy refuses the row.', []];
const finding = (f) => [f.kind, f.label, f.fixable, f.problem, f.fix, f.recordIds];
// The REST writes of the calls since `before`.
const writes = (sf, before) => sf.entries().slice(before).filter((e) => e.argv[0] === 'api'
  && ['POST', 'PATCH', 'DELETE'].includes(e.argv[e.argv.indexOf('--method') + 1]));

// The transfer would refuse the child only once it reached it, after the classifications, the
// bundle's product and its group were written: the health check finds it before any write, and
// going back to the review writes nothing.
test('a child product the target answered under a name the folding does not claim stops the bundle before its first write', async (t) => {
  const { sf, client } = await reviewedWithAttributedChild(t);
  const before = sf.calls().length;
  const { screen } = await deployBoth(client);
  assert.equal(screen.kind, 'targetHealth', JSON.stringify(screen));
  assert.deepEqual(screen.findings.map(finding), [ATTRIBUTED_FINDING]);
  assert.deepEqual(writes(sf, before), []);
  const mark = client.notifications.length;
  await client.request('workflow/backToReview');
  const back = (await client.notification(stateChanged((s) => s.kind === 'reviewing'), mark)).params.state;
  assert.equal(back.kind, 'reviewing');
  assert.deepEqual(writes(sf, before), []);
  assert.deepEqual(sf.entries().slice(before).filter((e) => e.argv.slice(0, 3).join(' ') === 'project deploy start'), []);
  // The check's log record counts the finding among the duplicates.
  const checked = sessionLog(client.workspace).filter((r) => r.event === 'targetHealthCheck');
  assert.deepEqual(checked.map((r) => [r.unfixable, r.duplicates, r.missingCatalogs, r.fixable]), [[0, 1, 0, 0]]);
  await client.finish();
});

test('a child product the target answered under a name the folding does not claim is never created beside it', async (t) => {
  const child = ATTRIBUTED_CHILD;
  const { sf, client } = await reviewedWithAttributedChild(t);
  const before = sf.calls().length;
  let { screen } = await deployBoth(client);
  // Deployed anyway, past the health check's finding.
  assert.equal(screen.kind, 'targetHealth', JSON.stringify(screen));
  assert.deepEqual(screen.findings.map(finding), [ATTRIBUTED_FINDING]);
  const mark = client.notifications.length;
  await client.request('workflow/confirmTargetHealth', { action: 'deploy' });
  screen = (await client.notification(stateChanged((s) => ['results', 'error'].includes(s.kind) && !s.activeOperation), mark))
    .params.state;
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  // Laptop Pro, which got its own record, is updated; Kıt Pro is not created, nor what needs it.
  assert.deepEqual(productWrites(sf, before).map(([method, records]) => [method, records.map((r) => r.id)]), [['PATCH', [LAPTOP]]]);
  const bundle = rowsByName(screen)['Laptop Pro'];
  assert.equal(bundle.status, 'FAILED', JSON.stringify(bundle));
  assert.ok(bundle.message.includes(`failed 2: Product2 ${child} (The target holds KIT PRO, which it matched to the names asked; `
    + `rename the record in one org, then compare again.), ProductRelatedComponent ${child} in group Core of Laptop Pro (Product2 `
    + `${child} was not created)`), bundle.message);
  await client.finish();
});

test('a child product the target holds twice, its own record and one it matched beside it, is refused as ambiguous', async (t) => {
  // The source's bundle holds Kit Pro beside RAM 16GB. Asked in one query for Kit Pro, Laptop Pro
  // and RAM 16GB, the target answers with its Laptop Pro, Kit Pro's own KIT PRO and a KİT PRO
  // that only a case folding gives; it has no RAM 16GB, unless it also answers with a ＲＡＭ 16GB
  // that no folding gives, which then keeps RAM 16GB from being created as before.
  const source = orgRecords('S', 1999.0);
  const kitId = (tag) => `01t${tag}00000000007AAA`;
  const kitProduct = source[SOQL.products][0];
  const kitRow = { ...kitProduct, Id: kitId('S'), Name: 'Kit Pro', BasedOn: null, attributes: { ...kitProduct.attributes } };
  const ramComponent = source[SOQL.components][0];
  const kitComponent = { ...ramComponent, Id: '0dSS00000000007AAA', ChildProductId: kitId('S'),
    ChildProduct: { ...ramComponent.ChildProduct, Name: 'Kit Pro' } };
  const survey = sourceRows();
  const surveyKit = row('Product2', { Id: kitId('S'), Name: 'Kit Pro', Description: null, Family: 'Memory' });
  const surveyKitComponent = { ...survey.components[0], Id: '0dSS00000000007AAA', ChildProduct: relation('Product2', { Name: 'Kit Pro' }) };
  const held = (Id, Name) => row('Product2', { Id, Name, Description: null, Family: 'Memory' });
  for (const unmatched of [false, true]) {
    const targetProducts = [...targetRows(false).products, held('01tT00000000008AAA', 'KIT PRO'), held('01tT00000000009AAA', 'KİT PRO'),
      ...(unmatched ? [held('01tT0000000000AAAA', 'ＲＡＭ 16GB')] : [])];
    const { sf, client, ended } = await reviewed(t, [
      query(SRC, SOQL.products, [...source[SOQL.products], kitRow]),
      query(SRC, SOQL.components, [...source[SOQL.components], kitComponent]),
      query(SRC, SURVEY.products, [...survey.products, surveyKit]),
      query(SRC, SURVEY.components, [...survey.components, surveyKitComponent]),
      query(TGT, SURVEY.products, targetProducts),
      ...recordRules()]);
    assert.equal(ended.differences.find((r) => r.name === 'Laptop Pro').deployable, true);
    const before = sf.calls().length;
    let { screen } = await deployBoth(client);
    // The health check shows Kit Pro's two records; deploying goes on without it.
    assert.equal(screen.kind, 'targetHealth', JSON.stringify(screen));
    // ＲＡＭ 16GB, which no name claims, answers for the RAM 16GB the target lacks: a finding too.
    assert.deepEqual(screen.findings.map((f) => [f.kind, f.label, f.fixable, f.problem]),
      [['duplicate', 'Product2 Kit Pro', false, 'Product2 Kit Pro matches 2 records in the target'],
        ...(unmatched ? [['duplicate', 'Product2 RAM 16GB', false, 'The target holds ＲＡＭ 16GB, which it matched to the '
          + 'names asked; rename the record in one org, then compare again.']] : [])]);
    const mark = client.notifications.length;
    await client.request('workflow/confirmTargetHealth', { action: 'deploy' });
    screen = (await client.notification(stateChanged((s) => ['results', 'error'].includes(s.kind) && !s.activeOperation), mark))
      .params.state;
    assert.equal(screen.kind, 'results', JSON.stringify(screen));
    // Each survey asked the target for all three names in one query.
    const productQueries = sf.entries().slice(before).filter((e) => e.argv[0] === 'data' && e.argv[3].includes(SURVEY.products)
      && e.argv.includes(TGT)).map((e) => e.argv[3].slice(e.argv[3].indexOf(' IN (')));
    assert.deepEqual(productQueries, Array(2).fill(" IN ('Kit Pro', 'Laptop Pro', 'RAM 16GB')"));
    // Kit Pro is written nowhere; RAM 16GB is created unless the target's ＲＡＭ 16GB speaks for it.
    const ram = [['POST', [{ attributes: { type: 'Product2' }, Family: 'Memory', Name: 'RAM 16GB', BasedOnId: CREATED.MEM }]]];
    assert.deepEqual(productWrites(sf, before), [...(unmatched ? [] : ram),
      ['PATCH', [{ attributes: { type: 'Product2' }, id: LAPTOP, Description: 'Laptop with\r\nmemory\tand dock' }]]]);
    const bundle = rowsByName(screen)['Laptop Pro'];
    assert.equal(bundle.status, 'FAILED', JSON.stringify(bundle));
    assert.ok(bundle.message.includes('Product2 Kit Pro (Product2 Kit Pro matches 2 records in the target)'), bundle.message);
    assert.equal(bundle.message.includes('Product2 RAM 16GB (The target holds ＲＡＭ 16GB, which it matched to the names asked; '
      + 'rename the record in one org, then compare again.)'), unmatched, bundle.message);
    await client.finish();
  }
});

test('a refused activation activates the old version again', async (t) => {
  // The deactivation of V0 is answered 204, the activation of V1 400, then V0 is active again.
  const refused = restFailure([{ errorCode: 'FIELD_INTEGRITY_EXCEPTION', message: 'The version cannot be activated' }]);
  const { sf, client } = await reviewed(t, [{ args_prefix: versionPatch('9QVT00000000000002'), json: refused, exit: 1 },
    ...recordRules()]);
  const before = sf.calls().length;
  const { screen } = await deployBoth(client);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  const bodies = sf.entries().slice(before).filter((e) => e.argv[3]?.includes('sobjects/ExpressionSetVersion/'))
    .map((e) => `${e.argv[3].replace(REST('sobjects/ExpressionSetVersion/'), '')} ${e.bodies[0]}`);
  assert.deepEqual(bodies, ['9QVT00000000000001 {"IsActive":false}', '9QVT00000000000002 {"IsActive":true}',
    '9QVT00000000000001 {"IsActive":true}']);
  const model = rowsByName(screen).LaptopRules;
  assert.equal(model.status, 'FAILED', JSON.stringify(model));
  assert.match(model.message, /Activation failed: LaptopRules_V1 could not be activated \(.*The version cannot be activated.*\); LaptopRules_V0 is active again\. REST calls in this transfer: 11\./);
  await client.finish();
});

// Waits until the fake `sf` logged a call that `wanted` picks, then cancels the running operation.
async function cancelDuring(client, sf, wanted) {
  while (!sf.calls().some(wanted)) {
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
  await client.request('workflow/cancel', {});
}
const SENT_STAYS = 'The transfer was cancelled; a request already sent is still applied by the target.';

// Asks for the deploy of the rows (both by default) and confirms the test screen when one comes;
// the deploy body then runs.
async function startDeploy(client, mark, selected = SELECTED) {
  await client.request('workflow/deploy', { selected, flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  const next = (await client.notification(stateChanged((s) => (s.kind === 'selectingTests' && !s.activeOperation)
    || ['deploying', 'results', 'error'].includes(s.kind)), mark)).params.state;
  if (next.kind === 'selectingTests') {
    await client.request('workflow/confirmTests', { sessionId: next.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
  }
}

test('a cancel during the third record write ends the deploy with what it wrote', async (t) => {
  // The third write (the RAM 16GB product) is still running when the user cancels.
  const slow = { delay: 30, json: created(CREATED.RAM) };
  const { sf, client } = await reviewed(t, recordRules({ posts: [{ json: created(CREATED.HW) }, { json: created(CREATED.MEM) }, slow] }));
  const before = sf.calls().length;
  const mark = client.notifications.length;
  await startDeploy(client, mark);
  const posts = () => sf.calls().slice(before).filter((argv) => argv[3] === COMPOSITE && argv[5] === 'POST');
  await cancelDuring(client, sf, () => posts().length === 3);
  const screens = () => client.notifications.slice(mark).filter((n) => n.method === 'workflow/stateChanged')
    .map((n) => n.params.state);
  const results = (await client.notification(stateChanged((s) => s.kind === 'results'), mark)).params.state;
  // The cancel's own screen named no metadata deployment: none had been started.
  const cancelled = screens().find((s) => s.kind === 'error');
  assert.equal(cancelled.message, 'Operation cancelled.');
  assert.ok(results.summary.sanitizedDetails.startsWith('The deploy was cancelled.'), results.summary.sanitizedDetails);
  const rows = rowsByName(results);
  assert.equal(rows['Laptop Pro'].status, 'FAILED');
  assert.ok(rows['Laptop Pro'].message.startsWith(`${SENT_STAYS}${MIDDLE}ProductClassification: 2 created${MIDDLE}failed `),
    rows['Laptop Pro'].message);
  assert.ok(rows['Laptop Pro'].message.includes(`Product2 RAM 16GB (${SENT_STAYS})`), rows['Laptop Pro'].message);
  assert.ok(rows['Laptop Pro'].message.includes('Product2 Laptop Pro (not attempted)'), rows['Laptop Pro'].message);
  // Its definition was to travel in the package, which was never sent.
  assert.deepEqual([rows.LaptopRules.status, rows.LaptopRules.message],
    ['FAILED', 'The transfer was cancelled before anything was sent for this model.']);
  // Nothing was sent after the cancel: no other write, no package.
  assert.equal(posts().length, 3);
  assert.deepEqual(sf.calls().slice(before).filter((argv) => argv[0] === 'project' || argv[5] === 'PATCH'), []);
  const outcome = sessionLog(client.workspace).find((r) => r.event === 'deployOutcome');
  assert.ok(outcome, 'no deployOutcome record');
  await client.finish();
});

// The model alone is deployed. The activation of V1 is refused; the request that makes V0 active
// again is still running when the user cancels. Its `sf` had started: the note says it may have
// been sent and may still be applied rather than that no version is active, and the results head with the cancel alone,
// since the package is through.
test('a cancel while the old version is made active again says the request may still be applied', async (t) => {
  const refused = restFailure([{ errorCode: 'FIELD_INTEGRITY_EXCEPTION', message: 'The version cannot be activated' }]);
  const { sf, client } = await reviewed(t, [
    { args_prefix: versionPatch('9QVT00000000000002'), json: refused, exit: 1 },
    { args_prefix: versionPatch('9QVT00000000000001'), times: 1, json: rest(204, '') },
    { args_prefix: versionPatch('9QVT00000000000001'), delay: 30, json: rest(204, '') },
    ...recordRules()]);
  const before = sf.calls().length;
  const mark = client.notifications.length;
  await startDeploy(client, mark, [{ metadataType: 'ConstraintModel', name: 'LaptopRules' }]);
  const activations = () => sf.calls().slice(before).filter((argv) => argv[3]?.includes('sobjects/ExpressionSetVersion/'));
  await cancelDuring(client, sf, () => activations().length === 3);
  const results = (await client.notification(stateChanged((s) => s.kind === 'results'), mark)).params.state;
  assert.equal(results.summary.sanitizedDetails.split('\n')[0], 'The deploy was cancelled.', results.summary.sanitizedDetails);
  const model = rowsByName(results).LaptopRules;
  assert.equal(model.status, 'FAILED', JSON.stringify(model));
  assert.match(model.message, /Activation failed: LaptopRules_V1 could not be activated \(.*The version cannot be activated.*\); the request to make LaptopRules_V0 active again may have been sent when the transfer was cancelled and may still be applied\. REST calls in this transfer: 11\./);
  assert.ok(!model.message.includes('no version of LaptopRules is active'), model.message);
  // Nothing was sent after the cut-off request.
  assert.equal(activations().length, 3);
  await client.finish();
});

// The PATCH of V0 (its deactivation) or of V1 (its activation) is still running when the user
// cancels. The org may still apply a request the cancel cut off: the note says what may have
// happened, and nothing more is sent.
for (const [write, id, text, sent] of [
  ['deactivation', '9QVT00000000000001', 'Activation cancelled: the request to deactivate LaptopRules_V0 may have been sent and '
    + 'may still be applied; LaptopRules_V1 was not activated — check which version of LaptopRules is active in Setup.', 1],
  ['activation', '9QVT00000000000002', 'Activation cancelled after LaptopRules_V0 was deactivated; the request to activate '
    + 'LaptopRules_V1 may have been sent and may still be applied — check in Setup that a version of LaptopRules is active.', 2],
]) {
  test(`a cancel during the ${write} keeps the model note on the results`, async (t) => {
    const { sf, client } = await reviewed(t, [{ args_prefix: versionPatch(id), delay: 30, json: rest(204, '') },
      ...recordRules()]);
    const before = sf.calls().length;
    const mark = client.notifications.length;
    await startDeploy(client, mark);
    await cancelDuring(client, sf, (argv) => argv[3] === REST(`sobjects/ExpressionSetVersion/${id}`));
    const next = (await client.notification(stateChanged((s) => s.kind === 'results'), mark)).params.state;
    assert.ok(next.summary.sanitizedDetails.startsWith('The deploy was cancelled.'), next.summary.sanitizedDetails);
    const rows = rowsByName(next);
    assert.equal(rows['Laptop Pro'].status, 'SUCCEEDED');
    assert.ok(rows.LaptopRules.message.includes(`${text} REST calls in this transfer: `), rows.LaptopRules.message);
    // The cancel sent nothing more: neither V1 activated after a cut-off deactivation nor V0 activated again.
    const activations = sf.calls().slice(before).filter((argv) => argv[3]?.includes('sobjects/ExpressionSetVersion/'));
    assert.equal(activations.length, sent);
    assert.ok(sessionLog(client.workspace).some((r) => r.event === 'deployOutcome'), 'no deployOutcome record');
    await client.finish();
  });
}

// The model alone is deployed; its tag POST or its CML PATCH is still running when the user
// cancels. That `sf` had started, so the org may still apply the write: the note says so, names
// what it carried and keeps the counts of what the transfer wrote before it; nothing more is sent.
const CML_PATCH = REST(`sobjects/ExpressionSetDefinitionVersion/${target.ids.version}`);
for (const [step, held, note] of [
  ['tag POST', (argv) => argv[3] === COMPOSITE && argv[5] === 'POST',
    'The transfer was cancelled during the tags: the tags of LaptopRules being created may have been sent and may still be '
    + 'applied; CML and activation were not attempted. REST calls in this transfer: 4.'],
  ['CML PATCH', (argv) => argv[3] === CML_PATCH && argv[5] === 'PATCH',
    'Tags: 1 created, 0 already present, 0 without addressee in the target, 0 skipped. CML: 0 written, 0 unchanged, 0 refused. '
    + 'The transfer was cancelled during the CML: the CML of LaptopRules_V1 may have been sent and may still be applied; '
    + 'activation was not attempted. REST calls in this transfer: 7.'],
]) {
  test(`a cancel during the ${step} says the write may have been sent and keeps what was written`, async (t) => {
    const hold = step === 'tag POST'
      ? [write('POST', { times: 1, delay: 30, json: created('0mET00000000000001') })]
      : [{ args_prefix: ['api', 'request', 'rest', CML_PATCH, '--method', 'PATCH'], delay: 30, json: rest(204, '') }];
    const { sf, client } = await reviewed(t, [...hold, ...recordRules()]);
    const before = sf.calls().length;
    const mark = client.notifications.length;
    await startDeploy(client, mark, [{ metadataType: 'ConstraintModel', name: 'LaptopRules' }]);
    await cancelDuring(client, sf, held);
    const results = (await client.notification(stateChanged((s) => s.kind === 'results'), mark)).params.state;
    assert.ok(results.summary.sanitizedDetails.startsWith('The deploy was cancelled.'), results.summary.sanitizedDetails);
    const model = rowsByName(results).LaptopRules;
    assert.equal(model.status, 'FAILED', JSON.stringify(model));
    assert.ok(model.message.endsWith(note), model.message);
    // The held write was the last one: nothing was sent after the cancel.
    const writes = sf.calls().slice(before).map(label).filter((l) => /^(POST|PATCH|GET) /.test(l));
    assert.deepEqual(writes, step === 'tag POST' ? ['POST composite/sobjects']
      : ['POST composite/sobjects', `GET sobjects/ExpressionSetDefinitionVersion/${target.ids.version}/ConstraintModel`,
        `PATCH sobjects/ExpressionSetDefinitionVersion/${target.ids.version}`]);
    await client.finish();
  });
}
