// Every selected name is accounted for, through the real server, the fake `sf` and real git: a
// name the CLI cannot be asked for (a flow "Bad-Name") is left out of both sides with a note and
// the other names are compared; a site's default audience, named after the site ("Default_E-Bikes",
// "Default_Customer Site"), is compared and deployed both ways; a selected class and page whose
// files are gone from the working tree by the time of the comparison are named in their notes; an
// object picked under "Objects & Custom Fields" is accounted for by any row of its object, in a
// small project and in the real sample, and one the source keeps only under other types (a custom
// metadata type without fields, an object known by a list view alone) is named with them; a label in a labels file that no longer parses is named
// as not compared, with that file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { componentSuccess, deployResult, folder, listedOrg, ok, orgFolderRules, records } from './support/fake_sf.mjs';
import { compare, deploySelected, filesBelow, gitEndpoint, gitIdentity, listing, newBranchEndpoint, selectSide,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';
import { label, labels } from './support/labels.mjs';
import { cloneSample, noSampleReason, sampleBundle } from './support/samples.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const PACKAGE = 'force-app/main/default';
const xml = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n${body}\n`;
const audience = (site) => xml(`<Audience xmlns="${NS}">\n    <audienceName>${site}</audienceName>\n`
  + '    <container>site</container>\n    <formulaFilterType>AllCriteriaMatch</formulaFilterType>\n</Audience>');
const flow = (label) => xml(`<Flow xmlns="${NS}">\n    <apiVersion>65.0</apiVersion>\n    <label>${label}</label>\n`
  + '    <processType>AutoLaunchedFlow</processType>\n    <status>Active</status>\n</Flow>');

// The components of the comparisons, laid out as below main/default.
const FILES = {
  'audience/Default_E-Bikes.audience-meta.xml': audience('Default_E-Bikes'),
  'audience/Default_Customer Site.audience-meta.xml': audience('Default_Customer Site'),
  'flows/Bad-Name.flow-meta.xml': flow('Bad'),
  'flows/Good_Flow.flow-meta.xml': flow('Good'),
};
const AUDIENCES = ['Default_Customer Site', 'Default_E-Bikes'];
const PICKS = { Audience: AUDIENCES, Flow: ['Bad-Name', 'Good_Flow'] };
const BAD_NAME_NOTE = 'Flows whose names cannot be asked of the CLI, so without a row: Bad-Name.';
const COMPARED = {
  'Audience Default_Customer Site': 'ADD',
  'Audience Default_E-Bikes': 'ADD',
  'Flow Good_Flow': 'ADD',
};

// A repository whose branch "bare" holds the project file alone and whose "main" (checked out)
// adds `files` below the package directory.
function repository(t, files) {
  const path = folder(t, 'wrenfold-names-repo-');
  const git = (...args) => execFileSync('git', ['-C', path, ...args], { env: { ...process.env, ...gitIdentity } }).toString();
  git('init', '-q', '-b', 'main');
  writeFileSync(join(path, 'sfdx-project.json'), JSON.stringify({
    packageDirectories: [{ path: 'force-app', default: true }], sourceApiVersion: '65.0' }));
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'project');
  git('branch', 'bare');
  writeFiles(join(path, PACKAGE), files);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '--allow-empty', '-m', 'components');
  return { path, git };
}

const orgSide = (alias) => ({ kind: 'org', alias });

// The fake `sf` for the developer org `dev` (its files from `root`, listed by type) and `deploy`
// rules before the catch-alls.
function orgRules(root, listings, deploy = []) {
  const rules = [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA')] }) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
  ];
  rules.push(...orgFolderRules('dev', root, listings));
  rules.push(...deploy);
  rules.push({ args_prefix: ['org', 'list', 'metadata'], json: ok([]) });
  rules.push({ args_prefix: ['data', 'query'], json: records([]) });
  return rules;
}

const rowsOf = (review) => Object.fromEntries(review.differences.map((r) => [`${r.metadataType} ${r.name}`, r.change]));
const selectedOf = (review) => review.differences.map((r) => ({ metadataType: r.metadataType, name: r.name }));
const retrieveManifests = (client) => client.sf.entries()
  .filter((e) => e.argv.slice(0, 3).join(' ') === 'project retrieve start').map((e) => e.manifest);

test('org into a new branch: the default audiences are compared and written; a flow named "Bad-Name" is '
  + 'left out with its note and the other flow is compared', async (t) => {
  const { path, git } = repository(t, {});
  const dev = writeFiles(folder(t, 'wrenfold-names-dev-'), FILES);
  const client = await startRepositoryServer(t, 'names', orgRules(dev, PICKS));
  const { review } = await compare(client, orgSide('dev'), newBranchEndpoint(path, 'deployed', 'bare'), PICKS);
  assert.deepEqual(rowsOf(review), COMPARED);
  assert.ok(review.differences.every((r) => r.deployable), JSON.stringify(review.differences));
  assert.ok(review.dependencyWarnings.includes(BAD_NAME_NOTE), JSON.stringify(review.dependencyWarnings));
  const manifests = retrieveManifests(client);
  assert.ok(manifests.length > 0);
  assert.ok(manifests.every((m) => !m.includes('Bad-Name')), manifests.join('\n'));
  assert.ok(manifests.some((m) => m.includes('<members>Default_E-Bikes</members>')), manifests.join('\n'));

  const screen = await deploySelected(client, selectedOf(review), { confirm: [] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.ok(screen.summary.fieldResults.every((r) => r.status === 'SUCCEEDED'), JSON.stringify(screen.summary));
  const written = git('ls-tree', '-r', '--name-only', 'deployed').trim().split('\n').sort();
  const expected = Object.keys(FILES).filter((f) => !f.includes('Bad-Name')).map((f) => `${PACKAGE}/${f}`);
  assert.deepEqual(written, ['sfdx-project.json', ...expected].sort());
  for (const file of expected) {
    assert.equal(git('show', `deployed:${file}`), FILES[file.slice(PACKAGE.length + 1)], file);
  }
});

test('git into an org: the default audiences are compared and deployed; "Bad-Name" has no row and nothing of '
  + 'it reaches sf', async (t) => {
  const { path } = repository(t, FILES);
  const sent = join(folder(t, 'wrenfold-names-sent-'), 'sent');
  const deployed = ['Audience:Default_Customer Site', 'Audience:Default_E-Bikes', 'Flow:Good_Flow'];
  const client = await startRepositoryServer(t, 'names', orgRules(folder(t, 'wrenfold-names-empty-'), {}, [
    { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: sent,
      json: ok(deployResult(deployed.map((key) => componentSuccess(...key.split(':'))))) },
  ]));
  const { review } = await compare(client, gitEndpoint(path, 'main', true), orgSide('dev'), PICKS);
  assert.deepEqual(rowsOf(review), COMPARED);
  assert.ok(review.dependencyWarnings.includes(BAD_NAME_NOTE), JSON.stringify(review.dependencyWarnings));
  const manifests = retrieveManifests(client);
  assert.ok(manifests.every((m) => !m.includes('Bad-Name')), manifests.join('\n'));

  const screen = await deploySelected(client, selectedOf(review), { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.deepEqual(screen.summary.fieldResults.map((r) => `${r.metadataType}:${r.name} ${r.status}`).sort(),
    deployed.map((key) => `${key} SUCCEEDED`));
  const files = filesBelow(join(sent, 'main/default'));
  assert.deepEqual(files, Object.keys(FILES).filter((f) => !f.includes('Bad-Name')).sort());
  for (const file of files) {
    assert.equal(readFileSync(join(sent, 'main/default', file), 'utf8'), FILES[file], file);
  }
  const calls = client.sf.entries().filter((e) => e.argv.slice(0, 3).join(' ') === 'project deploy start');
  assert.ok(calls.length > 0 && calls.every((c) => !JSON.stringify(c).includes('Bad-Name')), JSON.stringify(calls));
});

test('a selected class and page whose files are gone from the working tree are named in their notes', async (t) => {
  const classXml = xml(`<ApexClass xmlns="${NS}">\n    <apiVersion>65.0</apiVersion>\n    <status>Active</status>\n</ApexClass>`);
  const page = xml(`<FlexiPage xmlns="${NS}">\n    <masterLabel>P</masterLabel>\n    <type>AppPage</type>\n</FlexiPage>`);
  const { path } = repository(t, {
    'classes/A.cls': 'public class A {}\n', 'classes/A.cls-meta.xml': classXml,
    'classes/B.cls': 'public class B {}\n', 'classes/B.cls-meta.xml': classXml,
    'flexipages/P.flexipage-meta.xml': page,
  });
  const client = await startRepositoryServer(t, 'names');
  // Both types listed and every name picked; then the files of B and P leave the working tree,
  // as a checkout in a terminal would take them, before the comparison.
  await selectSide(client, 'workflow/selectSource', gitEndpoint(path, 'main', true));
  await selectSide(client, 'workflow/selectTarget', newBranchEndpoint(path, 'copy', 'bare'));
  const classes = (await listing(client, 'ApexClass')).names;
  const pages = (await listing(client, 'FlexiPage', classes)).names;
  const listed = { classes, pages };
  assert.deepEqual(listed, { classes: ['A', 'B'], pages: ['P'] });
  for (const file of ['classes/B.cls', 'classes/B.cls-meta.xml', 'flexipages/P.flexipage-meta.xml']) {
    rmSync(join(path, PACKAGE, file));
  }
  const from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: listed.pages });
  const review = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review).slice(0, 2000));
  assert.deepEqual(rowsOf(review), { 'ApexClass A': 'ADD' });
  const notes = review.dependencyWarnings.filter((w) => w.includes('without a row')).sort();
  assert.deepEqual(notes, [
    'Apex Classes selected but not found in the source, so without a row: B.',
    'Flexi Pages selected but not found in the source, so without a row: P.',
  ]);
});

// Both sides chosen, `type` listed, then `change` applied to the working tree as a checkout in a
// terminal would, before every listed name is compared; the listed names and the review.
async function compareListedAfter(client, path, type, change) {
  await selectSide(client, 'workflow/selectSource', gitEndpoint(path, 'main', true));
  await selectSide(client, 'workflow/selectTarget', newBranchEndpoint(path, 'copy', 'bare'));
  const { names } = await listing(client, type);
  change();
  const from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: names });
  const review = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review).slice(0, 2000));
  return { names, review };
}

const withoutRow = (review) => review.dependencyWarnings.filter((w) => w.includes('without a row'));

test('objects picked with their fields: a standard object extended by fields alone and an object without '
  + 'fields have their rows and no note; a custom metadata type without fields and an object known by a list '
  + 'view alone are named with the types they are listed under; one deleted after the listing is named once '
  + 'as not found', async (t) => {
  const object = (name) => xml(`<CustomObject xmlns="${NS}">\n    <label>${name}</label>\n</CustomObject>`);
  const field = (name) => xml(`<CustomField xmlns="${NS}">\n    <fullName>${name}</fullName>\n`
    + '    <length>80</length>\n    <type>Text</type>\n</CustomField>');
  const { path } = repository(t, {
    'objects/Account/listViews/All_Accounts.listView-meta.xml': xml(`<ListView xmlns="${NS}">\n`
      + '    <fullName>All_Accounts</fullName>\n    <filterScope>Everything</filterScope>\n'
      + '    <label>All Accounts</label>\n</ListView>'),
    'objects/Case/fields/Bar__c.field-meta.xml': field('Bar__c'),
    'objects/Cfg__mdt/Cfg__mdt.object-meta.xml': object('Cfg'),
    'objects/Foo__c/Foo__c.object-meta.xml': object('Foo'),
    'objects/Gone__c/Gone__c.object-meta.xml': object('Gone'),
    'objects/Gone__c/fields/Size__c.field-meta.xml': field('Size__c'),
  });
  const client = await startRepositoryServer(t, 'names');
  const { names, review } = await compareListedAfter(client, path, 'CustomField',
    () => rmSync(join(path, PACKAGE, 'objects/Gone__c'), { recursive: true }));
  assert.deepEqual(names, ['Account', 'Case', 'Cfg__mdt', 'Foo__c', 'Gone__c']);
  assert.deepEqual(rowsOf(review), { 'CustomField Case.Bar__c': 'ADD', 'CustomObject Foo__c': 'ADD' });
  assert.deepEqual(withoutRow(review), [
    'Objects & Custom Fields selected that the source keeps only as components listed under other types, '
      + 'so without a row here: Account (List Views), Cfg__mdt (Custom Metadata Types).',
    'Objects & Custom Fields selected but not found in the source, so without a row: Gone__c.']);
});

test('a label in a labels file that no longer parses is named as not compared with that file, never as '
  + 'not found', async (t) => {
  const broken = `${PACKAGE}/labels/Broken.labels-meta.xml`;
  const { path } = repository(t, {
    'labels/CustomLabels.labels-meta.xml': labels(label('L1', 'One')),
    'labels/Broken.labels-meta.xml': labels(label('L2', 'Two')),
  });
  const client = await startRepositoryServer(t, 'names');
  const { names, review } = await compareListedAfter(client, path, 'CustomLabel',
    () => writeFileSync(join(path, broken), labels(label('L2', 'Two')).replace('</value>', '</valu>')));
  assert.deepEqual(names, ['L1', 'L2']);
  assert.deepEqual(rowsOf(review), { 'CustomLabel L1': 'ADD' });
  assert.ok(review.dependencyWarnings.includes(
    `CustomLabel L2 was not compared: The metadata file could not be parsed: ${broken}`),
  JSON.stringify(review.dependencyWarnings));
  assert.deepEqual(review.dependencyWarnings.filter((w) => w.includes('not found')), []);
});

test('the real sample: every object picked with its fields is accounted for; with Broker__c deleted it '
  + 'alone is named, once', { skip: sampleBundle ? false : noSampleReason }, async (t) => {
  const path = cloneSample(join(folder(t, 'wrenfold-names-sample-'), 'dreamhouse'));
  execFileSync('git', ['-C', path, 'branch', 'bare']);
  for (const gone of [false, true]) {
    const client = await startRepositoryServer(t, 'names');
    const objects = join(path, PACKAGE, 'objects');
    const { names, review } = await compareListedAfter(client, path, 'CustomField',
      () => { if (gone) rmSync(join(objects, 'Broker__c'), { recursive: true }); });
    assert.ok(names.includes('Broker__c') && names.length > 1, JSON.stringify(names));
    assert.deepEqual(withoutRow(review), gone
      ? ['Objects & Custom Fields selected but not found in the source, so without a row: Broker__c.']
      : [], JSON.stringify(review.dependencyWarnings));
  }
});
