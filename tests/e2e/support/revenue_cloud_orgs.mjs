// Two orgs holding a product bundle and the constraint model that tags it, answered by the fake
// `sf` in the real CLI's shapes, and the server driven to a comparison of the bundle; shared by the
// end-to-end tests of the Revenue Cloud comparison and of the bundle deploy.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startClient } from './server.mjs';
import { folder, fakeSf } from './fake_sf.mjs';

export const success = (result) => ({ status: 0, result, warnings: [] });
// `data query` keeps `attributes` on every record, and on every relationship it follows.
export const attributes = (type, id) => ({ type, url: `/services/data/v67.0/sobjects/${type}/${id}` });
export const record = (type, fields) => ({ attributes: attributes(type, fields.Id ?? 'x'), ...fields });
export const related = (type, fields) => (fields === null ? null : { attributes: { type }, ...fields });
export const records = (rows, done = true) => success({ records: rows, totalSize: rows.length, done });

export const SOQL = {
  bundleListing: "FROM Product2 WHERE Type = 'Bundle' ORDER BY Name",
  bundles: "FROM Product2 WHERE Type = 'Bundle' AND Name IN (",
  products: 'FROM Product2 WHERE Id IN (',
  classifications: 'FROM ProductClassification ORDER BY Code',
  groups: 'FROM ProductComponentGroup WHERE ParentProductId IN (',
  components: 'FROM ProductRelatedComponent WHERE ParentProductId IN (',
  entries: 'FROM PricebookEntry WHERE Product2Id IN (',
  models: "FROM ExpressionSet WHERE UsageType = 'Constraint' ORDER BY ApiName",
  tags: 'FROM ExpressionSetConstraintObj WHERE ReferenceObjectId IN (',
  modelTags: 'FROM ExpressionSetConstraintObj WHERE ExpressionSetId = ',
  versions: 'FROM ExpressionSetDefinitionVersion WHERE ExpressionSetDefinition.DeveloperName = ',
};

export const field = (name, type = 'string', extra = {}) => ({ name, label: name, type, createable: true, calculated: false,
  autoNumber: false, externalId: false, updateable: true, nillable: true, ...extra });
export const DESCRIBED = {
  Product2: [field('Id', 'id', { createable: false }), field('Name'), field('Description', 'textarea'),
    field('Family', 'picklist'), field('ProductCode', 'string', { externalId: true })],
  ProductClassification: [field('Id', 'id', { createable: false }), field('Name'), field('Code')],
  ProductComponentGroup: [field('Id', 'id', { createable: false }), field('Name'), field('Sequence', 'int'),
    field('ParentProductId', 'reference')],
  ProductRelatedComponent: [field('Id', 'id', { createable: false }), field('Quantity', 'double'),
    field('ParentProductId', 'reference')],
  ProductSellingModelOption: [field('Id', 'id', { createable: false }), field('IsDefault', 'boolean')],
  PricebookEntry: [field('Id', 'id', { createable: false }), field('UnitPrice', 'currency'), field('IsActive', 'boolean')],
  ExpressionSet: [field('Id', 'id', { createable: false }), field('Name')],
  ExpressionSetConstraintObj: [field('Id', 'id', { createable: false }), field('ConstraintModelTag')],
};

// The records of one org: `tag` makes its Ids differ from the other org's; `price` is the
// bundle's list price.
export function orgRecords(tag, price) {
  const id = (prefix, n) => `${prefix}${tag}00000000000${n}AAA`.slice(0, 18);
  const ids = { bundle: id('01t', 1), ram: id('01t', 2), group: id('0yG', 1), component: id('0dS', 1),
    entry: id('01u', 1), model: id('9QL', 1), version: id('9QM', 1), tag: id('0yT', 1) };
  const bundle = record('Product2', { Id: ids.bundle, Name: 'Laptop Pro', Description: 'Laptop with\r\nmemory\tand dock',
    Family: 'Hardware', Type: 'Bundle', BasedOn: null });
  const ram = record('Product2', { Id: ids.ram, Name: 'RAM 16GB', Description: null, Family: 'Memory', Type: 'Base',
    BasedOn: related('ProductClassification', { Code: 'MEM' }) });
  const tagRow = record('ExpressionSetConstraintObj', { Id: ids.tag, ConstraintModelTag: 'RAM16', ConstraintModelTagType: 'Product',
    ReferenceObjectId: ids.ram, ExpressionSetId: ids.model });
  return {
    ids,
    [SOQL.bundles]: [bundle],
    [SOQL.products]: [ram],
    [SOQL.classifications]: [
      record('ProductClassification', { Id: id('11B', 1), Name: 'Hardware', Code: 'HW', ParentProductClassification: null }),
      record('ProductClassification', { Id: id('11B', 2), Name: 'Memory', Code: 'MEM',
        ParentProductClassification: related('ProductClassification', { Code: 'HW' }) }),
      record('ProductClassification', { Id: id('11B', 3), Name: 'Unused', Code: 'ZZZ', ParentProductClassification: null })],
    [SOQL.groups]: [record('ProductComponentGroup', { Id: ids.group, Name: 'Core', Sequence: 1,
      ParentProduct: related('Product2', { Name: 'Laptop Pro' }), ParentGroup: null, ParentProductId: ids.bundle })],
    [SOQL.components]: [record('ProductRelatedComponent', { Id: ids.component, Quantity: 2.0, ParentProduct: related('Product2', { Name: 'Laptop Pro' }),
      ParentProductId: ids.bundle, ChildProductId: ids.ram, ChildProduct: related('Product2', { Name: 'RAM 16GB', Type: 'Base' }),
      ChildProductClassification: null, ProductComponentGroup: related('ProductComponentGroup', { Name: 'Core' }),
      ProductRelationshipType: related('ProductRelationshipType', { Name: 'Bundle to Bundle Component Relationship' }),
      ParentSellingModel: null, ChildSellingModel: null })],
    [SOQL.entries]: [record('PricebookEntry', { Id: ids.entry, UnitPrice: price, IsActive: true,
      Product2: related('Product2', { Name: 'Laptop Pro' }),
      Pricebook2: related('Pricebook2', { Name: 'Standard Price Book', IsStandard: true }),
      ProductSellingModel: null, Product2Id: ids.bundle })],
    [SOQL.models]: [record('ExpressionSet', { Id: ids.model, Name: 'Laptop Rules', ApiName: 'LaptopRules',
      ExpressionSetDefinition: related('ExpressionSetDefinition', { NamespacePrefix: null }) })],
    [SOQL.tags]: [tagRow],
    [SOQL.modelTags]: [tagRow],
    [SOQL.versions]: [record('ExpressionSetDefinitionVersion', { Id: ids.version, DeveloperName: 'LaptopRules_V1',
      Status: 'Active', VersionNumber: 1, ExpressionSetDefinition: related('ExpressionSetDefinition', { DeveloperName: 'LaptopRules' }) })],
  };
}

export const DEFINITION = '<?xml version="1.0" encoding="UTF-8"?>\n<ExpressionSetDefinition xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + '    <label>Laptop Rules</label>\n    <processType>Constraint</processType>\n</ExpressionSetDefinition>\n';
export const MODEL_TEXT = 'type LaptopPro;\r\nconstraint(RAM16 -> true);\n';

// The two orgs: src (nonScratchOrgs) and tgt (sandboxes), with their records, describes and model
// texts; `extra` rules answer first.
export function scenario(t, { srcVersion = '67.0', tgtVersion = '67.0', extra = [], modelBody = {} } = {}) {
  const orgs = {
    src: { username: 'admin@src.example', version: srcVersion, group: 'nonScratchOrgs', data: orgRecords('S', 1999.0) },
    tgt: { username: 'admin@tgt.example', version: tgtVersion, group: 'sandboxes', data: orgRecords('T', 1899) },
  };
  const groups = { nonScratchOrgs: [], sandboxes: [], scratchOrgs: [] };
  // `sf version` is answered by the fake as the CLI version it impersonates.
  const rules = [...extra];
  for (const [alias, org] of Object.entries(orgs)) {
    groups[org.group].push({ alias, username: org.username, orgId: `00D${alias}0000000001AAA`,
      instanceUrl: `https://${alias}.my.salesforce.com`, connectedStatus: 'Connected', instanceApiVersion: org.version });
    const who = ['--target-org', org.username];
    rules.push({ args_prefix: ['data', 'query'], args_containing: [SOQL.bundleListing], args_include: ['--target-org', alias],
      json: records([record('Product2', { Id: org.data.ids.bundle, Name: 'Laptop Pro' })]) });
    const files = folder(t, `wrenfold-rc-${alias}-`);
    mkdirSync(join(files, 'expressionSetDefinition'));
    writeFileSync(join(files, 'expressionSetDefinition', 'LaptopRules.expressionSetDefinition-meta.xml'), DEFINITION);
    rules.push({ args_prefix: ['project', 'retrieve', 'start'], args_include: who, retrieve_from: files });
    for (const [text, rows] of Object.entries(org.data)) {
      if (text !== 'ids') rules.push({ args_prefix: ['data', 'query'], args_containing: [text], args_include: who, json: records(rows) });
    }
    for (const [object, fields] of Object.entries(DESCRIBED)) {
      rules.push({ args: ['sobject', 'describe', '--sobject', object, ...who, '--json'],
        json: success({ name: object, label: object, custom: false, fields: fields.map((f) => ({ ...f, referenceTo: [] })) }) });
    }
    // The org sends a model's text as it is (not JSON); a test's own body goes out as JSON.
    rules.push({ args: ['api', 'request', 'rest', `/services/data/v67.0/sobjects/ExpressionSetDefinitionVersion/${org.data.ids.version}/ConstraintModel`,
      '--method', 'GET', ...who, '--include'],
    json: success({ statusCode: 200,
      headers: { 'content-type': alias in modelBody ? 'application/json;charset=UTF-8' : 'application/octet-stream' },
      body: alias in modelBody ? modelBody[alias] : MODEL_TEXT }) });
  }
  rules.push({ args: ['org', 'list', '--skip-connection-status', '--json'], json: success(groups) });
  rules.push({ args_prefix: ['org', 'list', 'metadata'], json: success([]) });
  rules.push({ args_prefix: ['data', 'query'], json: records([]) });
  return fakeSf(t, rules);
}

export async function startServer(t, sf) {
  const home = folder(t, 'wrenfold-rc-home-');
  const workspace = folder(t, 'wrenfold-rc-ws-');
  const client = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home, XDG_DATA_HOME: join(home, 'data'),
    LANG: 'C.UTF-8' } });
  t.after(() => { if (client.child.exitCode === null) client.child.kill('SIGKILL'); });
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true, log: 'standard' } });
  client.workspace = workspace;
  return client;
}

export const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);
export const settled = (s) => s.kind === 'selecting' && !s.activeOperation;

// Chooses src → tgt, picks the bundle (or the list of bundles) on the ProductBundle list and
// compares.
export async function compareBundle(client, name = 'Laptop Pro') {
  let mark = client.notifications.length;
  await client.request('workflow/loadOrgs');
  await client.notification(stateWhere((s) => settled(s) && s.orgs.length > 0), mark);
  for (const [method, alias, has] of [['workflow/selectSource', 'src', 'source'], ['workflow/selectTarget', 'tgt', 'target']]) {
    mark = client.notifications.length;
    await client.request(method, { endpoint: { kind: 'org', alias } });
    await client.notification(stateWhere((s) => settled(s) && s[has]), mark);
  }
  mark = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: 'ProductBundle', currentSelection: [] });
  await client.notification(stateWhere((s) => settled(s) && s.currentType === 'ProductBundle'), mark);
  const listed = client.notifications.length;
  mark = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: [name].flat() });
  const ended = (await client.notification(stateWhere((s) => s.kind === 'reviewing' || s.kind === 'error'
    || (s.kind === 'selecting' && s.errorMessage)), mark)).params.state;
  return { ended, mark, listed };
}
