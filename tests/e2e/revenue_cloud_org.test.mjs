// Product bundles and constraint models compared between two orgs through the real server, with
// the fake `sf` answering the record queries, describes and model text reads in the real CLI's
// shapes: the bundle graph that brings the tagging model, the documents both sides get, the API
// version gate, a model text answered as an object, a failed graph, an incomplete answer, and
// bundles the target matched under names the folding does not claim or beside the bundle's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFINITION, SOQL, compareBundle, orgRecords, record, records, related, scenario, startServer, stateWhere }
  from './support/revenue_cloud_orgs.mjs';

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

const kit = (Id, Name) => record('Product2', { Id, Name, Description: 'Kit', Family: 'Hardware', Type: 'Bundle', BasedOn: null });
const laptop = (tag) => orgRecords(tag, 1)[SOQL.bundles][0];
const bundles = (tag, names) => [laptop(tag), ...names.map((name, n) => kit(`01t${tag}0000000000${n}ZZZ`, name))];
const bundleAnswer = (who, rows) => ({ args_prefix: ['data', 'query'], args_containing: [SOQL.bundles], args_include: ['--target-org', who],
  json: records(rows) });

// Both orgs answer the bundle query with Laptop Pro and `asked` (the source) or `held` (the
// target); the server compares them all.
async function compareKits(t, asked, held) {
  const sf = scenario(t, { extra: [
    { args_prefix: ['data', 'query'], args_containing: [SOQL.bundleListing], json: records(bundles('S', asked)) },
    bundleAnswer('admin@src.example', bundles('S', asked)),
    bundleAnswer('admin@tgt.example', bundles('T', held))] });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client, ['Laptop Pro', ...asked]);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  return { sf, client, rows: rowsOf(ended) };
}

// Deploying `names` is refused before anything reaches an org.
async function deployRefused(sf, client, names) {
  const before = sf.calls().length;
  const mark = client.notifications.length;
  await client.request('workflow/deploy', { selected: names.map((name) => ({ metadataType: 'ProductBundle', name })),
    flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  const refused = (await client.notification(stateWhere((s) => s.kind === 'reviewing' && s.errorMessage), mark)).params.state;
  assert.equal(refused.errorMessage, 'Select at least one deployable component.');
  assert.deepEqual(sf.calls().slice(before), []);
}

const holds = (names) => `The target holds ${names}, which it matched to the names asked; rename the record in one org, then compare again.`;

test('bundles the target answered under names the folding does not claim are blocked, never offered as missing', async (t) => {
  // Asked for five bundles in one query, the target answers with its Laptop Pro, three bundles
  // no asked name claims but a case folding gives one each (a dotted I, a dotless i, a final
  // sigma), and a bundle no folding gives (full-width letters): the first three are blocked for
  // their names, the last one for Dock, the name left without a bundle. Laptop Pro, which got its
  // own bundle, stays as it is.
  const pairs = [['Istanbul Kit', 'İSTANBUL KIT'], ['Kıt Pro', 'KIT PRO'], ['ΟΔΟΣ Kit', 'οδοσ kit'], ['Dock', 'ＳＴＡＮＤ']];
  const asked = pairs.map(([name]) => name);
  const { sf, client, rows } = await compareKits(t, asked, pairs.map(([, held]) => held));
  for (const [name, held] of pairs) {
    const row = rows[`ProductBundle:${name}`];
    assert.deepEqual([row.deployable, row.blockReason, row.summary], [false, holds(held), holds(held)], name);
  }
  assert.deepEqual([rows['ProductBundle:Laptop Pro'].change, rows['ProductBundle:Laptop Pro'].deployable], ['UPDATE', true]);
  await deployRefused(sf, client, asked);
  await client.finish();
});

test('a bundle the target answered with its own record and one it matched beside it is ambiguous', async (t) => {
  // The target answers Istanbul Kit with ISTANBUL KIT, which the name claims, and İSTANBUL KIT,
  // which only a case folding gives: it holds two records of that name, so the row that looked
  // like an UPDATE of ISTANBUL KIT is blocked.
  const { sf, client, rows } = await compareKits(t, ['Istanbul Kit'], ['ISTANBUL KIT', 'İSTANBUL KIT']);
  const row = rows['ProductBundle:Istanbul Kit'];
  const text = 'Ambiguous product bundle name: Istanbul Kit (2 records in tgt).';
  assert.deepEqual([row.deployable, row.blockReason, row.summary], [false, text, text], JSON.stringify(row));
  await deployRefused(sf, client, ['Istanbul Kit']);
  await client.finish();
});

test('a bundle whose name no file name holds is compared, shown and keeps its model', async (t) => {
  // Product names are free text: the quote of `Monitor 27"` cannot stand in a file name on
  // Windows, so the documents are filed under a name made to hold it.
  const name = 'Monitor 27"';
  const parent = related('Product2', { Name: name });
  const extra = [{ args_prefix: ['data', 'query'], args_containing: [SOQL.bundleListing],
    json: records([record('Product2', { Id: '01tS00000000001AAA', Name: name })]) }];
  for (const [who, tag, price] of [['admin@src.example', 'S', 1999.0], ['admin@tgt.example', 'T', 1899]]) {
    const data = orgRecords(tag, price);
    const answers = {
      [SOQL.bundles]: [{ ...data[SOQL.bundles][0], Name: name }],
      [SOQL.groups]: data[SOQL.groups].map((row) => ({ ...row, ParentProduct: parent })),
      [SOQL.components]: data[SOQL.components].map((row) => ({ ...row, ParentProduct: parent })),
      [SOQL.entries]: data[SOQL.entries].map((row) => ({ ...row, Product2: parent })),
    };
    for (const [text, rows] of Object.entries(answers)) {
      extra.push({ args_prefix: ['data', 'query'], args_containing: [text], args_include: ['--target-org', who],
        json: records(rows) });
    }
  }
  const sf = scenario(t, { extra });
  const client = await startServer(t, sf);
  const { ended } = await compareBundle(client, name);
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  assert.deepEqual(ended.dependencyWarnings, []);
  const rows = rowsOf(ended);
  assert.deepEqual(Object.keys(rows).sort(), ['ConstraintModel:LaptopRules', `ProductBundle:${name}`]);
  const bundle = rows[`ProductBundle:${name}`];
  assert.equal(bundle.change, 'UPDATE');
  assert.equal(bundle.deployable, true);
  assert.equal(bundle.blockReason, null);
  assert.equal(rows['ConstraintModel:LaptopRules'].summary, `No metadata changes (required by ${name})`);
  const view = await client.request('workflow/componentSource', { sessionId: ended.sessionId, metadataType: 'ProductBundle', name });
  const expected = (price) => bundleDocument(price).replace('<Name>Laptop Pro</Name>', '<Name>Monitor 27"</Name>')
    .replace('product="Laptop Pro"', 'product="Monitor 27&quot;"');
  assert.equal(view.sourceText, expected(1999));
  assert.equal(view.targetText, expected(1899));
  await client.finish();
});
