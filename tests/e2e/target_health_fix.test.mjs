// The target health screen's fix through the real server: two price book entries in the target
// point at a price book the target no longer has, so no save of them can succeed; the user asks
// for both to be deleted, the target refuses one, and the screen comes back with the one left and
// the refusal, after a fresh check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { SOQL, compareBundle, field, orgRecords, record, related, records, scenario, startServer, success }
  from './support/revenue_cloud_orgs.mjs';

const SRC = 'admin@src.example';
const TGT = 'admin@tgt.example';
const source = orgRecords('S', 1999.0);
const target = orgRecords('T', 1899);
const LAPTOP = target.ids.bundle;
const KEY = 'TarnwickExternalId__c';

// The survey's record queries, by the part that tells them apart.
const SURVEY = {
  classifications: 'FROM ProductClassification WHERE Code IN (',
  products: 'FROM Product2 WHERE Name IN (',
  groups: 'FROM ProductComponentGroup WHERE ParentProduct.Name IN (',
  components: 'FROM ProductRelatedComponent WHERE ParentProduct.Name IN (',
  entries: 'FROM PricebookEntry WHERE Product2.Name IN (',
  keyedEntries: `FROM PricebookEntry WHERE ${KEY} IN (`,
};
const query = (who, text, rows, extra = {}) => ({ args_prefix: ['data', 'query'], args_containing: [text],
  args_include: ['--target-org', who], json: records(rows), ...extra });

// The key the server stamps on a record it created from the source record `id`: the Id read
// backwards.
const keyOf = (id) => [...id].reverse().join('');

// Laptop Pro's two source entries, one per price book; the target's copies carry the source's
// keys but lost their price book.
const laptopRef = () => related('Product2', { Name: 'Laptop Pro' });
const BOOKS = { 'Standard Price Book': '01sT00000000000001', 'Partner Price Book': '01sT00000000000002' };
const sourceEntry = (n, book, price) => record('PricebookEntry', { Id: `01uS0000000000000${n}`, UnitPrice: price, IsActive: true,
  Product2: laptopRef(), Pricebook2: related('Pricebook2', { Name: book, IsStandard: book === 'Standard Price Book' }),
  ProductSellingModel: null, Product2Id: source.ids.bundle });
const SOURCE_ENTRIES = [sourceEntry(1, 'Standard Price Book', 1999), sourceEntry(2, 'Partner Price Book', 1799)];
const TARGET_ENTRY = { 1: '01uT0000000000000A', 2: '01uT0000000000000B' };
const orphan = (n, price) => record('PricebookEntry', { Id: TARGET_ENTRY[n], UnitPrice: price, IsActive: true,
  [KEY]: keyOf(`01uS0000000000000${n}`), Product2Id: LAPTOP, Product2: { attributes: { type: 'Product2' }, Id: LAPTOP, Name: 'Laptop Pro' },
  Pricebook2Id: `01sT0000000000GON${n}`, Pricebook2: null, ProductSellingModel: null });

// The describe both orgs give of PricebookEntry: the key field, and the two references the target
// does not let an update change.
const ENTRY_FIELDS = [field('Id', 'id', { createable: false }), field('UnitPrice', 'currency'), field('IsActive', 'boolean'),
  field(KEY, 'string', { custom: true, externalId: true, length: 255 }),
  field('Product2Id', 'reference', { relationshipName: 'Product2', updateable: false, referenceTo: ['Product2'] }),
  field('Pricebook2Id', 'reference', { relationshipName: 'Pricebook2', updateable: false, referenceTo: ['Pricebook2'] })];

// `reread` answers the fix's look at the chosen records right before it deletes them.
function rules(remaining, reread = [orphan(1, 1999), orphan(2, 1799)]) {
  const list = [];
  list.push(query(TGT, 'FROM PricebookEntry WHERE Id IN (', reread));
  for (const who of [SRC, TGT]) {
    list.push({ args: ['sobject', 'describe', '--sobject', 'PricebookEntry', '--target-org', who, '--json'],
      json: success({ name: 'PricebookEntry', label: 'Price Book Entry', custom: false, fields: ENTRY_FIELDS }) });
  }
  // What the comparison retrieves of the source, and what the survey reads of both sides.
  list.push(query(SRC, SOQL.entries, SOURCE_ENTRIES));
  list.push(query(SRC, SURVEY.entries, SOURCE_ENTRIES));
  list.push(query(SRC, SURVEY.classifications, source[SOQL.classifications].slice(0, 2)));
  list.push(query(SRC, SURVEY.products, [...source[SOQL.bundles], ...source[SOQL.products]]));
  list.push(query(SRC, SURVEY.groups, source[SOQL.groups]));
  list.push(query(SRC, SURVEY.components, source[SOQL.components]));
  list.push(query(TGT, SURVEY.products, [record('Product2', { Id: LAPTOP, Name: 'Laptop Pro', Family: 'Hardware',
    Description: 'Laptop with\r\nmemory\tand dock' })]));
  // The target's copies: found by their keys, not by their natural key (their price book is gone).
  list.push(query(TGT, SURVEY.entries, [orphan(1, 1999), orphan(2, 1799)], { times: 1 }));
  list.push(query(TGT, SURVEY.keyedEntries, [orphan(1, 1999), orphan(2, 1799)], { times: 1 }));
  list.push(query(TGT, SURVEY.entries, remaining));
  list.push(query(TGT, SURVEY.keyedEntries, remaining));
  list.push(query(TGT, 'SELECT Id, Name, IsStandard FROM Pricebook2', Object.entries(BOOKS).map(([Name, Id]) =>
    ({ attributes: { type: 'Pricebook2' }, Id, Name, IsStandard: Name === 'Standard Price Book' }))));
  list.push(query(TGT, 'SELECT Id, Name FROM ProductRelationshipType', [{ attributes: { type: 'ProductRelationshipType' },
    Id: '0yoT00000000000001', Name: 'Bundle to Bundle Component Relationship' }]));
  // One tag of the Standard entry's record in a constraint model.
  list.push(query(TGT, 'COUNT(Id) tagCount FROM ExpressionSetConstraintObj', [{ attributes: { type: 'AggregateResult' },
    ReferenceObjectId: TARGET_ENTRY[1], tagCount: 1 }]));
  // The delete: the target has already lost the second entry.
  list.push({ args_prefix: ['api', 'request', 'rest'], args_containing: ['--method', 'DELETE'], args_include: [TGT],
    composite_delete: { refuse: { [TARGET_ENTRY[2]]: ['ENTITY_IS_DELETED', 'entity is deleted'] } } });
  return list;
}

const stateChanged = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);
const sessionLog = (workspace) => {
  const logs = join(workspace, 'tarnwick', 'logs');
  return readdirSync(logs).flatMap((name) => readFileSync(join(logs, name), 'utf8').trim().split('\n')).map((l) => JSON.parse(l));
};

// Compares the bundle and asks for its deploy: the health check comes first and finds the two
// entries; resolves with the fake `sf`, the client and the targetHealth screen.
async function healthScreen(t, extra) {
  const sf = scenario(t, { extra });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  const mark = client.notifications.length;
  await client.request('workflow/deploy', { selected: [{ metadataType: 'ProductBundle', name: 'Laptop Pro' }], flsMode: 'NONE',
    deployMode: 'BEST_EFFORT' });
  const health = (await client.notification(stateChanged((s) => s.kind !== 'reviewing' && !s.activeOperation), mark)).params.state;
  assert.equal(health.kind, 'targetHealth', JSON.stringify(health));
  assert.deepEqual(health.findings.map((f) => f.fixable), [true, true]);
  return { sf, client, health };
}

test('the fix deletes the chosen target records in one request, reports the refusal and checks again', async (t) => {
  const sf = scenario(t, { extra: rules([orphan(2, 1799)]) });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));

  let mark = client.notifications.length;
  await client.request('workflow/deploy', { selected: [{ metadataType: 'ProductBundle', name: 'Laptop Pro' }], flsMode: 'NONE',
    deployMode: 'BEST_EFFORT' });
  let health = (await client.notification(stateChanged((s) => s.kind !== 'reviewing' && !s.activeOperation), mark)).params.state;
  assert.equal(health.kind, 'targetHealth', JSON.stringify(health));
  const problem = 'the target\'s copy points at a record the target does not have in Pricebook2Id, and this update would not '
    + 'replace it; the target refuses every save of such a record';
  assert.deepEqual(health.findings.map((f) => [f.index, f.kind, f.object, f.label, f.fixable, f.problem]), [
    [0, 'unfixable', 'PricebookEntry', 'PricebookEntry Laptop Pro in Partner Price Book', true, problem],
    [1, 'unfixable', 'PricebookEntry', 'PricebookEntry Laptop Pro in Standard Price Book', true, problem]]);
  const anew = 'Delete it in the target; the deploy then creates it anew from the source, under a new Id.';
  assert.deepEqual(health.findings.map((f) => f.fix), [`${anew} No constraint model tag in the target addresses it.`,
    `${anew} 1 constraint model tag in the target addresses it and is deleted with it; deploy the model that carries it in the `
    + 'same run to recreate it.']);
  assert.deepEqual(health.fixRefusals, []);
  assert.equal(health.fixable, true);

  mark = client.notifications.length;
  const before = sf.calls().length;
  const fix = await client.request('workflow/confirmTargetHealth', { action: 'fix', findings: [0, 1] });
  assert.equal(typeof fix.operationId, 'number');
  health = (await client.notification(stateChanged((s) => s.kind === 'targetHealth' && !s.activeOperation), mark)).params.state;

  const deletes = sf.calls().slice(before).filter((argv) => argv.includes('DELETE'))
    .map((argv) => argv.map((arg) => (arg.startsWith('@') ? '@body' : arg)));
  assert.deepEqual(deletes, [['api', 'request', 'rest',
    `/services/data/v67.0/composite/sobjects?ids=${TARGET_ENTRY[2]},${TARGET_ENTRY[1]}&allOrNone=false`,
    '--method', 'DELETE', '--body', '@body', '--target-org', TGT, '--include']]);
  assert.deepEqual(health.fixRefusals, ['PricebookEntry Laptop Pro in Partner Price Book: ENTITY_IS_DELETED: entity is deleted']);
  // The fresh check finds the refused entry still in place and nothing else.
  assert.deepEqual(health.findings.map((f) => [f.index, f.label, f.fixable]),
    [[0, 'PricebookEntry Laptop Pro in Partner Price Book', true]]);
  const surveyed = sf.calls().slice(before).filter((argv) => argv[0] === 'data' && argv[3].includes(SURVEY.keyedEntries));
  assert.equal(surveyed.length, 1);

  const log = sessionLog(client.workspace);
  const record = log.find((r) => r.event === 'targetHealthFix');
  assert.ok(record, 'no targetHealthFix record');
  assert.deepEqual([record.deleted, record.refused], [{ PricebookEntry: 1 }, 1]);
  await client.finish();
});

test('the fix reads the chosen records again and leaves one repaired since the check', async (t) => {
  // Between the check and the fix, someone gave the Partner entry its price book back.
  const repaired = { ...orphan(2, 1799), Pricebook2Id: BOOKS['Partner Price Book'],
    Pricebook2: { attributes: { type: 'Pricebook2' }, Id: BOOKS['Partner Price Book'] } };
  const { sf, client } = await healthScreen(t, rules([], [orphan(1, 1999), repaired]));
  const mark = client.notifications.length;
  const before = sf.calls().length;
  await client.request('workflow/confirmTargetHealth', { action: 'fix', findings: [0, 1] });
  const health = (await client.notification(stateChanged((s) => s.kind === 'targetHealth' && !s.activeOperation), mark))
    .params.state;
  const after = sf.calls().slice(before);
  const reread = after.filter((argv) => argv[0] === 'data' && argv[3].includes('FROM PricebookEntry WHERE Id IN ('));
  assert.equal(reread.length, 1);
  assert.ok(reread[0][3].startsWith('SELECT Id, '), reread[0][3]);
  assert.ok(reread[0][3].includes('Pricebook2Id, Pricebook2.Id'), reread[0][3]);
  // Only the entry that still points at a missing price book is deleted.
  const deletes = after.filter((argv) => argv.includes('DELETE')).map((argv) => argv[3]);
  assert.deepEqual(deletes, [`/services/data/v67.0/composite/sobjects?ids=${TARGET_ENTRY[1]}&allOrNone=false`]);
  assert.deepEqual(health.fixRefusals, ['PricebookEntry Laptop Pro in Partner Price Book: not deleted: the record no longer '
    + 'points at a record the target does not have']);
  await client.finish();
});

test('a cancel during the delete shows how far the fix came on the health screen that comes back', async (t) => {
  const slowDelete = { args_prefix: ['api', 'request', 'rest'], args_containing: ['--method', 'DELETE'], args_include: [TGT],
    delay: 30, composite_delete: {} };
  const { sf, client } = await healthScreen(t, [slowDelete, ...rules([orphan(2, 1799)])]);
  const mark = client.notifications.length;
  await client.request('workflow/confirmTargetHealth', { action: 'fix', findings: [0, 1] });
  while (!sf.calls().some((argv) => argv.includes('DELETE'))) {
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
  await client.request('workflow/cancel', {});
  const text = 'The target fix was cancelled after 0 of 2 records were deleted; a delete request for 2 more was already '
    + 'sent and may have been applied by the target.';
  const shown = (await client.notification(stateChanged((s) => s.kind === 'targetHealth' && !s.activeOperation
    && s.fixRefusals.length > 0), mark)).params.state;
  assert.deepEqual(shown.fixRefusals, [text]);
  assert.equal(shown.findings.length, 2);
  await client.finish();
});
