// A repository laid out as real projects are (tests/fixtures/nested_project): classes in
// sub-folders whose names hold spaces, test classes outside any type folder, a trigger, a
// permission set and a profile in sub-folders, a class kept in two folders, a site file outside
// its own folder, classes in sub-folders named like other types' folders ("objects", "sites",
// "documents", ...), files of a static resource and of a document named like classes, a folder of
// "lwc" that holds no bundle. Through the real server, real git and the fake `sf`: what a git
// side lists, a comparison of two commits, deploys into a new branch from a git source and from
// an org, and the permission transfer into the repository.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { folder, listedOrg, ok, records } from './support/fake_sf.mjs';
import { gitEndpoint, gitIdentity, listing, newBranchEndpoint, selectSide, startRepositoryServer, writeFiles }
  from './support/repository_server.mjs';

const FIXTURE = fileURLToPath(new URL('../fixtures/nested_project', import.meta.url));
const NS = 'http://soap.sforce.com/2006/04/metadata';
const DEFAULT = 'force-app/main/default';
const ASYNC = `${DEFAULT}/classes/Async Apex Recipes`;
const TESTS = 'force-app/tests/Async Apex Recipes';
const TRIGGER = `${DEFAULT}/triggers/Account/AccountTrigger.trigger`;
const SALES = `${DEFAULT}/permissionsets/team/Sales.permissionset-meta.xml`;
const ADMIN = `${DEFAULT}/profiles/team/Admin.profile-meta.xml`;
const LABELS = `${DEFAULT}/labels/recipes/CustomLabels.labels-meta.xml`;
// Classes kept below folders named like the folders of other types.
const FOLDER_CLASSES = {
  AccountSelector: `${DEFAULT}/classes/objects/AccountSelector.cls`,
  AssetCtl: `${DEFAULT}/classes/contentassets/AssetCtl.cls`,
  DocCtl: `${DEFAULT}/classes/documents/DocCtl.cls`,
  EmailCtl: `${DEFAULT}/classes/emailservices/EmailCtl.cls`,
  InAssets: `${DEFAULT}/contentassets/InAssets.cls`,
  RuleCtl: `${DEFAULT}/classes/restrictionRules/RuleCtl.cls`,
  SiteCtl: `${DEFAULT}/classes/sites/SiteCtl.cls`,
};
// Files of the static resource SomeFolder and of the document folder Logos, not classes.
const NOT_CLASSES = [`${DEFAULT}/staticresources/SomeFolder/In.cls`, `${DEFAULT}/documents/Logos/In.cls`];
const keptTwice = (side) => `ApexClass RecipeUtils is kept twice in the ${side} repository: `
  + `${DEFAULT}/classes/Shared Code/RecipeUtils.cls is used, force-app/tests/Shared Code/RecipeUtils.cls is left out.`;

const sidecar = (type, version) => `<?xml version="1.0" encoding="UTF-8"?>\n<${type} xmlns="${NS}">\n`
  + `    <apiVersion>${version}</apiVersion>\n    <status>Active</status>\n</${type}>\n`;
const xml = (root, body) => `<?xml version="1.0" encoding="UTF-8"?>\n<${root} xmlns="${NS}">\n${body}</${root}>\n`;

// One repository for the whole file: the fixture as the first commit (branch "before"), then on
// "main" (checked out) a second commit that changes a class in a sub-folder, its sidecar, a test
// class outside any type folder, the trigger and a label, adds a class to a sub-folder and a
// label, removes a test class and moves an unchanged class into a deeper folder. Deploys go to new
// branches of it.
let repository;
const git = (...args) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity }, maxBuffer: 1 << 24 }).toString();
const show = (ref, path) => git('show', `${ref}:${path}`);

before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-nested-repo-'));
  cpSync(FIXTURE, repository, { recursive: true });
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'first');
  git('branch', 'before');
  const write = (path, text) => writeFiles(repository, { [path]: text });
  const edit = (path, from, to) => write(path, readFileSync(join(repository, path), 'utf8').replace(from, to));
  edit(`${ASYNC}/QueueableRecipes.cls`, 'LIMIT 1000', 'LIMIT 200');
  write(`${ASYNC}/QueueableRecipes.cls-meta.xml`, sidecar('ApexClass', '65.0'));
  edit(`${TESTS}/QueueableRecipes_Tests.cls`, "'Queueable'", "'Queueable Test'");
  edit(TRIGGER, 'before insert', 'before insert, before update');
  edit(LABELS, 'Welcome to the recipes', 'Welcome back');
  edit(LABELS, '</CustomLabels>', '    <labels>\n        <fullName>Farewell</fullName>\n'
    + '        <language>en_US</language>\n        <protected>false</protected>\n'
    + '        <shortDescription>Farewell</shortDescription>\n        <value>Goodbye</value>\n    </labels>\n'
    + '</CustomLabels>');
  write(`${ASYNC}/BatchRecipes.cls`, 'public with sharing class BatchRecipes implements Database.Batchable<SObject> {\n'
    + '    public Database.QueryLocator start(Database.BatchableContext context) {\n'
    + "        return Database.getQueryLocator('SELECT Id FROM Account');\n    }\n"
    + '    public void execute(Database.BatchableContext context, List<Account> scope) {}\n'
    + '    public void finish(Database.BatchableContext context) {}\n}\n');
  write(`${ASYNC}/BatchRecipes.cls-meta.xml`, sidecar('ApexClass', '65.0'));
  rmSync(join(repository, TESTS, 'AtFutureRecipes_Tests.cls'));
  rmSync(join(repository, TESTS, 'AtFutureRecipes_Tests.cls-meta.xml'));
  const data = `${DEFAULT}/classes/Data Recipes`;
  mkdirSync(join(repository, data, 'Queries'));
  for (const file of ['SOQLRecipes.cls', 'SOQLRecipes.cls-meta.xml']) {
    renameSync(join(repository, data, file), join(repository, data, 'Queries', file));
  }
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'second');
});

after(() => rmSync(repository, { recursive: true, force: true }));

const gitSide = (name, isCurrent) => gitEndpoint(repository, name, isCurrent);
const newBranch = (name, base = null) => newBranchEndpoint(repository, name, base);

// The files a branch changed against `base`, as "M path" / "A path" / "D path" lines, sorted.
function changedFiles(base, branch) {
  const items = git('diff', '--no-renames', '--name-status', '-z', base, branch).split('\0').filter(Boolean);
  const lines = [];
  for (let i = 0; i < items.length; i += 2) lines.push(`${items[i]} ${items[i + 1]}`);
  return lines.sort();
}

const startServer = (t, rules) => startRepositoryServer(t, 'nested', rules);

// Selects both sides, picks `picks` ({type: names, or null for every listed name}) and compares;
// the review.
async function compare(client, source, target, picks) {
  await selectSide(client, 'workflow/selectSource', source);
  const state = await selectSide(client, 'workflow/selectTarget', target);
  let current = [];
  for (const [i, [type, names]] of Object.entries(picks).entries()) {
    // The type the sides' selection lists already is not asked for again.
    const shown = i === 0 && state.currentType === type ? state.components.map((c) => c.apiName)
      : (await listing(client, type, current)).names;
    current = names ?? shown;
  }
  const from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: current });
  const review = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review));
  return review;
}

const rows = (review) => review.differences.map((r) => `${r.metadataType} ${r.name} ${r.change}`).sort();

// Deploys the review's changed rows (or `selected`) with `flsMode`, confirming the test and
// container screens on the way (`containers` names those to choose); the screen it ends on and the
// last container screen shown.
async function deploy(client, review, { flsMode = 'NONE', selected, containers = [] } = {}) {
  const keys = selected ?? review.differences.filter((r) => r.change !== 'NO_CHANGE')
    .map((r) => ({ metadataType: r.metadataType, name: r.name }));
  let from = client.notifications.length;
  await client.request('workflow/deploy', { selected: keys, flsMode, deployMode: 'BEST_EFFORT' });
  const ended = (s) => ['selectingTests', 'selectingFlsContainers', 'results', 'error'].includes(s.kind)
    || (s.kind === 'reviewing' && Boolean(s.errorMessage));
  let screen = await client.settled(ended, from);
  let shown;
  while (screen.kind === 'selectingTests' || screen.kind === 'selectingFlsContainers') {
    from = client.notifications.length;
    if (screen.kind === 'selectingTests') {
      await client.request('workflow/confirmTests', { sessionId: screen.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
    } else {
      shown = screen.containers;
      for (const name of containers) {
        assert.ok(shown.some((c) => c.apiName === name && c.selectable), `${name} in ${JSON.stringify(shown)}`);
      }
      await client.request('workflow/confirmFlsContainers', { deployMode: 'BEST_EFFORT', containers: shown
        .filter((c) => containers.includes(c.apiName)).map((c) => ({ kind: c.kind, apiName: c.apiName })) });
    }
    screen = await client.settled(ended, from);
  }
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.ok(screen.summary.fieldResults.every((r) => r.status === 'SUCCEEDED'), JSON.stringify(screen.summary));
  return { screen, containers: shown };
}

test('a git side lists every component found by its suffix once, under its name, at a ref and in the working tree', async (t) => {
  const client = await startServer(t);
  const classes = {
    before: ['AtFutureRecipes', 'AtFutureRecipes_Tests', 'QueueableRecipes', 'QueueableRecipes_Tests',
      'RecipeTreeViewController', 'RecipeUtils', 'SOQLRecipes', ...Object.keys(FOLDER_CLASSES)].sort(),
    main: ['AtFutureRecipes', 'BatchRecipes', 'QueueableRecipes', 'QueueableRecipes_Tests',
      'RecipeTreeViewController', 'RecipeUtils', 'SOQLRecipes', ...Object.keys(FOLDER_CLASSES)].sort(),
  };
  const labels = { before: ['Greeting', 'RecipeTitle'], main: ['Farewell', 'Greeting', 'RecipeTitle'] };
  const others = {
    ApexTrigger: ['AccountTrigger'],
    PermissionSet: ['Sales'],
    Profile: ['Admin'],
    // "lwc/pubsub" holds a README alone: no bundle.
    LightningComponentBundle: ['recipeCard'],
    // A field file outside "objects" belongs to no object.
    CustomField: ['Recipe__c'],
    // The site file lies outside "sites": a type kept in its own folder only is not found there.
    CustomSite: [],
  };
  for (const side of [gitSide('before', false), gitSide('main', true)]) {
    await selectSide(client, 'workflow/selectSource', side);
    for (const [type, names] of Object.entries({ ApexClass: classes[side.branch.name],
      CustomLabel: labels[side.branch.name], ...others })) {
      assert.deepEqual((await listing(client, type)).names, names, `${type} on ${side.branch.name}`);
    }
  }
  assert.deepEqual(client.sf.calls(), [], 'no sf call for a git side');
});

test('git to git between two commits: the rows of the classes wherever they are kept, and their sources', async (t) => {
  const client = await startServer(t);
  const unchanged = ['ApexClass AtFutureRecipes NO_CHANGE', 'ApexClass RecipeTreeViewController NO_CHANGE',
    'ApexClass RecipeUtils NO_CHANGE', 'ApexClass SOQLRecipes NO_CHANGE',
    ...Object.keys(FOLDER_CLASSES).map((name) => `ApexClass ${name} NO_CHANGE`)];
  const changed = ['ApexClass QueueableRecipes UPDATE', 'ApexClass QueueableRecipes_Tests UPDATE',
    'ApexTrigger AccountTrigger UPDATE', 'CustomLabel Greeting UPDATE', 'CustomLabel RecipeTitle NO_CHANGE'];
  // Each way round: the class only the source commit holds is added; the one only the target holds
  // gives no row.
  for (const [source, target, added] of [
    [gitSide('main', true), gitSide('before', false), ['ApexClass BatchRecipes ADD', 'CustomLabel Farewell ADD']],
    [gitSide('before', false), gitSide('main', true), ['ApexClass AtFutureRecipes_Tests ADD']]]) {
    const review = await compare(client, source, target, { ApexClass: null, ApexTrigger: null, CustomLabel: null });
    assert.deepEqual(rows(review), [...unchanged, ...changed, ...added].sort(), source.branch.name);
    assert.ok(review.differences.every((r) => r.deployable), JSON.stringify(review.differences));
    for (const side of ['source', 'target']) {
      assert.ok(review.dependencyWarnings.includes(keptTwice(side)), JSON.stringify(review.dependencyWarnings));
    }
    // The source view shows each side's own files, wherever the commit keeps them.
    for (const [type, name, path] of [['ApexClass', 'QueueableRecipes', `${ASYNC}/QueueableRecipes.cls`],
      ['ApexClass', 'QueueableRecipes_Tests', `${TESTS}/QueueableRecipes_Tests.cls`], ['ApexTrigger', 'AccountTrigger', TRIGGER]]) {
      const view = await client.request('workflow/componentSource', { sessionId: review.sessionId, metadataType: type, name });
      assert.deepEqual([view.sourceText, view.targetText, view.sourceMetadataText, view.targetMetadataText],
        [show(source.branch.name, path), show(target.branch.name, path), show(source.branch.name, `${path}-meta.xml`),
          show(target.branch.name, `${path}-meta.xml`)], name);
    }
  }
});

test('git source to a new branch: changed components and labels are written where the branch keeps them, a new one under main/default', async (t) => {
  const client = await startServer(t);
  const head = git('rev-parse', 'HEAD');
  const review = await compare(client, gitSide('main', true), newBranch('from-git', 'before'),
    { ApexClass: null, ApexTrigger: null, CustomLabel: null });
  await deploy(client, review);
  assert.deepEqual(changedFiles('before', 'from-git'), [
    `A ${DEFAULT}/classes/BatchRecipes.cls`, `A ${DEFAULT}/classes/BatchRecipes.cls-meta.xml`,
    `M ${ASYNC}/QueueableRecipes.cls`, `M ${ASYNC}/QueueableRecipes.cls-meta.xml`, `M ${LABELS}`, `M ${TRIGGER}`,
    `M ${TESTS}/QueueableRecipes_Tests.cls`]);
  for (const [written, from] of [[`${DEFAULT}/classes/BatchRecipes.cls`, `${ASYNC}/BatchRecipes.cls`],
    [`${ASYNC}/QueueableRecipes.cls-meta.xml`, `${ASYNC}/QueueableRecipes.cls-meta.xml`], [TRIGGER, TRIGGER], [LABELS, LABELS],
    [`${TESTS}/QueueableRecipes_Tests.cls`, `${TESTS}/QueueableRecipes_Tests.cls`]]) {
    assert.equal(show('from-git', written), show('main', from), written);
  }
  // The user's checkout is left alone.
  assert.equal(git('rev-parse', 'HEAD'), head);
  assert.equal(git('status', '--porcelain'), '');
});

// ---- An org source, answered by the fake `sf` as the real CLI answers ----

const fieldGrant = (field, editable, readable) => '    <fieldPermissions>\n'
  + `        <editable>${editable}</editable>\n        <field>${field}</field>\n`
  + `        <readable>${readable}</readable>\n    </fieldPermissions>\n`;
const numberField = (name, label) => xml('CustomField', `    <fullName>${name}</fullName>\n    <label>${label}</label>\n`
  + '    <precision>3</precision>\n    <scale>0</scale>\n    <type>Number</type>\n');

// The org "dev" holding `files` (laid out as below main/default); its listings name what `files`
// holds, and its permission containers are Sales and the profile Admin ("System Administrator").
function devOrg(t, files) {
  const dev = folder(t, 'wrenfold-nested-dev-');
  const types = { classes: 'ApexClass', triggers: 'ApexTrigger', permissionsets: 'PermissionSet', profiles: 'Profile' };
  const names = Object.fromEntries(Object.values(types).map((type) => [type, new Set()]));
  for (const [relative, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dev, relative)), { recursive: true });
    writeFileSync(join(dev, relative), text);
    const [kind, file] = relative.split('/');
    names[types[kind]]?.add(file.split('.')[0]);
  }
  // A profile's listing carries the Id its PermissionSet row names as ProfileId.
  const ids = { Admin: '00e000000000001AAA', Sales: '0PS000000000002AAA' };
  const rules = [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA')] }) },
    ...Object.entries(names).map(([type, members]) => ({ args_prefix: ['org', 'list', 'metadata', '--metadata-type', type],
      json: ok([...members].map((fullName, i) => ({ fullName, id: ids[fullName] ?? `01p00000000000${i}AAA`, type,
        fileName: `${type}/${fullName}`, manageableState: 'unmanaged' }))) })),
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve_from: dev },
    { args_prefix: ['data', 'query'], args_containing: ['FROM PermissionSet WHERE'], json: records([
      { attributes: { type: 'PermissionSet' }, Id: '0PS000000000001AAA', Name: 'X00e000000000001AAA', NamespacePrefix: null,
        IsOwnedByProfile: true, ProfileId: '00e000000000001AAA', Label: null,
        Profile: { attributes: { type: 'Profile' }, Name: 'System Administrator' }, License: null },
      { attributes: { type: 'PermissionSet' }, Id: '0PS000000000002AAA', Name: 'Sales', NamespacePrefix: null,
        IsOwnedByProfile: false, ProfileId: null, Label: 'Sales', Profile: null, License: null }]) },
    { args_prefix: ['data', 'query'], args_containing: ['IsCustomizable = true'], json: records([
      { attributes: { type: 'EntityDefinition' }, QualifiedApiName: 'Recipe__c', Label: 'Recipe', NamespacePrefix: null,
        IsCustomizable: true }]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
  return rules;
}

test('org to a new branch: components are written into the files the repository keeps, new ones under main/default', async (t) => {
  const files = {
    'classes/QueueableRecipes.cls': 'public with sharing class QueueableRecipes {}\n',
    'classes/QueueableRecipes.cls-meta.xml': sidecar('ApexClass', '66.0'),
    'classes/QueueableRecipes_Tests.cls': '@IsTest\nprivate class QueueableRecipes_Tests {}\n',
    'classes/QueueableRecipes_Tests.cls-meta.xml': sidecar('ApexClass', '66.0'),
    'classes/OrgRecipe.cls': 'public with sharing class OrgRecipe {}\n',
    'classes/OrgRecipe.cls-meta.xml': sidecar('ApexClass', '66.0'),
    'triggers/AccountTrigger.trigger': 'trigger AccountTrigger on Account(after insert) {}\n',
    'triggers/AccountTrigger.trigger-meta.xml': sidecar('ApexTrigger', '66.0'),
    'permissionsets/Sales.permissionset-meta.xml': xml('PermissionSet', '    <description>Sales team</description>\n'
      + '    <hasActivationRequired>false</hasActivationRequired>\n    <label>Sales</label>\n'),
  };
  const client = await startServer(t, devOrg(t, files));
  const review = await compare(client, { kind: 'org', alias: 'dev' }, newBranch('from-org'),
    { ApexClass: null, ApexTrigger: null, PermissionSet: null });
  assert.deepEqual(rows(review), ['ApexClass OrgRecipe ADD', 'ApexClass QueueableRecipes UPDATE',
    'ApexClass QueueableRecipes_Tests UPDATE', 'ApexTrigger AccountTrigger UPDATE', 'PermissionSet Sales UPDATE']);
  await deploy(client, review);
  const expected = {
    [`${DEFAULT}/classes/OrgRecipe.cls`]: 'classes/OrgRecipe.cls',
    [`${DEFAULT}/classes/OrgRecipe.cls-meta.xml`]: 'classes/OrgRecipe.cls-meta.xml',
    [`${ASYNC}/QueueableRecipes.cls`]: 'classes/QueueableRecipes.cls',
    [`${ASYNC}/QueueableRecipes.cls-meta.xml`]: 'classes/QueueableRecipes.cls-meta.xml',
    [`${TESTS}/QueueableRecipes_Tests.cls`]: 'classes/QueueableRecipes_Tests.cls',
    [`${TESTS}/QueueableRecipes_Tests.cls-meta.xml`]: 'classes/QueueableRecipes_Tests.cls-meta.xml',
    [TRIGGER]: 'triggers/AccountTrigger.trigger',
    [`${TRIGGER}-meta.xml`]: 'triggers/AccountTrigger.trigger-meta.xml',
    [SALES]: 'permissionsets/Sales.permissionset-meta.xml',
  };
  assert.deepEqual(changedFiles('main', 'from-org'),
    Object.keys(expected).map((path) => `${path.includes('OrgRecipe') ? 'A' : 'M'} ${path}`).sort());
  for (const [path, retrieved] of Object.entries(expected)) assert.equal(show('from-org', path), files[retrieved], path);
});

test('a class kept in two folders: the comparison names both, the deploy writes only the one used', async (t) => {
  const body = 'public with sharing class RecipeUtils {\n    public static void log(String message) {}\n}\n';
  const client = await startServer(t, devOrg(t, {
    'classes/RecipeUtils.cls': body, 'classes/RecipeUtils.cls-meta.xml': sidecar('ApexClass', '62.0') }));
  const review = await compare(client, { kind: 'org', alias: 'dev' }, newBranch('kept-twice'), { ApexClass: ['RecipeUtils'] });
  assert.deepEqual(rows(review), ['ApexClass RecipeUtils UPDATE']);
  assert.ok(review.dependencyWarnings.includes(keptTwice('target')), JSON.stringify(review.dependencyWarnings));
  await deploy(client, review);
  assert.deepEqual(changedFiles('main', 'kept-twice'), [`M ${DEFAULT}/classes/Shared Code/RecipeUtils.cls`]);
  assert.equal(show('kept-twice', `${DEFAULT}/classes/Shared Code/RecipeUtils.cls`), body);
});

// The field grants of a permission document, as "field editable readable" lines.
const GRANT = new RegExp(['<fieldPermissions>', '<editable>(\\w+)</editable>', '<field>([^<]+)</field>',
  '<readable>(\\w+)</readable>', '</fieldPermissions>'].join('\\s*'), 'g');
const grants = (text) => [...text.matchAll(GRANT)].map(([, editable, field, readable]) => `${field} ${editable} ${readable}`);

// Two new fields of Recipe__c: the org grants both read-only in Sales and editable in the Admin
// profile; the repository's Sales already lets Servings__c be edited.
test('ADDITIVE and ALL merge the permissions into the permission set and profile kept in sub-folders', async (t) => {
  const files = {
    'objects/Recipe__c/fields/Servings__c.field-meta.xml': numberField('Servings__c', 'Servings'),
    'objects/Recipe__c/fields/Cuisine__c.field-meta.xml': numberField('Cuisine__c', 'Cuisine'),
    'permissionsets/Sales.permissionset-meta.xml': xml('PermissionSet', fieldGrant('Recipe__c.Cuisine__c', false, true)
      + fieldGrant('Recipe__c.Servings__c', false, true) + '    <label>Sales</label>\n'),
    'profiles/Admin.profile-meta.xml': xml('Profile', fieldGrant('Recipe__c.Cuisine__c', true, true)
      + fieldGrant('Recipe__c.Servings__c', true, true) + '    <userLicense>Salesforce</userLicense>\n'),
  };
  const fields = [{ metadataType: 'CustomField', name: 'Recipe__c.Cuisine__c' },
    { metadataType: 'CustomField', name: 'Recipe__c.Servings__c' }];
  for (const [flsMode, servings] of [['ADDITIVE', 'true'], ['ALL', 'false']]) {
    const client = await startServer(t, devOrg(t, files));
    const branch = `fls-${flsMode.toLowerCase()}`;
    const review = await compare(client, { kind: 'org', alias: 'dev' }, newBranch(branch), { CustomField: ['Recipe__c'] });
    const { containers } = await deploy(client, review, { flsMode, selected: fields, containers: ['Sales', 'Admin'] });
    assert.deepEqual(containers.filter((c) => ['Sales', 'Admin'].includes(c.apiName))
      .map((c) => `${c.kind} ${c.apiName} ${c.presence} ${c.selectable}`).sort(),
    ['PERMISSION_SET Sales EXISTING true', 'PROFILE Admin EXISTING true'], flsMode);
    assert.deepEqual(changedFiles('main', branch), [
      `A ${DEFAULT}/objects/Recipe__c/fields/Cuisine__c.field-meta.xml`,
      `A ${DEFAULT}/objects/Recipe__c/fields/Servings__c.field-meta.xml`,
      `M ${SALES}`, `M ${ADMIN}`], flsMode);
    const sales = show(branch, SALES);
    assert.deepEqual(grants(sales).sort(), ['Recipe__c.Cuisine__c false true', `Recipe__c.Servings__c ${servings} true`], flsMode);
    assert.match(sales, /<description>Sales team &amp; partners<\/description>/);
    assert.deepEqual(grants(show(branch, ADMIN)).sort(), ['Recipe__c.Cuisine__c true true',
      'Recipe__c.Difficulty__c true true', 'Recipe__c.Servings__c true true'], flsMode);
  }
});

// A commit on a new branch from `base`, made in a worktree of its own so that the checkout stays as
// it is; `change` edits the files of that worktree.
function commitOnBranch(branch, base, change) {
  const tree = mkdtempSync(join(tmpdir(), 'wrenfold-nested-tree-'));
  git('worktree', 'add', '-q', '-b', branch, tree, base);
  try {
    change(tree);
    const options = { env: { ...process.env, ...gitIdentity } };
    execFileSync('git', ['-C', tree, 'add', '-A'], options);
    execFileSync('git', ['-C', tree, 'commit', '-q', '--no-gpg-sign', '-m', branch], options);
  } finally {
    git('worktree', 'remove', '--force', tree);
  }
}

// Each path once in the branch's tree, "X.cls" and its sidecar at the kept place only.
function assertKeptOnce(branch, kept) {
  const tree = git('ls-tree', '-r', '--name-only', '-z', branch).split('\0');
  for (const [name, path] of Object.entries(kept)) {
    assert.deepEqual(tree.filter((p) => p.endsWith(`/${name}.cls`) || p.endsWith(`/${name}.cls-meta.xml`)),
      [path, `${path}-meta.xml`], name);
  }
}

test('classes below folders named like other types\' folders: listed, compared and deployed into a branch where they are kept', async (t) => {
  commitOnBranch('folder-classes', 'main', (tree) => {
    for (const path of Object.values(FOLDER_CLASSES)) {
      writeFileSync(join(tree, path), `${readFileSync(join(tree, path), 'utf8')}// changed on folder-classes\n`);
      writeFileSync(join(tree, `${path}-meta.xml`), sidecar('ApexClass', '65.0'));
    }
  });
  const client = await startServer(t);
  await selectSide(client, 'workflow/selectSource', gitSide('folder-classes', false));
  const { names } = await listing(client, 'ApexClass');
  for (const name of Object.keys(FOLDER_CLASSES)) assert.ok(names.includes(name), `${name} in ${names}`);
  assert.ok(!names.includes('In'), 'a file of a static resource or of a document is no class');

  const review = await compare(client, gitSide('folder-classes', false), newBranch('folder-deploy', 'main'),
    { ApexClass: Object.keys(FOLDER_CLASSES) });
  assert.deepEqual(rows(review), Object.keys(FOLDER_CLASSES).map((name) => `ApexClass ${name} UPDATE`).sort());
  assert.ok(review.differences.every((r) => r.deployable), JSON.stringify(review.differences));
  assert.deepEqual(review.dependencyWarnings.filter((w) => w.includes('kept twice')), []);
  await deploy(client, review);
  assert.deepEqual(changedFiles('main', 'folder-deploy'),
    Object.values(FOLDER_CLASSES).flatMap((path) => [`M ${path}`, `M ${path}-meta.xml`]).sort());
  for (const path of Object.values(FOLDER_CLASSES)) {
    for (const file of [path, `${path}-meta.xml`]) assert.equal(show('folder-deploy', file), show('folder-classes', file), file);
  }
  assertKeptOnce('folder-deploy', FOLDER_CLASSES);
});

test('org to a new branch: a class kept below "sites" or "objects" changes in place; a class named like a static resource\'s or a document\'s file is new', async (t) => {
  const files = {
    'classes/SiteCtl.cls': 'public with sharing class SiteCtl {}\n',
    'classes/SiteCtl.cls-meta.xml': sidecar('ApexClass', '66.0'),
    'classes/AccountSelector.cls': 'public with sharing class AccountSelector {}\n',
    'classes/AccountSelector.cls-meta.xml': sidecar('ApexClass', '66.0'),
    'classes/In.cls': 'public with sharing class In {}\n',
    'classes/In.cls-meta.xml': sidecar('ApexClass', '66.0'),
  };
  const client = await startServer(t, devOrg(t, files));
  const review = await compare(client, { kind: 'org', alias: 'dev' }, newBranch('org-folders'), { ApexClass: null });
  assert.deepEqual(rows(review), ['ApexClass AccountSelector UPDATE', 'ApexClass In ADD', 'ApexClass SiteCtl UPDATE']);
  await deploy(client, review);
  const kept = { AccountSelector: FOLDER_CLASSES.AccountSelector, SiteCtl: FOLDER_CLASSES.SiteCtl,
    In: `${DEFAULT}/classes/In.cls` };
  assert.deepEqual(changedFiles('main', 'org-folders'), Object.entries(kept)
    .flatMap(([name, path]) => [`${name === 'In' ? 'A' : 'M'} ${path}`, `${name === 'In' ? 'A' : 'M'} ${path}-meta.xml`]).sort());
  for (const [name, path] of Object.entries(kept)) {
    assert.equal(show('org-folders', path), files[`classes/${name}.cls`], path);
    assert.equal(show('org-folders', `${path}-meta.xml`), files[`classes/${name}.cls-meta.xml`], path);
  }
  for (const path of NOT_CLASSES) assert.equal(show('org-folders', path), show('main', path), path);
  assertKeptOnce('org-folders', { AccountSelector: kept.AccountSelector, SiteCtl: kept.SiteCtl });
});
