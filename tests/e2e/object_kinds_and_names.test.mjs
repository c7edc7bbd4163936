// Row verdicts through the real server, real git and the fake `sf`: a new big object with its field
// and its index is created whole, into a new branch and into an org; a custom metadata record
// whose root tag was only re-wrapped is unchanged; a milestone the org names with ".." is kept
// from a deploy with the reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { componentSuccess, deployResult, folder, listedOrg, ok, orgFolderRules, records } from './support/fake_sf.mjs';
import { deploySelected, gitEndpoint as gitSide, gitIdentity, newBranchEndpoint as newBranch, startRepositoryServer,
  writeFiles } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const XSI = 'http://www.w3.org/2001/XMLSchema-instance';
const PACKAGE = 'force-app/main/default';
const xml = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n${body}\n`;

const BIG_OBJECT = {
  'objects/New__b/New__b.object-meta.xml': xml(`<CustomObject xmlns="${NS}">\n`
    + '    <deploymentStatus>Deployed</deploymentStatus>\n    <label>New</label>\n'
    + '    <pluralLabel>News</pluralLabel>\n</CustomObject>'),
  'objects/New__b/fields/G__c.field-meta.xml': xml(`<CustomField xmlns="${NS}">\n`
    + '    <fullName>G__c</fullName>\n    <label>G</label>\n    <length>40</length>\n'
    + '    <required>true</required>\n    <type>Text</type>\n</CustomField>'),
  'objects/New__b/indexes/NewIndex.index-meta.xml': xml(`<Index xmlns="${NS}">\n`
    + '    <fullName>NewIndex</fullName>\n    <fields>\n        <name>G__c</name>\n'
    + '        <sortDirection>DESC</sortDirection>\n    </fields>\n    <label>New Index</label>\n</Index>'),
};
// The record as one branch writes it, and with its root tag's attributes one to a line.
const record = (root) => xml(`${root}\n    <label>One</label>\n    <protected>false</protected>\n`
  + '    <values>\n        <field>Amount__c</field>\n'
  + '        <value xsi:type="xsd:double">1.5</value>\n    </values>\n</CustomMetadata>');
const RECORD = 'customMetadata/Rate.One.md-meta.xml';
const RECORD_ONE_LINE = record(`<CustomMetadata xmlns="${NS}" xmlns:xsi="${XSI}" xmlns:xsd="http://www.w3.org/2001/XMLSchema">`);
const RECORD_WRAPPED = record(`<CustomMetadata\n    xmlns="${NS}"\n    xmlns:xsi="${XSI}"\n`
  + '    xmlns:xsd="http://www.w3.org/2001/XMLSchema"\n>');

// A repository whose branch "old" holds the record on one line, and whose "main" (checked out)
// re-wraps the record's root tag and adds the big object.
function repository(t) {
  const path = folder(t, 'wrenfold-kinds-repo-');
  const git = (args) => execFileSync('git', ['-C', path, ...args], { env: { ...process.env, ...gitIdentity } }).toString();
  git(['init', '-q', '-b', 'main']);
  writeFileSync(join(path, 'sfdx-project.json'), JSON.stringify({
    packageDirectories: [{ path: 'force-app', default: true }], sourceApiVersion: '65.0' }));
  writeFiles(join(path, PACKAGE), { [RECORD]: RECORD_ONE_LINE });
  git(['add', '-A']);
  git(['commit', '-q', '--no-gpg-sign', '-m', 'old']);
  git(['branch', 'old']);
  writeFiles(join(path, PACKAGE), { [RECORD]: RECORD_WRAPPED, ...BIG_OBJECT });
  git(['add', '-A']);
  git(['commit', '-q', '--no-gpg-sign', '-m', 'new']);
  return { path, git };
}

const orgSide = (alias) => ({ kind: 'org', alias });

async function select(client, method, endpoint) {
  const from = client.notifications.length;
  await client.request(method, { endpoint });
  const key = method === 'workflow/selectSource' ? 'source' : 'target';
  return client.settled((s) => s.kind === 'selecting' && s[key], from);
}

// Picks the names type after type (each listing must show them) and compares.
async function compare(client, source, target, picks) {
  await select(client, 'workflow/selectSource', source);
  await select(client, 'workflow/selectTarget', target);
  let previous = [];
  for (const [type, names] of picks) {
    const from = client.notifications.length;
    await client.request('workflow/selectMetadataType', { metadataType: type, currentSelection: previous });
    const listed = await client.settled((s) => s.kind === 'selecting' && s.currentType === type, from);
    const offered = listed.components.map((c) => c.apiName);
    assert.ok(names.every((n) => offered.includes(n)), `${type}: ${JSON.stringify(listed.errorMessage ?? offered)}`);
    previous = names;
  }
  const from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: previous });
  const review = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error'
    || (s.kind === 'selecting' && Boolean(s.errorMessage)), from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review).slice(0, 2000));
  return review;
}

const deploy = (client, selected) => deploySelected(client, selected, { confirm: ['selectingTests'] });

const rowsOf = (review) => Object.fromEntries(review.differences.map((r) =>
  [`${r.metadataType}:${r.name}`, [r.change, r.deployable, r.blockReason, r.metadataDeploy]]));
const BIG_PICKS = [['CustomField', ['New__b']], ['Index', ['New__b.NewIndex']]];
const BIG_ROWS = {
  'CustomObject:New__b': ['ADD', true, null, 'FULL'],
  'CustomField:New__b.G__c': ['ADD', true, null, 'FULL'],
  'Index:New__b.NewIndex': ['ADD', true, null, 'FULL'],
};
const bigSelection = Object.keys(BIG_ROWS).map((key) => {
  const [metadataType, name] = key.split(':');
  return { metadataType, name };
});

test('git into a new branch: a new big object comes whole with its field and index; a re-wrapped root tag is no change', async (t) => {
  const { path, git } = repository(t);
  const client = await startRepositoryServer(t, 'kinds');
  const review = await compare(client, gitSide(path, 'main', true), newBranch(path, 'big', 'old'),
    [...BIG_PICKS, ['CustomMetadata', ['Rate.One']]]);
  assert.deepEqual(rowsOf(review), { ...BIG_ROWS, 'CustomMetadata:Rate.One': ['NO_CHANGE', true, null, 'FULL'] });

  const screen = await deploy(client, bigSelection);
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  const changed = git(['diff', '--no-renames', '--name-status', 'old', 'big']).trim().split('\n').sort();
  assert.deepEqual(changed, Object.keys(BIG_OBJECT).map((p) => `A\t${PACKAGE}/${p}`).sort());
  for (const [relative, text] of Object.entries(BIG_OBJECT)) {
    assert.equal(git(['show', `big:${PACKAGE}/${relative}`]), text, relative);
  }
  assert.deepEqual(client.sf.calls(), [], 'no sf call between two branches');
});

// The fake `sf` for orgs: `dev` and `prod`, retrieving from their folders, `prod` a developer org.
function orgRules({ folders, listings = {}, deploy = [] }) {
  const rules = [
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.70.7', version: '2.70.7' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: ok({ nonScratchOrgs: [], sandboxes: [listedOrg('dev', '00D000000000002AAA'), listedOrg('prod', '00D000000000001AAA')], scratchOrgs: [] }) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
  ];
  for (const [alias, root] of Object.entries(folders)) {
    rules.push(...orgFolderRules(alias, root, listings[alias]));
  }
  rules.push(...deploy);
  rules.push({ args_prefix: ['org', 'list', 'metadata'], json: ok([]) });
  rules.push({ args_prefix: ['data', 'query'], json: records([]) });
  return rules;
}

test('git into an org: the package holds the new big object, its field and its index', async (t) => {
  const { path } = repository(t);
  const snapshot = join(folder(t, 'wrenfold-kinds-snap-'), 'sent');
  const client = await startRepositoryServer(t, 'kinds', orgRules({
    folders: { prod: folder(t, 'wrenfold-kinds-prod-') },
    deploy: [{ args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
      json: ok(deployResult(bigSelection.map((s) => componentSuccess(s.metadataType, s.name)))) }],
  }));
  const review = await compare(client, gitSide(path, 'main', true), orgSide('prod'), BIG_PICKS);
  assert.deepEqual(rowsOf(review), BIG_ROWS);

  const screen = await deploy(client, bigSelection);
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.deepEqual(screen.summary.fieldResults.map((r) => `${r.metadataType}:${r.name} ${r.status} ${r.message}`).sort(),
    Object.keys(BIG_ROWS).map((key) => `${key} SUCCEEDED Component deployed successfully.`).sort());
  // A new object goes as the document made of its compared properties: a big object has no name
  // field to carry. Its field and index go as the source wrote them.
  const generated = xml(`<CustomObject xmlns="${NS}">\n`
    + '    <label>New</label>\n    <pluralLabel>News</pluralLabel>\n'
    + '    <deploymentStatus>Deployed</deploymentStatus>\n</CustomObject>');
  for (const [relative, text] of Object.entries(BIG_OBJECT)) {
    const sent = join(snapshot, 'main/default', relative);
    assert.ok(existsSync(sent), `${relative} not in ${JSON.stringify(readdirSync(join(snapshot, 'main/default')))}`);
    assert.equal(readFileSync(sent, 'utf8'), relative.endsWith('.object-meta.xml') ? generated : text, relative);
  }
});

test('org to org: a milestone named with ".." is compared and kept from a deploy with the reason', async (t) => {
  const dev = writeFiles(folder(t, 'wrenfold-kinds-dev-'), {
    'milestoneTypes/First..Response.milestoneType-meta.xml':
      xml(`<MilestoneType xmlns="${NS}">\n    <recurrenceType>none</recurrenceType>\n</MilestoneType>`),
    'milestoneTypes/Second Response.milestoneType-meta.xml':
      xml(`<MilestoneType xmlns="${NS}">\n    <recurrenceType>none</recurrenceType>\n</MilestoneType>`),
  });
  const client = await startRepositoryServer(t, 'kinds', orgRules({
    folders: { dev, prod: folder(t, 'wrenfold-kinds-prod-') },
    listings: { dev: { MilestoneType: ['First..Response', 'Second Response'] } },
  }));
  const review = await compare(client, orgSide('dev'), orgSide('prod'),
    [['MilestoneType', ['First..Response', 'Second Response']]]);
  assert.deepEqual(rowsOf(review), {
    'MilestoneType:First..Response': ['ADD', false,
      "The component cannot be deployed: its name holds '..', which is never written into a file name.", 'FULL'],
    'MilestoneType:Second Response': ['ADD', true, null, 'FULL'],
  });
});
