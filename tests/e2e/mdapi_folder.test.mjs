// A package directory kept in Metadata API format ("src" with "package.xml", "objects/*.object",
// "labels/CustomLabels.labels"), as older projects keep it, through the real server and real git.
// The listing says, once per listing, that those files are not read here and how to convert
// them; as a deploy target, a component the directory keeps in such a file is not deployable and
// its reason names the file, so no second definition is written beside it; a class, named alike
// in both formats, is deployed in place. A directory kept in source format that holds a leftover
// "objects/Job__c.object" beside the object's folder (the public purealoe's shape) is listed with
// a note naming that file, not with the conversion, and its object and field are deployed into
// their source-format files; an object kept there in such a file alone is blocked, asking for that
// file's conversion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { classSidecar, compare, deploySelected, gitEndpoint, gitRepository, listing, newBranchEndpoint, selectSide,
  startRepositoryServer } from './support/repository_server.mjs';
import { label, labels } from './support/labels.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const xml = (root, inner) => `<?xml version="1.0" encoding="UTF-8"?>\n<${root} xmlns="${NS}">\n${inner}</${root}>\n`;
const body = (text) => `public class Util {\n    // ${text}\n}\n`;
const objectXml = xml('CustomObject', '    <deploymentStatus>Deployed</deploymentStatus>\n    <label>Job</label>\n'
  + '    <pluralLabel>Jobs</pluralLabel>\n    <sharingModel>ReadWrite</sharingModel>\n');
const fieldXml = xml('CustomField', '    <fullName>Pay__c</fullName>\n    <label>Pay</label>\n    <type>Checkbox</type>\n'
  + '    <defaultValue>false</defaultValue>\n');

const NOTE = 'The package directory src keeps files in Metadata API format, such as src/labels/CustomLabels.labels: '
  + 'this plugin reads only source format and does not list or compare them, while the Salesforce CLI reads both. '
  + 'Convert them to source format to compare them here: '
  + 'sf project convert mdapi --root-dir src --output-dir <folder>';
const LEFTOVER_NOTE = 'The package directory force-app is kept in source format but also holds files in Metadata API '
  + 'format: force-app/main/default/objects/Bin__c.object, force-app/main/default/objects/Job__c.object. This plugin '
  + 'neither lists, compares nor writes them: a '
  + 'component kept in source format too is read and written there, one kept only in such a file is not deployed '
  + 'into the repository.';
const leftover = (file) => `The target keeps this component in ${file}, a leftover file in Metadata API format in a `
  + 'package directory kept in source format, which this plugin does not read: a deploy would write a second '
  + 'definition beside it. Convert that file to source format, or remove it, first.';
const heldIn = (file) => `The target keeps this component in ${file}, a file in Metadata API format, which this `
  + 'plugin does not read: a deploy would write a second definition beside it. Convert that package directory to '
  + 'source format first.';

// The Metadata API format project: "main" (checked out) with an old class, a label and an object.
function metadataApiRepository(t) {
  const repo = gitRepository(t, 'wrenfold-mdapi-repo-', 'main');
  repo.write('sfdx-project.json', JSON.stringify({ packageDirectories: [{ path: 'src', default: true }],
    sourceApiVersion: '65.0' }));
  repo.write('src/package.xml', xml('Package', '    <version>65.0</version>\n'));
  repo.write('src/classes/Util.cls', body('old'));
  repo.write('src/classes/Util.cls-meta.xml', classSidecar);
  repo.write('src/labels/CustomLabels.labels', labels(label('Greeting', 'Hello')));
  repo.write('src/objects/Job__c.object', objectXml);
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'metadata api format');
  return repo;
}

// A source-format project holding the class changed, the label and a field of the object.
function sourceRepository(t) {
  const repo = gitRepository(t, 'wrenfold-mdapi-source-', 'main');
  const base = 'force-app/main/default';
  repo.write('sfdx-project.json', JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
    sourceApiVersion: '65.0' }));
  repo.write(`${base}/classes/Util.cls`, body('new'));
  repo.write(`${base}/classes/Util.cls-meta.xml`, classSidecar);
  repo.write(`${base}/labels/CustomLabels.labels-meta.xml`, labels(label('Greeting', 'Hello')));
  repo.write(`${base}/objects/Job__c/Job__c.object-meta.xml`, objectXml);
  repo.write(`${base}/objects/Job__c/fields/Pay__c.field-meta.xml`, fieldXml);
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'source format');
  return repo;
}

test('selecting a project kept in Metadata API format names the folder and the conversion in each listing', async (t) => {
  const { root } = metadataApiRepository(t);
  const client = await startRepositoryServer(t, 'mdapi');
  await selectSide(client, 'workflow/selectSource', gitEndpoint(root, 'main', true));
  assert.deepEqual(await listing(client, 'ApexClass'), { names: ['Util'], message: NOTE });
  assert.deepEqual(await listing(client, 'CustomLabel'), { names: [], message: NOTE });
});

test('as a target: the label and the object\'s rows are blocked naming their files, the class is deployed in place', async (t) => {
  const target = metadataApiRepository(t);
  const { root } = sourceRepository(t);
  const client = await startRepositoryServer(t, 'mdapi');
  const { review } = await compare(client, gitEndpoint(root, 'main', true), newBranchEndpoint(target.root, 'deployed', 'main'),
    { ApexClass: ['Util'], CustomLabel: ['Greeting'], CustomField: ['Job__c'] });
  const rows = Object.fromEntries(review.differences.map((r) => [`${r.metadataType} ${r.name}`,
    `${r.change} ${r.deployable} ${r.blockReason}`]));
  assert.equal(rows['ApexClass Util'], 'UPDATE true null');
  assert.equal(rows['CustomLabel Greeting'], `ADD false ${heldIn('src/labels/CustomLabels.labels')}`);
  assert.equal(rows['CustomField Job__c.Pay__c'], `ADD false ${heldIn('src/objects/Job__c.object')}`);
  for (const [key, row] of Object.entries(rows)) {
    if (key.startsWith('CustomObject ')) assert.equal(row, `ADD false ${heldIn('src/objects/Job__c.object')}`);
  }

  const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'Util' }], { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.equal(target.git('diff', '--no-renames', '--name-status', 'main', 'deployed').trim(), 'M\tsrc/classes/Util.cls');
  assert.equal(target.git('show', 'deployed:src/classes/Util.cls'), body('new'));
});

test('a leftover Metadata API file in a source-format directory: named in the listing, the object and its field '
  + 'deployed into their source-format files', async (t) => {
  const target = gitRepository(t, 'wrenfold-mdapi-leftover-', 'main');
  const base = 'force-app/main/default';
  target.write('sfdx-project.json', JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
    sourceApiVersion: '65.0' }));
  target.write(`${base}/objects/Job__c/Job__c.object-meta.xml`, objectXml.replace('<label>Job</label>', '<label>Old</label>'));
  target.write(`${base}/objects/Job__c.object`, objectXml.replace('</sharingModel>\n', `</sharingModel>\n${fieldXml}`));
  target.write(`${base}/objects/Bin__c.object`, objectXml);
  target.git('add', '-A');
  target.git('commit', '-q', '--no-gpg-sign', '-m', 'source format and a leftover');
  const source = sourceRepository(t);
  source.write(`${base}/objects/Bin__c/Bin__c.object-meta.xml`, objectXml);
  source.git('add', '-A');
  source.git('commit', '-q', '--no-gpg-sign', '-m', 'bin');
  const client = await startRepositoryServer(t, 'mdapi');
  await selectSide(client, 'workflow/selectSource', gitEndpoint(target.root, 'main', true));
  assert.deepEqual(await listing(client, 'ApexClass'), { names: [], message: LEFTOVER_NOTE });

  const { review } = await compare(client, gitEndpoint(source.root, 'main', true),
    newBranchEndpoint(target.root, 'deployed', 'main'), { CustomField: ['Bin__c', 'Job__c'] });
  const rows = review.differences.map((r) => `${r.metadataType} ${r.name} ${r.change} ${r.deployable} ${r.blockReason}`);
  assert.deepEqual(rows.sort(), [`CustomObject Bin__c ADD false ${leftover(`${base}/objects/Bin__c.object`)}`,
    'CustomField Job__c.Pay__c ADD true null', 'CustomObject Job__c UPDATE true null'].sort());
  const screen = await deploySelected(client, review.differences.filter((r) => r.deployable)
    .map((r) => ({ metadataType: r.metadataType, name: r.name })));
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.equal(target.git('diff', '--no-renames', '--name-status', 'main', 'deployed').trim(),
    `M\t${base}/objects/Job__c/Job__c.object-meta.xml\nA\t${base}/objects/Job__c/fields/Pay__c.field-meta.xml`);
  assert.equal(target.git('show', `deployed:${base}/objects/Job__c/Job__c.object-meta.xml`), objectXml);
});
