// The project file and the .forceignore of a repository side, read as the CLI reads them, through
// the real server and real git: a text about a project file names the side it belongs to, and a
// folder or a file the system refuses to read in its place is named for what it is; a large or
// deeply nested project file is read, by the comparison and the branch writer alike; a branch
// without one takes the permissions a deploy gives it; bracket classes, runs of stars and
// byte-order marks in a .forceignore leave out what the CLI leaves out, no more and no less;
// symbolic links (a package directory, a dangling class file, a bundle folder) are noted alike at
// a ref and on disk, and nothing is written through one; a .forceignore over the size limit
// refuses its side, and one the system refuses to read leaves the defaults alone to the package
// directory it governs, not the file above it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { folder, listedOrg, ok, orgFolderRules, records } from './support/fake_sf.mjs';
import { binary } from './support/server.mjs';
import { CLASSES, classSidecar, compare, deploySelected, filesBelow, gitEndpoint, gitRepository, listing,
  newBranchEndpoint, selectSide, startRepositoryServer, writeFiles } from './support/repository_server.mjs';

const PROJECT = '{"packageDirectories": [{"path": "force-app", "default": true}], "sourceApiVersion": "65.0"}\n';
const body = (name, text) => `public with sharing class ${name} {\n    // ${text}\n}\n`;
const apexClass = (path, name, text) => ({ [`${path}/${name}.cls`]: body(name, text),
  [`${path}/${name}.cls-meta.xml`]: classSidecar });

// Selects `side` as the source; the classes it lists and the notes beside them. Once the classes
// are the current type, a new source lists them itself, and its notes show there.
async function sourceClasses(client, side) {
  const state = await selectSide(client, 'workflow/selectSource', side);
  if (state.currentType === 'ApexClass') {
    return { names: state.components.map((c) => c.apiName), message: state.errorMessage ?? null };
  }
  const listed = await listing(client, 'ApexClass');
  return { names: listed.names, message: listed.message ?? null };
}

// Selects `side` as the source; the components of `type` it lists and the notes beside them.
async function listed(client, side, type) {
  const state = await selectSide(client, 'workflow/selectSource', side);
  if (state.currentType === type) {
    return { names: state.components.map((c) => c.apiName), message: state.errorMessage ?? null };
  }
  const shown = await listing(client, type);
  return { names: shown.names, message: shown.message ?? null };
}

// A repository on "main" (checked out) holding `files`, each path from its top folder, and the
// symbolic links `links` (path to target).
function repository(t, files, links = {}) {
  const repo = gitRepository(t, 'wrenfold-pf-repo-', 'main');
  for (const [path, text] of Object.entries(files)) repo.write(path, text);
  for (const [path, target] of Object.entries(links)) symlinkSync(typeof target === 'function' ? target(repo.root) : target, join(repo.root, path));
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'main');
  return repo;
}

test('a target branch whose project file cannot be used is named as the target\'s', async (t) => {
  const client = await startRepositoryServer(t, 'pf-side');
  const cases = [
    { file: 'not json', text: 'The target repository\'s sfdx-project.json is not a project file: it is not a JSON object.' },
    { file: '{"name": "x"}\n', text: 'The target repository\'s sfdx-project.json lists no package directories.' },
    { file: '{"packageDirectories": [{"path": "../out"}]}\n',
      text: 'The target repository lists package directories, but none of them is a safe relative path: ../out' },
  ];
  for (const c of cases) {
    const repo = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'A', 'source') });
    repo.git('checkout', '-q', '-b', 'broken');
    repo.write('sfdx-project.json', c.file);
    repo.git('commit', '-q', '--no-gpg-sign', '-am', 'broken');
    repo.git('checkout', '-q', 'main');
    await selectSide(client, 'workflow/selectSource', gitEndpoint(repo.root, 'main', true));
    await selectSide(client, 'workflow/selectTarget', gitEndpoint(repo.root, 'broken', false));
    await listing(client, 'ApexClass');
    const from = client.notifications.length;
    await client.request('workflow/compare', { currentSelection: ['A'] });
    const state = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
    assert.equal(state.kind, 'error', JSON.stringify(state).slice(0, 2000));
    assert.equal(state.details, c.text, JSON.stringify(state).slice(0, 3000));
  }
});

test('a project file over a mebibyte, nested deeper than sixty-four, lists its classes', async (t) => {
  const client = await startRepositoryServer(t, 'pf-large');
  const deep = `${'['.repeat(100)}1${']'.repeat(100)}`;
  const project = `{"packageDirectories": [{"path": "force-app", "default": true}], "deep": ${deep}, `
    + `"plugins": {"notes": "${'x'.repeat(3 << 19)}"}}\n`;
  const repo = repository(t, { 'sfdx-project.json': project, ...apexClass(CLASSES, 'A', 'a') });
  for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
    assert.deepEqual(await sourceClasses(client, side), { names: ['A'], message: null });
  }
});

test('brackets, runs of stars and byte-order marks in a .forceignore leave out what the CLI leaves out', async (t) => {
  const client = await startRepositoryServer(t, 'pf-globs');
  const cases = [
    // The CLI's class compares one character: the folder "äpfel" is left out, "apfel" is not.
    { patterns: '**/[ä]pfel/*\n', classes: { [`${CLASSES}/äpfel`]: 'P', [`${CLASSES}/apfel`]: 'Q' }, listed: ['Q'] },
    // "!" and "^" opening a class are members of it: "b" and "c" are left out, "A" is read.
    { patterns: '**/[!b].cls\n**/[^c].cls\n', classes: { [CLASSES]: ['A', 'b', 'c'] }, listed: ['A'] },
    // "***/" is one folder, never any number of them.
    { patterns: '***/A.cls\n***/*-meta.xml\n', classes: { [CLASSES]: ['A'] }, listed: ['A'] },
    // "?" is one character, however many bytes it takes.
    { patterns: '**/classes/?pfel*\n', classes: { [CLASSES]: ['Äpfel', 'Apfel', 'Kept'] }, listed: ['Kept'] },
    // A byte-order mark opening a later line is no part of its pattern.
    { patterns: '\uFEFF**/classes/B*\n\uFEFF**/classes/C*\n', classes: { [CLASSES]: ['A', 'B', 'C'] }, listed: ['A'] },
  ];
  for (const c of cases) {
    const files = { 'sfdx-project.json': PROJECT, '.forceignore': c.patterns };
    for (const [path, names] of Object.entries(c.classes)) {
      for (const name of [names].flat()) Object.assign(files, apexClass(path, name, name));
    }
    const repo = repository(t, files);
    for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
      assert.deepEqual(await sourceClasses(client, side), { names: c.listed, message: null }, c.patterns);
    }
  }
});

test('the listing names a package directory that is missing and a class file that is a link', async (t) => {
  const client = await startRepositoryServer(t, 'pf-notes');
  const project = '{"packageDirectories": [{"path": "."}, {"path": "force-app", "default": true}, {"path": "gone"}]}\n';
  const repo = repository(t, { 'sfdx-project.json': project, ...apexClass(CLASSES, 'A', 'a'),
    [`${CLASSES}/B.cls-meta.xml`]: classSidecar }, { [`${CLASSES}/B.cls`]: 'A.cls' });
  const message = [
    `The repository file ${CLASSES}/B.cls is a symbolic link: this plugin neither reads nor compares it, while the `
      + 'Salesforce CLI deploys the file it leads to.',
    'The package directory gone of sfdx-project.json does not exist in the repository: nothing is listed from it, and the '
      + 'Salesforce CLI refuses to deploy from a project whose package directory is missing.',
  ].join('\n');
  for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
    assert.deepEqual(await sourceClasses(client, side), { names: ['A'], message });
  }
});

test('a .forceignore link with an absolute target inside the repository is followed at a ref as on disk', async (t) => {
  const client = await startRepositoryServer(t, 'pf-link');
  const repo = repository(t, { 'sfdx-project.json': PROJECT, 'shared/patterns': '**/classes/B*\n',
    ...apexClass(CLASSES, 'A', 'a'), ...apexClass(CLASSES, 'B', 'b') },
  { '.forceignore': (root) => join(root, 'shared', 'patterns') });
  for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
    assert.deepEqual(await sourceClasses(client, side), { names: ['A'], message: null });
  }
});

test('a repository with a folder named .forceignore compares and sends a bundle without its dot-file, as the CLI sends it', async (t) => {
  const NS = 'http://soap.sforce.com/2006/04/metadata';
  const bundle = {
    'lwc/foo/foo.js': 'export default class Foo {}\n',
    'lwc/foo/foo.js-meta.xml': `<?xml version="1.0" encoding="UTF-8"?>\n<LightningComponentBundle xmlns="${NS}">\n`
      + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n',
  };
  const prod = writeFiles(folder(t, 'wrenfold-pf-prod-'), bundle);
  const sent = join(folder(t, 'wrenfold-pf-sent-'), 'sent');
  const rules = [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [listedOrg('prod', '00D000000000001AAA')] }) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
    { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: sent, deploy_from_source: {} },
    ...orgFolderRules('prod', prod, { LightningComponentBundle: ['foo'] }),
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
  const client = await startRepositoryServer(t, 'pf-dot', rules);
  const files = { 'sfdx-project.json': PROJECT, '.forceignore/README.md': 'not patterns\n' };
  for (const [path, text] of Object.entries({ ...bundle, 'lwc/foo/.eslintrc.json': '{}\n',
    'lwc/foo/foo.js': 'export default class Foo { two() {} }\n' })) {
    files[`force-app/main/default/${path}`] = text;
  }
  const repo = repository(t, files);
  const { review } = await compare(client, gitEndpoint(repo.root, 'main', true), { kind: 'org', alias: 'prod' },
    { LightningComponentBundle: ['foo'] });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['foo UPDATE']);
  const screen = await deploySelected(client, [{ metadataType: 'LightningComponentBundle', name: 'foo' }]);
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  // What the server handed to the CLI is what the CLI sent: the bundle without its dot-file.
  assert.deepEqual(filesBelow(sent), ['main/default/lwc/foo/foo.js', 'main/default/lwc/foo/foo.js-meta.xml']);
});

test('a project whose package directory is "." lists every class of the repository and deploys into a new branch in place', async (t) => {
  const client = await startRepositoryServer(t, 'pf-top');
  const project = '{"packageDirectories": [{"path": ".", "default": true}], "sourceApiVersion": "65.0"}\n';
  const repo = repository(t, { 'sfdx-project.json': project, ...apexClass('classes', 'A', 'old'),
    ...apexClass('tools/classes', 'B', 'old') });
  repo.git('branch', 'before');
  for (const [path, name] of [['classes', 'A'], ['tools/classes', 'B']]) repo.write(`${path}/${name}.cls`, body(name, 'new'));
  for (const [path, text] of Object.entries(apexClass('classes', 'C', 'added'))) repo.write(path, text);
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'new');
  for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
    assert.deepEqual(await sourceClasses(client, side), { names: ['A', 'B', 'C'], message: null });
  }
  const { review } = await compare(client, gitEndpoint(repo.root, 'main', true), newBranchEndpoint(repo.root, 'deployed', 'before'),
    { ApexClass: ['A', 'B', 'C'] });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['A UPDATE', 'B UPDATE', 'C ADD']);
  const screen = await deploySelected(client, review.differences.map((r) => ({ metadataType: r.metadataType, name: r.name })),
    { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.deepEqual(repo.git('diff', '--name-only', 'before', 'deployed').trim().split('\n'),
    ['classes/A.cls', 'main/default/classes/C.cls', 'main/default/classes/C.cls-meta.xml', 'tools/classes/B.cls']);
});

// Selects `side` as the source; the error that selecting it stops with.
async function sourceError(client, side) {
  const from = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: side });
  const state = await client.settled((s) => s.kind === 'error' || (s.kind === 'selecting' && s.source?.path === side.path), from);
  assert.equal(state.kind, 'error', JSON.stringify(state).slice(0, 2000));
  return state.details;
}

// Compares class A of `source` with `target`; the error the comparison stops with.
async function comparisonError(client, source, target) {
  await selectSide(client, 'workflow/selectSource', source);
  await selectSide(client, 'workflow/selectTarget', target);
  await listing(client, 'ApexClass');
  const from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: ['A'] });
  const state = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(state.kind, 'error', JSON.stringify(state).slice(0, 2000));
  return state.details;
}

test('a project file that is a folder is refused on either side, on disk and at a ref, never read as a project not made yet', async (t) => {
  const client = await startRepositoryServer(t, 'pf-folder');
  const text = (side) => `The ${side} repository's sfdx-project.json is a folder, not a project file.`;
  const repo = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'A', 'source') });
  const folded = (r) => {
    r.git('rm', '-q', 'sfdx-project.json');
    r.write('sfdx-project.json/README.md', 'not a project file\n');
    r.git('add', '-A');
    r.git('commit', '-q', '--no-gpg-sign', '-m', 'folder');
  };
  repo.git('checkout', '-q', '-b', 'folder');
  folded(repo);
  repo.git('checkout', '-q', 'main');
  // The same on disk: a checked-out branch.
  const checkedOut = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'A', 'target') });
  folded(checkedOut);
  const source = gitEndpoint(repo.root, 'main', true);
  for (const side of [gitEndpoint(repo.root, 'folder', false), gitEndpoint(checkedOut.root, 'main', true)]) {
    assert.equal(await sourceError(client, side), text('source'), JSON.stringify(side));
  }
  for (const target of [gitEndpoint(checkedOut.root, 'main', true), newBranchEndpoint(repo.root, 'deployed', 'folder')]) {
    assert.equal(await comparisonError(client, source, target), text('target'), JSON.stringify(target));
  }
  assert.equal(repo.git('branch', '--list', 'deployed'), '');
});

// What starts the server so that permission bits stop it: root reads any file, so as root the
// server runs without the two capabilities that let it; none where nothing is needed. Skips the
// test where neither works.
function withoutReadOverride(t) {
  if (process.getuid?.() !== 0) return { program: undefined };
  const setpriv = ['/usr/bin/setpriv', '/bin/setpriv'].find((path) => existsSync(path));
  if (!setpriv) return { skip: 'running as root without setpriv: permission bits do not stop root from reading' };
  const program = join(folder(t, 'wrenfold-pf-unreadable-bin-'), 'wrenfold');
  writeFileSync(program, `#!/bin/sh\nexec ${setpriv} --bounding-set -dac_override,-dac_read_search '${binary}'\n`);
  chmodSync(program, 0o755);
  return { program };
}

test('a project file the system refuses to read is named so, with the reason, on either side', async (t) => {
  const { program, skip } = withoutReadOverride(t);
  if (skip) return t.skip(skip);
  const client = await startRepositoryServer(t, 'pf-unreadable', [], { program });
  const text = (side) => `The ${side} repository's sfdx-project.json cannot be read: permission denied.`;
  const good = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'A', 'source') });
  const closed = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'A', 'target') });
  chmodSync(join(closed.root, 'sfdx-project.json'), 0);
  const side = gitEndpoint(closed.root, 'main', true);
  assert.equal(await sourceError(client, side), text('source'));
  assert.equal(await comparisonError(client, gitEndpoint(good.root, 'main', true), side), text('target'));
  // A .forceignore refused so leaves the defaults alone, with a note saying what the CLI does.
  good.write('.forceignore', '**/classes/A*\n');
  chmodSync(join(good.root, '.forceignore'), 0);
  assert.deepEqual(await sourceClasses(client, gitEndpoint(good.root, 'main', true)), { names: ['A'],
    message: 'The repository\'s .forceignore cannot be read (permission denied), so the Salesforce CLI leaves nothing '
      + 'out of the package directory force-app, while this plug-in leaves out there only what the CLI\'s default '
      + '.forceignore patterns name.' });
});

test('a project file nested deeper than five hundred and twelve is read by the comparison and the branch writer alike', async (t) => {
  const client = await startRepositoryServer(t, 'pf-deep-write');
  const deep = `${'['.repeat(600)}1${']'.repeat(600)}`;
  const project = `{"deep": ${deep}, "packageDirectories": [{"path": "app"}, {"path": "force-app", "default": true}]}\n`;
  const repo = repository(t, { 'sfdx-project.json': project, 'app/main/default/classes/.keep': '' });
  repo.git('checkout', '-q', '-b', 'source');
  for (const [path, text] of Object.entries(apexClass(CLASSES, 'A', 'added'))) repo.write(path, text);
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'source');
  repo.git('checkout', '-q', 'main');
  const added = [`${CLASSES}/A.cls`, `${CLASSES}/A.cls-meta.xml`];
  // Into a new branch, then into the checked-out branch itself.
  for (const [target, branch] of [[newBranchEndpoint(repo.root, 'deployed', 'main'), 'deployed'],
    [gitEndpoint(repo.root, 'main', true), 'main']]) {
    const before = repo.git('rev-parse', 'main').trim();
    const { review } = await compare(client, gitEndpoint(repo.root, 'source', false), target, { ApexClass: ['A'] });
    assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['A ADD'], branch);
    const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' }]);
    assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
    assert.deepEqual(repo.git('diff', '--name-only', before, branch).trim().split('\n'), added, branch);
  }
});

test('fields deployed with their permissions into a branch without a project file make the project and the permission set', async (t) => {
  const client = await startRepositoryServer(t, 'pf-fls');
  const NS = 'http://soap.sforce.com/2006/04/metadata';
  const OBJECT = 'force-app/main/default/objects/Recipe__c';
  const SALES = 'force-app/main/default/permissionsets/Sales.permissionset-meta.xml';
  const grant = '    <fieldPermissions>\n        <editable>false</editable>\n        <field>Recipe__c.Servings__c</field>\n'
    + '        <readable>true</readable>\n    </fieldPermissions>\n';
  const source = repository(t, { 'sfdx-project.json': PROJECT,
    [`${OBJECT}/Recipe__c.object-meta.xml`]: `<?xml version="1.0" encoding="UTF-8"?>\n<CustomObject xmlns="${NS}">\n`
      + '    <label>Recipe</label>\n    <pluralLabel>Recipes</pluralLabel>\n</CustomObject>\n',
    [`${OBJECT}/fields/Servings__c.field-meta.xml`]: `<?xml version="1.0" encoding="UTF-8"?>\n<CustomField xmlns="${NS}">\n`
      + '    <fullName>Servings__c</fullName>\n    <label>Servings</label>\n    <precision>3</precision>\n'
      + '    <scale>0</scale>\n    <type>Number</type>\n</CustomField>\n',
    [SALES]: `<?xml version="1.0" encoding="UTF-8"?>\n<PermissionSet xmlns="${NS}">\n${grant}    <label>Sales</label>\n</PermissionSet>\n` });
  // Into a new branch of a commit without the file, then into a checked-out branch without it.
  const plain = repository(t, { 'README.md': 'no project yet\n' });
  for (const [target, branch] of [[newBranchEndpoint(plain.root, 'deployed', 'main'), 'deployed'],
    [gitEndpoint(plain.root, 'main', true), 'main']]) {
    const before = plain.git('rev-parse', 'main').trim();
    const { review } = await compare(client, gitEndpoint(source.root, 'main', true), target, { CustomField: ['Recipe__c'] });
    assert.deepEqual(review.differences.map((r) => `${r.metadataType} ${r.name} ${r.change}`).sort(),
      ['CustomField Recipe__c.Servings__c ADD', 'CustomObject Recipe__c ADD'], branch);
    let from = client.notifications.length;
    await client.request('workflow/deploy', { selected: review.differences.map((r) => ({ metadataType: r.metadataType, name: r.name })),
      flsMode: 'ADDITIVE', deployMode: 'BEST_EFFORT' });
    const ended = (s) => ['selectingTests', 'selectingFlsContainers', 'results', 'error'].includes(s.kind)
      || (s.kind === 'reviewing' && Boolean(s.errorMessage));
    let screen = await client.settled(ended, from);
    while (screen.kind === 'selectingTests' || screen.kind === 'selectingFlsContainers') {
      from = client.notifications.length;
      if (screen.kind === 'selectingTests') {
        await client.request('workflow/confirmTests', { sessionId: screen.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
      } else {
        const sales = screen.containers.find((c) => c.apiName === 'Sales');
        assert.ok(sales?.selectable, JSON.stringify(screen.containers));
        await client.request('workflow/confirmFlsContainers', { deployMode: 'BEST_EFFORT',
          containers: [{ kind: sales.kind, apiName: 'Sales' }] });
      }
      screen = await client.settled(ended, from);
    }
    assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 3000));
    assert.deepEqual(plain.git('diff', '--name-only', before, branch).trim().split('\n'),
      [`${OBJECT}/Recipe__c.object-meta.xml`, `${OBJECT}/fields/Servings__c.field-meta.xml`, SALES, 'sfdx-project.json'], branch);
    assert.match(plain.git('show', `${branch}:${SALES}`), /<field>Recipe__c\.Servings__c<\/field>/);
  }
});

test('links the CLI reads through, or stops on, are noted alike at a ref and on disk: a package directory '
  + '(one that leads nowhere is missing), '
  + 'a dangling class file and a bundle folder', async (t) => {
  const client = await startRepositoryServer(t, 'pf-links');
  const project = '{"packageDirectories": [{"path": "force-app", "default": true}, {"path": "app"}, {"path": "dangling"}]}\n';
  const bundleMeta = '<?xml version="1.0" encoding="UTF-8"?>\n<LightningComponentBundle '
    + 'xmlns="http://soap.sforce.com/2006/04/metadata">\n    <apiVersion>65.0</apiVersion>\n</LightningComponentBundle>\n';
  const repo = repository(t, { 'sfdx-project.json': project, ...apexClass(CLASSES, 'A', 'a'),
    ...apexClass('real/main/default/classes', 'R', 'r'), [`${CLASSES}/Linked.cls-meta.xml`]: classSidecar,
    'force-app/main/default/lwc/card/card.js': 'export default class Card {}\n',
    'force-app/main/default/lwc/card/card.js-meta.xml': bundleMeta,
    'other/lwc/lnk/lnk.js': 'export default class Lnk {}\n', 'other/lwc/lnk/lnk.js-meta.xml': bundleMeta },
  { app: 'real', dangling: 'nowhere', [`${CLASSES}/Linked.cls`]: 'Nowhere.cls', 'force-app/main/default/lwc/lnk': '../../../../other/lwc/lnk' });
  const linkedDirectory = 'The package directory dangling of sfdx-project.json does not exist in the repository: nothing '
    + 'is listed from it, and the Salesforce CLI refuses to deploy from a project whose package directory is missing.\n'
    + 'The package directory app of sfdx-project.json is a symbolic link: this plugin neither '
    + 'lists, compares nor writes anything through it, while the Salesforce CLI reads the folder it leads to.';
  const expected = {
    ApexClass: { names: ['A'], message: [`The repository file ${CLASSES}/Linked.cls is a symbolic link that leads `
      + 'nowhere: the Salesforce CLI stops on it and reads nothing of the package directory force-app.', linkedDirectory].join('\n') },
    LightningComponentBundle: { names: ['card'], message: ['The repository folder force-app/main/default/lwc/lnk is a '
      + 'symbolic link: this plugin neither reads nor compares the bundle in it, while the Salesforce CLI deploys the '
      + 'folder it leads to.', linkedDirectory].join('\n') },
  };
  for (const [type, notes] of Object.entries(expected)) {
    for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
      assert.deepEqual(await listed(client, side, type), notes, `${type} ${side.branch.isCurrent ? 'on disk' : 'at the ref'}`);
    }
  }
});

test('a deploy into a branch whose package directory is a link writes nothing through it and says so', async (t) => {
  const client = await startRepositoryServer(t, 'pf-link-write');
  const repo = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'N', 'n') });
  repo.git('checkout', '-q', '-b', 'linked');
  repo.git('rm', '-rq', 'force-app');
  repo.write('sfdx-project.json', '{"packageDirectories": [{"path": "app", "default": true}]}\n');
  writeFiles(repo.root, apexClass('real/main/default/classes', 'R', 'r'));
  symlinkSync('real', join(repo.root, 'app'));
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'linked');
  const head = repo.git('rev-parse', 'linked');
  for (const target of [gitEndpoint(repo.root, 'linked', true), newBranchEndpoint(repo.root, 'deployed', 'linked')]) {
    await compare(client, gitEndpoint(repo.root, 'main', false), target, { ApexClass: ['N'] });
    const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'N' }], { confirm: [] });
    assert.deepEqual([screen.kind, screen.details], ['error', 'The repository folder app is a symbolic link: this plugin '
      + 'writes nothing through it, so app/main/default/classes/N.cls cannot be written.']);
    assert.deepEqual(filesBelow(join(repo.root, 'real')), ['main/default/classes/R.cls', 'main/default/classes/R.cls-meta.xml']);
    assert.equal(repo.git('status', '--porcelain'), '');
    assert.equal(repo.git('rev-parse', 'linked'), head);
  }
});

test('a .forceignore over the size limit refuses its side, at a ref and on disk, as source and as target: '
  + 'nothing it leaves out is listed or sent', async (t) => {
  const client = await startRepositoryServer(t, 'pf-fi-large');
  const profile = '<?xml version="1.0" encoding="UTF-8"?>\n<Profile xmlns="http://soap.sforce.com/2006/04/metadata">\n'
    + '    <custom>false</custom>\n</Profile>\n';
  // 65 MiB of comment, then the lines the CLI applies all the same.
  const comment = `#${'x'.repeat(1022)}\n`.repeat(65 * 1024);
  const repo = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'A', 'kept'),
    ...apexClass('force-app/ignored/classes', 'Ig', 'left out'),
    'force-app/main/default/profiles/Admin.profile-meta.xml': profile,
    '.forceignore': `${comment}**/profiles/**\n**/ignored/**\n` });
  const other = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'A', 'other'),
    ...apexClass(CLASSES, 'Ig', 'other') });
  const text = 'The repository file is larger than 67108864 bytes and was not read: .forceignore';
  for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
    const where = side.branch.isCurrent ? 'on disk' : 'at the ref';
    assert.equal(await sourceError(client, side), text, where);
    assert.equal(await comparisonError(client, gitEndpoint(other.root, 'main', false), side), text, where);
  }
  assert.equal(repo.git('status', '--porcelain'), '');
});

test('a package directory\'s .forceignore the system refuses to read gives that directory the defaults, as '
  + 'the CLI stops there, and says so', async (t) => {
  const { program, skip } = withoutReadOverride(t);
  if (skip) return t.skip(skip);
  const client = await startRepositoryServer(t, 'pf-fi-nested', [], { program });
  const repo = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'Keep', 'target'),
    ...apexClass(CLASSES, 'A', 'target'), '.forceignore': '**/classes/Keep.*\n',
    'force-app/.forceignore': '**/classes/A.*\n' });
  repo.git('checkout', '-q', '-b', 'src');
  for (const [path, text] of Object.entries(apexClass(CLASSES, 'Keep', 'source'))) repo.write(path, text);
  repo.git('commit', '-q', '--no-gpg-sign', '-am', 'source');
  repo.git('checkout', '-q', 'main');
  chmodSync(join(repo.root, 'force-app/.forceignore'), 0);
  const note = 'The repository\'s force-app/.forceignore cannot be read (permission denied), so the Salesforce CLI '
    + 'leaves nothing out of the package directory force-app, while this plug-in leaves out there only what the '
    + 'CLI\'s default .forceignore patterns name.';
  // Neither the top folder's Keep pattern nor the unread file's own A pattern applies there.
  assert.deepEqual(await sourceClasses(client, gitEndpoint(repo.root, 'main', true)), { names: ['A', 'Keep'], message: note });
  // At the ref the blob is read, and its A pattern governs; into the branch on disk Keep is the
  // branch's own, changed, never an addition.
  const { review } = await compare(client, gitEndpoint(repo.root, 'src', false), gitEndpoint(repo.root, 'main', true),
    { ApexClass: ['Keep'] });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['Keep UPDATE']);
});
