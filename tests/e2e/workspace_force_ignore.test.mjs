// The user's own .forceignore never reaches the CLI runs in the server's folders, which lie below
// the workspace folder: with the workspace an SFDX project whose .forceignore leaves out profiles
// and a class pattern, and with such a file one folder above the workspace, the roads org to org,
// repository to org and org to a new branch give the rows, the package the CLI sends, the results
// and the commit of an empty workspace folder. The fake `sf` reads .forceignore as the CLI does,
// upward from the package directory to the root of the disk. A dot-file in a bundle, which the
// CLI's own defaults leave out of every package, is neither compared nor sent; one the repository's
// .forceignore takes back is compared and sent with its bundle, as the CLI in that project sends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { folder, listedOrg, ok, orgFolderRules, records } from './support/fake_sf.mjs';
import { compare, deploySelected, filesBelow, gitEndpoint, gitRepository, newBranchEndpoint,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const PACKAGE = 'force-app/main/default';
const USER_FORCE_IGNORE = '**/profiles/**\n**/classes/Ignored*\n';
const xml = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n${body}\n`;
const classMeta = xml(`<ApexClass xmlns="${NS}">\n    <apiVersion>65.0</apiVersion>\n    <status>Active</status>\n</ApexClass>`);
const apexClass = (name, body) => ({ [`classes/${name}.cls`]: `public class ${name} {\n${body}}\n`,
  [`classes/${name}.cls-meta.xml`]: classMeta });
const profile = (field) => ({ 'profiles/Admin.profile-meta.xml': xml(`<Profile xmlns="${NS}">\n    <custom>false</custom>\n`
  + `    <fieldPermissions>\n        <editable>true</editable>\n        <field>Account.${field}</field>\n`
  + '        <readable>true</readable>\n    </fieldPermissions>\n    <userLicense>Salesforce</userLicense>\n</Profile>') });
const bundle = {
  'lwc/foo/foo.js': "import { LightningElement } from 'lwc';\nexport default class Foo extends LightningElement {}\n",
  'lwc/foo/foo.js-meta.xml': xml(`<LightningComponentBundle xmlns="${NS}">\n    <apiVersion>65.0</apiVersion>\n`
    + '    <isExposed>false</isExposed>\n</LightningComponentBundle>'),
};

// The source org and the repository hold the newer class bodies and profile; the target org the
// older ones and the bundle without the dot-file the repository keeps in it.
const DEV = { ...apexClass('IgnoredFoo', '    Integer two;\n'), ...apexClass('Kept', '    Integer two;\n'), ...profile('Two__c') };
const PROD = { ...apexClass('IgnoredFoo', ''), ...apexClass('Kept', ''), ...profile('One__c'), ...bundle };
const REPOSITORY = { ...DEV, ...bundle, 'lwc/foo/.eslintrc.json': '{"extends": ["@salesforce/eslint-config-lwc/recommended"]}\n' };
const CLASS_PICKS = { ApexClass: ['IgnoredFoo', 'Kept'], Profile: ['Admin'] };

// The fake `sf` of the orgs dev and prod; a deploy to prod sends what the CLI resolves of its
// source folder (copied to `sent`, `sent.1`, ...) and deploys every component of it.
function orgRules(t, sent) {
  const dev = writeFiles(folder(t, 'wrenfold-fi-dev-'), DEV);
  const prod = writeFiles(folder(t, 'wrenfold-fi-prod-'), PROD);
  const listings = { ApexClass: ['IgnoredFoo', 'Kept'], Profile: ['Admin'] };
  return [
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA'), listedOrg('prod', '00D000000000001AAA')] }) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
    { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: sent, deploy_from_source: {} },
    ...orgFolderRules('dev', dev, listings),
    ...orgFolderRules('prod', prod, { ...listings, LightningComponentBundle: ['foo'] }),
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
}

// A repository whose branch "bare" holds the project file alone and whose "main" (checked out)
// adds the components below the package directory.
function repository(t) {
  const repo = gitRepository(t, 'wrenfold-fi-repo-', 'main');
  repo.write('sfdx-project.json', '{"packageDirectories": [{"path": "force-app", "default": true}], "sourceApiVersion": "65.0"}\n');
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'project');
  repo.git('branch', 'bare');
  writeFiles(join(repo.root, PACKAGE), REPOSITORY);
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'components');
  return repo;
}

const rowsOf = (review) => review.differences.map((r) => [`${r.metadataType} ${r.name}`, r.change, r.deployable,
  r.blockReason ?? null, r.summary]).sort();
const resultsOf = (screen) => (screen.summary?.fieldResults ?? []).map((r) => [`${r.metadataType} ${r.name}`,
  r.status, r.message]).sort();
const contents = (root) => Object.fromEntries(filesBelow(root).map((path) => [path, readFileSync(join(root, path), 'utf8')]));

// One road: compares, deploys every row that changes something and is deployable, and records
// what the user and the CLI saw.
async function road(client, source, target, picks) {
  const { review } = await compare(client, source, target, picks);
  const selected = review.differences.filter((r) => r.deployable && r.change !== 'NO_CHANGE')
    .map((r) => ({ metadataType: r.metadataType, name: r.name }));
  const screen = await deploySelected(client, selected);
  return { rows: rowsOf(review), notes: review.dependencyWarnings, screen: screen.kind,
    error: screen.errorMessage ?? null, results: resultsOf(screen) };
}

// The three roads with the workspace folder `workspaceRoot`; what each gave.
async function roads(t, workspaceRoot) {
  const sent = join(folder(t, 'wrenfold-fi-sent-'), 'sent');
  const repo = repository(t);
  const client = await startRepositoryServer(t, 'fi', orgRules(t, sent), { workspaceRoot });
  const orgToOrg = await road(client, { kind: 'org', alias: 'dev' }, { kind: 'org', alias: 'prod' }, CLASS_PICKS);
  const repositoryToOrg = await road(client, gitEndpoint(repo.root, 'main', true), { kind: 'org', alias: 'prod' },
    { ...CLASS_PICKS, LightningComponentBundle: ['foo'] });
  const orgToBranch = await road(client, { kind: 'org', alias: 'dev' }, newBranchEndpoint(repo.root, 'deployed', 'bare'),
    CLASS_PICKS);
  const committed = repo.git('ls-tree', '-r', '--name-only', 'deployed').trim().split('\n')
    .map((path) => [path, repo.git('show', `deployed:${path}`)]);
  return { orgToOrg, repositoryToOrg, orgToBranch, committed,
    packages: [sent, `${sent}.1`].map(contents) };
}

// The workspace folder of each case: empty, an SFDX project with the user's .forceignore, and a
// folder below one that holds such a file.
function workspaces(t) {
  const project = writeFiles(folder(t, 'wrenfold-fi-ws-'), { 'sfdx-project.json':
    '{"packageDirectories": [{"path": "force-app", "default": true}]}\n', '.forceignore': USER_FORCE_IGNORE });
  const above = writeFiles(folder(t, 'wrenfold-fi-above-'), { '.forceignore': USER_FORCE_IGNORE });
  mkdirSync(join(above, 'workspace'));
  return { empty: folder(t, 'wrenfold-fi-ws-'), project, above: join(above, 'workspace') };
}

test('the user\'s .forceignore in or above the workspace folder changes no row, package, result or commit; '
  + 'a dot-file in a bundle is not compared, as the CLI never sends it', async (t) => {
  const folders = workspaces(t);
  const [empty, project, above] = await Promise.all([folders.empty, folders.project, folders.above]
    .map((workspaceRoot) => roads(t, workspaceRoot)));

  // What an empty workspace folder gives: the classes and the profile compared and deployed both
  // ways and committed; the bundle whose files differ by its dot-file alone unchanged.
  const changed = (record) => record.rows.map(([key, change]) => `${key} ${change}`);
  assert.deepEqual(changed(empty.orgToOrg), ['ApexClass IgnoredFoo UPDATE', 'ApexClass Kept UPDATE', 'Profile Admin UPDATE']);
  assert.deepEqual(changed(empty.repositoryToOrg), ['ApexClass IgnoredFoo UPDATE', 'ApexClass Kept UPDATE',
    'LightningComponentBundle foo NO_CHANGE', 'Profile Admin UPDATE']);
  assert.deepEqual(changed(empty.orgToBranch), ['ApexClass IgnoredFoo ADD', 'ApexClass Kept ADD', 'Profile Admin ADD']);
  for (const record of [empty.orgToOrg, empty.repositoryToOrg]) {
    assert.deepEqual(record.results.map(([key, status]) => `${key} ${status}`),
      ['ApexClass IgnoredFoo SUCCEEDED', 'ApexClass Kept SUCCEEDED', 'Profile Admin SUCCEEDED'], JSON.stringify(record));
  }
  const sent = ['classes/IgnoredFoo.cls', 'classes/IgnoredFoo.cls-meta.xml', 'classes/Kept.cls', 'classes/Kept.cls-meta.xml',
    'profiles/Admin.profile-meta.xml'].map((path) => `main/default/${path}`);
  assert.deepEqual(empty.packages.map(Object.keys), [sent, sent]);
  assert.equal(empty.packages[1]['main/default/classes/IgnoredFoo.cls'], DEV['classes/IgnoredFoo.cls']);
  assert.deepEqual(empty.committed.map(([path]) => path), ['classes/IgnoredFoo.cls', 'classes/IgnoredFoo.cls-meta.xml',
    'classes/Kept.cls', 'classes/Kept.cls-meta.xml'].map((path) => `${PACKAGE}/${path}`).concat('sfdx-project.json'));

  // The user's file, in the workspace folder or above it, changes none of it.
  assert.deepEqual(project, empty);
  assert.deepEqual(above, empty);
});

test('a dot-file the repository\'s .forceignore takes back is sent with its bundle, read at a ref and on disk, '
  + 'while one it leaves to the defaults is not', async (t) => {
  const sent = join(folder(t, 'wrenfold-fi-sent-'), 'sent');
  const repo = gitRepository(t, 'wrenfold-fi-back-', 'main');
  repo.write('sfdx-project.json', '{"packageDirectories": [{"path": "force-app", "default": true}], "sourceApiVersion": "65.0"}\n');
  repo.write('.forceignore', '!**/.eslintrc.json\n!**/foo/.prettierrc\n');
  writeFiles(join(repo.root, PACKAGE), { ...REPOSITORY, 'lwc/foo/.prettierrc': '{"tabWidth": 4}\n',
    'lwc/foo/.stylelintrc': '{}\n' });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'components');
  const bundleFiles = ['.eslintrc.json', '.prettierrc', 'foo.js', 'foo.js-meta.xml']
    .map((name) => `main/default/lwc/foo/${name}`);
  for (const [index, onDisk] of [false, true].entries()) {
    const client = await startRepositoryServer(t, 'fi', orgRules(t, sent));
    const record = await road(client, gitEndpoint(repo.root, 'main', onDisk), { kind: 'org', alias: 'prod' },
      { LightningComponentBundle: ['foo'] });
    assert.deepEqual(record.rows.map(([key, change, deployable]) => [key, change, deployable]),
      [['LightningComponentBundle foo', 'UPDATE', true]], JSON.stringify(record));
    assert.deepEqual(record.results.map(([key, status]) => `${key} ${status}`), ['LightningComponentBundle foo SUCCEEDED']);
    const pkg = contents(index === 0 ? sent : `${sent}.${index}`);
    assert.deepEqual(Object.keys(pkg), bundleFiles, `on disk: ${onDisk}`);
    assert.equal(pkg['main/default/lwc/foo/.prettierrc'], '{"tabWidth": 4}\n');
    await client.finish();
  }
});
