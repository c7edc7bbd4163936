// Objects whose files lie in several folders, as the Salesforce CLI reads them: Foo__c keeps a
// field in a second folder of its package directory, Bar__c one in a second package directory,
// and Dup__c keeps one field file in two folders. Through the real server, real git and the fake
// `sf`: a comparison of two commits, a deploy into a new branch and a deploy to an org see every
// field, and only the field kept twice is warned of.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { componentSuccess, deployResult, folder, ok, records } from './support/fake_sf.mjs';
import { compare, deploySelected, filesBelow, gitEndpoint, gitIdentity, newBranchEndpoint, startRepositoryServer,
  writeFiles } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const xml = (root, body) => `<?xml version="1.0" encoding="UTF-8"?>\n<${root} xmlns="${NS}">\n${body}</${root}>\n`;
const objectFile = (label) => xml('CustomObject', '    <deploymentStatus>Deployed</deploymentStatus>\n'
  + `    <label>${label}</label>\n    <nameField>\n        <label>${label} Name</label>\n`
  + '        <type>Text</type>\n    </nameField>\n'
  + `    <pluralLabel>${label}s</pluralLabel>\n    <sharingModel>ReadWrite</sharingModel>\n`);
const fieldFile = (name, label) => xml('CustomField', `    <fullName>${name}</fullName>\n    <label>${label}</label>\n`
  + '    <length>40</length>\n    <type>Text</type>\n');

const DEFAULT = 'force-app/main/default/objects';
const FEATURE = 'force-app/feature/objects';
const PKG2 = 'pkg2/main/default/objects';
// Each field file of the fixture, by field, where it lies.
const FIELDS = {
  'Foo__c.A__c': `${DEFAULT}/Foo__c/fields/A__c.field-meta.xml`,
  'Foo__c.B__c': `${FEATURE}/Foo__c/fields/B__c.field-meta.xml`,
  'Bar__c.C__c': `${DEFAULT}/Bar__c/fields/C__c.field-meta.xml`,
  'Bar__c.D__c': `${PKG2}/Bar__c/fields/D__c.field-meta.xml`,
  'Dup__c.E__c': `${DEFAULT}/Dup__c/fields/E__c.field-meta.xml`,
};
const DUP_LEFT_OUT = `${FEATURE}/Dup__c/fields/E__c.field-meta.xml`;
const keptTwice = (side) => `CustomField Dup__c.E__c is kept twice in the ${side} repository: `
  + `${FIELDS['Dup__c.E__c']} is used, ${DUP_LEFT_OUT} is left out.`;

// One repository for the file: the objects on "before" (first commit), every field's label
// changed on "main" (checked out); the copy of Dup__c.E__c that is left out is not changed.
let repository;
const git = (...args) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity } }).toString();
const show = (ref, path) => git('show', `${ref}:${path}`);

before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-split-repo-'));
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  const write = (path, text) => writeFiles(repository, { [path]: text });
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true},{"path":"pkg2"}]}\n');
  for (const object of ['Foo__c', 'Bar__c', 'Dup__c']) write(`${DEFAULT}/${object}/${object}.object-meta.xml`, objectFile(object));
  const fields = (suffix) => {
    for (const [name, path] of Object.entries(FIELDS)) write(path, fieldFile(name.split('.')[1], `${name} ${suffix}`));
  };
  fields('before');
  write(DUP_LEFT_OUT, fieldFile('E__c', 'the copy left out'));
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'first');
  git('branch', 'before');
  fields('after');
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'second');
});

after(() => rmSync(repository, { recursive: true, force: true }));

const gitSide = (name, isCurrent) => gitEndpoint(repository, name, isCurrent);
const newBranch = (name, base) => newBranchEndpoint(repository, name, base);

const startServer = (t, rules) => startRepositoryServer(t, 'split', rules);

// Selects both sides, picks every object the source lists under CustomField and compares; the
// names listed and the review.
const compareObjects = (client, source, target) => compare(client, source, target, { CustomField: null }, { nonEmpty: true });

const fieldRows = (review) => review.differences.filter((r) => r.metadataType === 'CustomField')
  .map((r) => `${r.name} ${r.change}`).sort();
const CHANGED = Object.keys(FIELDS).map((name) => `${name} UPDATE`).sort();

// Deploys the review's field rows without field-level security, confirming the screens on the way;
// the results screen.
async function deployFields(client, review) {
  const selected = review.differences.filter((r) => r.metadataType === 'CustomField' && r.change !== 'NO_CHANGE')
    .map((r) => ({ metadataType: r.metadataType, name: r.name }));
  const screen = await deploySelected(client, selected);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.ok(screen.summary.fieldResults.every((r) => r.status === 'SUCCEEDED'), JSON.stringify(screen.summary));
  return screen;
}

test('git to git: a row per changed field of an object split over folders and package directories', async (t) => {
  const client = await startServer(t);
  for (const [source, target] of [[gitSide('main', true), gitSide('before', false)],
    [gitSide('before', false), gitSide('main', true)]]) {
    const { listed, review } = await compareObjects(client, source, target);
    assert.deepEqual(listed, ['Bar__c', 'Dup__c', 'Foo__c']);
    assert.deepEqual(fieldRows(review), CHANGED, source.branch.name);
    assert.ok(review.differences.every((r) => r.deployable), JSON.stringify(review.differences));
    // Only the field file kept in two places is warned of, once for each side that keeps it so.
    assert.deepEqual(review.dependencyWarnings.filter((w) => w.includes('kept twice')),
      [keptTwice('source'), keptTwice('target')]);
  }
});

test('git to a new branch: each field is written into its own file, the field kept twice where it is used', async (t) => {
  const client = await startServer(t);
  const { review } = await compareObjects(client, gitSide('main', true), newBranch('split', 'before'));
  assert.deepEqual(fieldRows(review), CHANGED);
  await deployFields(client, review);
  const changed = git('diff', '--no-renames', '--name-status', 'before', 'split').trim().split('\n').sort();
  assert.deepEqual(changed, Object.values(FIELDS).map((path) => `M\t${path}`).sort());
  for (const path of Object.values(FIELDS)) assert.equal(show('split', path), show('main', path), path);
  assert.equal(show('split', DUP_LEFT_OUT), show('before', DUP_LEFT_OUT));
});

// ---- An org target, answered by the fake `sf` as the real CLI answers ----

const success = (type, fullName) => componentSuccess(type, fullName,
  { changed: true, created: false, fileName: `objects/${fullName}` });

test('git source to an org: the package sent holds every field of the split objects', async (t) => {
  // The org holds the objects with the fields as "before" has them.
  const prod = folder(t, 'wrenfold-split-prod-');
  for (const [name, path] of Object.entries(FIELDS)) {
    const [object, field] = name.split('.');
    const file = join(prod, 'objects', object, 'fields', `${field}.field-meta.xml`);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, show('before', path));
    writeFileSync(join(prod, 'objects', object, `${object}.object-meta.xml`), objectFile(object));
  }
  const snapshot = join(folder(t, 'wrenfold-split-snap-'), 'sent');
  const client = await startServer(t, [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [{ alias: 'prod',
      username: 'admin@prod.example', orgId: '00D000000000001AAA', instanceUrl: 'https://prod.my.salesforce.com',
      connectedStatus: 'Connected', instanceApiVersion: '65.0' }] }) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve_from: prod },
    { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
      json: ok(deployResult(Object.keys(FIELDS).map((name) => success('CustomField', name)))) },
    { args_prefix: ['data', 'query'], args_containing: ['IsCustomizable = true'], json: records(
      ['Bar__c', 'Dup__c', 'Foo__c'].map((object) => ({ attributes: { type: 'EntityDefinition' }, QualifiedApiName: object,
        Label: object, NamespacePrefix: null, IsCustomizable: true }))) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'], json: records([
      { attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ]);
  const { review } = await compareObjects(client, gitSide('main', true), { kind: 'org', alias: 'prod' });
  assert.deepEqual(fieldRows(review), CHANGED);
  assert.deepEqual(review.dependencyWarnings.filter((w) => w.includes('kept twice')), [keptTwice('source')]);
  await deployFields(client, review);

  const deploys = client.sf.calls().filter((argv) => argv[0] === 'project' && argv[1] === 'deploy');
  assert.equal(deploys.length, 1);
  const fields = filesBelow(snapshot).filter((path) => path.includes('/fields/'));
  assert.deepEqual(fields, Object.keys(FIELDS).map((name) => {
    const [object, field] = name.split('.');
    return `main/default/objects/${object}/fields/${field}.field-meta.xml`;
  }).sort());
  for (const [name, path] of Object.entries(FIELDS)) {
    const [object, field] = name.split('.');
    assert.equal(readFileSync(join(snapshot, `main/default/objects/${object}/fields/${field}.field-meta.xml`), 'utf8'),
      show('main', path), name);
  }
});
