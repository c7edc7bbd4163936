// Product bundles and constraint models compared between two orgs through the real server, with
// the fake `sf` answering the record queries, describes and model text reads in the real CLI's
// shapes: the bundle graph that brings the tagging model, the documents both sides get, the API
// version gate, a model text answered as an object, a failed graph and an incomplete answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startClient } from './support/server.mjs';
import { folder, fakeSf } from './support/fake_sf.mjs';

const success = (result) => ({ status: 0, result, warnings: [] });
// `data query` keeps `attributes` on every record, and on every relationship it follows.
const attributes = (type, id) => ({ type, url: `/services/data/v67.0/sobjects/${type}/${id}` });
const record = (type, fields) => ({ attributes: attributes(type, fields.Id ?? 'x'), ...fields });
const related = (type, fields) => (fields === null ? null : { attributes: { type }, ...fields });
const records = (rows, done = true) => success({ records: rows, totalSize: rows.length, done });

const SOQL = {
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

const field = (name, type = 'string', extra = {}) => ({ name, label: name, type, createable: true, calculated: false,
  autoNumber: false, externalId: false, updateable: true, nillable: true, ...extra });
const DESCRIBED = {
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
function orgRecords(tag, price) {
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

const DEFINITION = '<?xml version="1.0" encoding="UTF-8"?>\n<ExpressionSetDefinition xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + '    <label>Laptop Rules</label>\n    <processType>Constraint</processType>\n</ExpressionSetDefinition>\n';
const MODEL_TEXT = 'type LaptopPro;\r\nconstraint(RAM16 -> true);\n';

// The two orgs: src (nonScratchOrgs) and tgt (sandboxes), with their records, describes and model
// texts; `extra` rules answer first.
function scenario(t, { srcVersion = '67.0', tgtVersion = '67.0', extra = [], modelBody = {} } = {}) {
  const orgs = {
    src: { username: 'admin@src.example', version: srcVersion, group: 'nonScratchOrgs', data: orgRecords('S', 1999.0) },
    tgt: { username: 'admin@tgt.example', version: tgtVersion, group: 'sandboxes', data: orgRecords('T', 1899) },
  };
  const groups = { nonScratchOrgs: [], sandboxes: [], scratchOrgs: [] };
  const rules = [...extra,
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.150.6', version: '2.150.6' } }];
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
    rules.push({ args: ['api', 'request', 'rest', `/services/data/v67.0/sobjects/ExpressionSetDefinitionVersion/${org.data.ids.version}/ConstraintModel`,
      '--method', 'GET', ...who, '--json'],
    json: success({ statusCode: 200, headers: { 'content-type': 'application/json;charset=UTF-8' },
      body: alias in modelBody ? modelBody[alias] : MODEL_TEXT }) });
  }
  rules.push({ args: ['org', 'list', '--skip-connection-status', '--json'], json: success(groups) });
  rules.push({ args_prefix: ['org', 'list', 'metadata'], json: success([]) });
  rules.push({ args_prefix: ['data', 'query'], json: records([]) });
  return fakeSf(t, rules);
}

async function startServer(t, sf) {
  const home = folder(t, 'wrenfold-rc-home-');
  const workspace = folder(t, 'wrenfold-rc-ws-');
  const client = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home, XDG_DATA_HOME: join(home, 'data'),
    LANG: 'C.UTF-8' } });
  t.after(() => { if (client.child.exitCode === null) client.child.kill('SIGKILL'); });
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true, log: 'standard' } });
  return client;
}

const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);
const settled = (s) => s.kind === 'selecting' && !s.activeOperation;

// Chooses src → tgt, picks the bundle on the ProductBundle list and compares.
async function compareBundle(client) {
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
  await client.request('workflow/compare', { currentSelection: ['Laptop Pro'] });
  const ended = (await client.notification(stateWhere((s) => s.kind === 'reviewing' || s.kind === 'error'
    || (s.kind === 'selecting' && s.errorMessage)), mark)).params.state;
  return { ended, mark, listed };
}


// The documents both sides are expected to hold, written out by hand.
const bundleDocument = (price) => `<?xml version="1.0" encoding="UTF-8"?>
<ProductBundle xmlns="urn:tarnwick:revenue-cloud:product-bundle">
    <schema>
        <object name="Product2">
            <compared>Description, Family, Name</compared>
        </object>
        <object name="ProductClassification">
            <compared>Code, Name</compared>
        </object>
        <object name="ProductComponentGroup">
            <compared>Name, Sequence</compared>
        </object>
        <object name="ProductRelatedComponent">
            <compared>Quantity</compared>
        </object>
        <object name="ProductSellingModelOption">
            <compared>IsDefault</compared>
        </object>
        <object name="PricebookEntry">
            <compared>IsActive, UnitPrice</compared>
        </object>
    </schema>
    <product>
        <Description>Laptop with\r
memory\tand dock</Description>
        <Family>Hardware</Family>
        <Name>Laptop Pro</Name>
    </product>
    <classifications>
        <classification code="HW">
            <Code>HW</Code>
            <Name>Hardware</Name>
        </classification>
        <classification code="MEM" parent="HW">
            <Code>MEM</Code>
            <Name>Memory</Name>
        </classification>
    </classifications>
    <groups>
        <group name="Core">
            <Name>Core</Name>
            <Sequence>1</Sequence>
        </group>
    </groups>
    <components>
        <component childProduct="RAM 16GB" group="Core" relationshipType="Bundle to Bundle Component Relationship">
            <Quantity>2</Quantity>
        </component>
    </components>
    <childProducts>
        <childProduct name="RAM 16GB">
            <Family>Memory</Family>
            <Name>RAM 16GB</Name>
            <basedOn>MEM</basedOn>
        </childProduct>
    </childProducts>
    <sellingModelOptions>
    </sellingModelOptions>
    <priceBookEntries>
        <priceBookEntry product="Laptop Pro" priceBook="Standard Price Book" standard="true">
            <IsActive>true</IsActive>
            <UnitPrice>${price}</UnitPrice>
        </priceBookEntry>
    </priceBookEntries>
    <taggedBy>
        <model>LaptopRules</model>
    </taggedBy>
</ProductBundle>
`;
const MODEL_DOCUMENT = `<?xml version="1.0" encoding="UTF-8"?>
<ConstraintModel xmlns="urn:tarnwick:revenue-cloud:constraint-model">
    <definition><![CDATA[${DEFINITION}]]></definition>
    <versions>
        <version name="LaptopRules_V1" status="Active">
            <shell><![CDATA[]]></shell>
            <constraintModel><![CDATA[type LaptopPro;\r
constraint(RAM16 -> true);
]]></constraintModel>
        </version>
    </versions>
    <tags>
        <tag type="Product" tag="RAM16" product="RAM 16GB"/>
    </tags>
</ConstraintModel>
`;

const rowsOf = (ended) => Object.fromEntries(ended.differences.map((r) => [`${r.metadataType}:${r.name}`, r]));
const command = (argv) => argv.slice(0, 3).join(' ');
const RECORD_OBJECTS = /FROM (Product2|ProductClassification|ProductComponentGroup|ProductRelatedComponent|ProductSellingModelOption|PricebookEntry|ExpressionSet|ExpressionSetConstraintObj|ExpressionSetDefinitionVersion)\b/;

test('a selected bundle brings its tagging model, and both sides hold the documents of both', async (t) => {
  const sf = scenario(t);
  const client = await startServer(t, sf);
  const { ended, mark } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  assert.deepEqual(ended.dependencyWarnings, []);
  const rows = rowsOf(ended);
  assert.deepEqual(Object.keys(rows).sort(), ['ConstraintModel:LaptopRules', 'ProductBundle:Laptop Pro']);
  const bundle = rows['ProductBundle:Laptop Pro'];
  const model = rows['ConstraintModel:LaptopRules'];
  assert.equal(bundle.change, 'UPDATE');
  // The model was not asked for: the graph brought it, as the bundle's requirement.
  assert.equal(model.summary, 'No metadata changes (required by Laptop Pro)');
  for (const row of [bundle, model]) {
    assert.equal(row.metadataDeploy, 'RECORDS', row.name);
    assert.equal(row.deployable, true, row.name);
    assert.equal(row.blockReason, null, row.name);
  }
  const retrieving = client.notifications.slice(mark)
    .filter((n) => n.method === 'workflow/progress' && n.params.stage === 'retrievingMetadata' && n.params.detail)
    .map((n) => n.params.detail);
  assert.deepEqual(retrieving, ['ProductBundle', 'ConstraintModel']);

  const view = (metadataType, name) => client.request('workflow/componentSource', { sessionId: ended.sessionId, metadataType, name });
  const bundleView = await view('ProductBundle', 'Laptop Pro');
  assert.equal(bundleView.sourceText, bundleDocument(1999));
  assert.equal(bundleView.targetText, bundleDocument(1899));
  const modelView = await view('ConstraintModel', 'LaptopRules');
  assert.equal(modelView.sourceText, MODEL_DOCUMENT);
  assert.equal(modelView.targetText, MODEL_DOCUMENT);

  // The graph asks the source only; the model texts come through the REST API of the
  // comparison's version.
  const calls = sf.calls();
  assert.equal(calls.filter((c) => c.join(' ').includes('SELECT ExpressionSetId, ReferenceObjectId')
    && c.includes('admin@tgt.example')).length, 0);
  assert.deepEqual(calls.filter((c) => command(c) === 'api request rest').map((c) => c[3]),
    ['/services/data/v67.0/sobjects/ExpressionSetDefinitionVersion/9QMS000000000001AA/ConstraintModel',
      '/services/data/v67.0/sobjects/ExpressionSetDefinitionVersion/9QMT000000000001AA/ConstraintModel']);
  assert.equal(calls.filter((c) => command(c) === 'sobject describe --sobject').length, 1 + 16);
  await client.finish();
});

test('an org at 65.0 blocks both types with no record call after the listing', async (t) => {
  const sf = scenario(t, { tgtVersion: '65.0' });
  const client = await startServer(t, sf);
  const listed = sf.calls().length;
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  const reason = 'Product bundles and constraint models need Metadata API 67.0 or later; this comparison runs on 65.0.';
  assert.deepEqual(ended.dependencyWarnings, [`ProductBundle rows are blocked: ${reason}`,
    `ConstraintModel rows are blocked: ${reason}`]);
  const after = sf.calls().slice(listed).filter((c) => c.join(' ').indexOf("Type = 'Bundle' ORDER BY Name") < 0);
  assert.deepEqual(after.filter((c) => command(c) === 'sobject describe --sobject'), []);
  assert.deepEqual(after.filter((c) => command(c) === 'api request rest'), []);
  assert.deepEqual(after.filter((c) => command(c) === 'data query --query' && RECORD_OBJECTS.test(c[3])), []);
  await client.finish();
});

test('a model text answered as an object blocks the target row, and is a warning on the source', async (t) => {
  const note = (label) => `The constraint model language of version LaptopRules_V1 of LaptopRules in ${label} came back as an object instead of text.`;
  {
    const sf = scenario(t, { modelBody: { tgt: { message: 'not text' } } });
    const client = await startServer(t, sf);
    const { ended } = await compareBundle(client);
    assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
    const model = rowsOf(ended)['ConstraintModel:LaptopRules'];
    assert.equal(model.deployable, false);
    assert.equal(model.blockReason, note('tgt'));
    assert.deepEqual(ended.dependencyWarnings, []);
    await client.finish();
  }
  {
    const sf = scenario(t, { modelBody: { src: { message: 'not text' } } });
    const client = await startServer(t, sf);
    const { ended } = await compareBundle(client);
    assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
    // No source document: no row carries the note, and the bundle's tag names a model the
    // comparison lacks.
    assert.deepEqual(ended.dependencyWarnings, [note('src'),
      'Product bundle Laptop Pro is tagged by constraint model LaptopRules, which is not in this comparison.']);
    await client.finish();
  }
});

test('a failed graph is a warning and the comparison goes on', async (t) => {
  const message = "No such column 'ApiName' on entity 'ExpressionSet'.";
  const failure = { name: 'INVALID_FIELD', message, exitCode: 1, context: 'DataSoqlQuery', data: { errorCode: 'INVALID_FIELD', message },
    stack: `INVALID_FIELD: ${message}`, cause: 'undefined', warnings: [], code: '1', status: 1, commandName: 'DataSoqlQuery' };
  const sf = scenario(t, { extra: [{ args_prefix: ['data', 'query'], args_containing: [SOQL.models],
    args_include: ['--target-org', 'admin@src.example'], times: 1, json: failure, exit: 1 }] });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  assert.deepEqual(ended.dependencyWarnings, [
    'Constraint models tagging the selected product bundles could not be listed in src: Salesforce CLI Revenue Cloud '
    + 'record listing command failed (exit code 1, status 1, timed out: false). Verify the selected Salesforce org is '
    + `authenticated and retry component loading. CLI details: INVALID_FIELD: ${message}`,
    'Product bundle Laptop Pro is tagged by constraint model LaptopRules, which is not in this comparison.']);
  assert.deepEqual(Object.keys(rowsOf(ended)), ['ProductBundle:Laptop Pro']);
  await client.finish();
});

test('an incomplete bundle answer ends on the error screen with the gateway\'s text', async (t) => {
  const sf = scenario(t, { extra: [{ args_prefix: ['data', 'query'], args_containing: [SOQL.bundles],
    args_include: ['--target-org', 'admin@src.example'], json: records([], false) }] });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client);
  assert.equal(ended.kind, 'error', JSON.stringify(ended));
  assert.equal(ended.message, 'Salesforce operation failed.');
  assert.equal(ended.details, 'Salesforce CLI Revenue Cloud record listing command returned an invalid response: result '
    + 'is a truncated listing (done is false or totalSize does not match the returned records). Verify the selected '
    + 'Salesforce org is authenticated and retry component loading.');
  await client.finish();
});
