// The real server over a git repository side: a clone of the dreamhouse-lwc sample chosen as the
// source lists its Apex classes and layouts from the repository (never through `sf`), a
// repository without sfdx-project.json shows the repository's own error, and what the project's
// .forceignore names is neither listed, compared nor written (a class new to the branch goes
// where the source keeps it when the default source root is left out).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { privateHome, startClient } from './support/server.mjs';
import { cloneSample, noSampleReason, sampleBundle } from './support/samples.mjs';
import { folder } from './support/fake_sf.mjs';
import { classSidecar, compare, deploySelected, gitEndpoint, gitRepository, listing, newBranchEndpoint, selectSide,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';

const gitSide = (path) => ({
  kind: 'git', path, branch: { name: 'main', kind: 'local', isCurrent: true, create: false, base: null },
});
const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);

async function startServer(t) {
  const home = privateHome(['/usr/bin', '/bin']);
  t.after(home.remove);
  const client = startClient({ env: home.env });
  t.after(() => { if (client.child.exitCode === null) client.child.kill('SIGKILL'); });
  const workspace = folder(t, 'wrenfold-git-ws-');
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true } });
  return client;
}

test('a clone of the sample lists its Apex classes and layouts as the git source', { skip: sampleBundle ? false : noSampleReason }, async (t) => {
  const clone = cloneSample(join(folder(t, 'wrenfold-git-sample-'), 'dreamhouse'));
  const client = await startServer(t);

  // The source first: its objects are listed from the repository.
  let mark = client.notifications.length;
  const { operationId } = await client.request('workflow/selectSource', { endpoint: gitSide(clone) });
  assert.equal(typeof operationId, 'number');
  const objects = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.components.length > 0), mark);
  assert.equal(objects.params.state.currentType, 'CustomField');
  assert.deepEqual(objects.params.state.components.map((c) => c.apiName), ['Broker__c', 'Property__c']);

  mark = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: [] });
  const classes = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.currentType === 'ApexClass'
    && s.components.length > 0), mark);
  assert.equal(classes.params.state.currentType, 'ApexClass');
  assert.deepEqual(classes.params.state.components.map((c) => c.apiName), ['FileUtilities', 'FileUtilitiesTest',
    'GeocodingService', 'GeocodingServiceTest', 'PagedResult', 'PropertyController', 'SampleDataController',
    'TestPropertyController', 'TestSampleDataController']);
  const stages = client.notifications.slice(mark).filter((n) => n.method === 'workflow/progress').map((n) => n.params.stage);
  assert.deepEqual(stages, ['listingObjects']);

  mark = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: 'Layout', currentSelection: [] });
  const layouts = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.currentType === 'Layout'
    && s.components.length > 0), mark);
  assert.deepEqual(layouts.params.state.components.map((c) => c.apiName),
    ['Broker__c-Broker Layout', 'Property__c-Property Layout']);

  const exit = await client.finish();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');
});

test('a repository without sfdx-project.json shows the repository error', async (t) => {
  const repository = folder(t, 'wrenfold-git-plain-');
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  writeFileSync(join(repository, 'README.md'), 'no project here\n');
  const env = { ...process.env, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
    GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };
  execFileSync('git', ['-C', repository, 'add', '-A'], { env });
  execFileSync('git', ['-C', repository, 'commit', '-q', '--no-gpg-sign', '-m', 'first'], { env });
  const client = await startServer(t);

  const mark = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: gitSide(repository) });
  const text = 'The source repository is not an SFDX project (missing sfdx-project.json).';
  const shown = await client.notification(stateWhere((s) => JSON.stringify(s).includes(text)), mark);
  assert.ok(['selecting', 'error'].includes(shown.params.state.kind), shown.params.state.kind);

  const exit = await client.finish();
  assert.equal(exit.code, 0);
});

// The agent-script-recipes shape: a flow kept in a folder .forceignore names and in one it does
// not. The CLI reads the second copy alone, so the review compares it and the commit changes it
// alone; what is kept only in the ignored folder, or is of a type the file names, is never
// listed; the repository's .gitignore has no say (an LWC named "logs").
test('what .forceignore names is neither listed, compared nor written', async (t) => {
  const NS = 'http://soap.sforce.com/2006/04/metadata';
  const flow = (version) => `<?xml version="1.0" encoding="UTF-8"?>\n<Flow xmlns="${NS}">\n`
    + `    <apiVersion>${version}</apiVersion>\n    <label>Create Case</label>\n`
    + '    <processType>AutoLaunchedFlow</processType>\n    <status>Active</status>\n</Flow>\n';
  const lwcMeta = `<?xml version="1.0" encoding="UTF-8"?>\n<LightningComponentBundle xmlns="${NS}">\n`
    + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n';
  const js = (text) => `import { LightningElement } from 'lwc';\n// ${text}\nexport default class Logs extends LightningElement {}\n`;
  const read = 'force-app/main/flows/CreateCase.flow-meta.xml';
  const logs = 'force-app/main/default/lwc/logs/logs.js';
  const repo = gitRepository(t, 'wrenfold-forceignore-', 'main');
  writeFiles(repo.root, {
    'sfdx-project.json': '{"packageDirectories": [{"path": "force-app", "default": true}]}\n',
    '.forceignore': '# Future recipes\n**/future_recipes/**\n**/profiles/**\n',
    '.gitignore': 'logs\n',
    'force-app/future_recipes/escalation/flows/CreateCase.flow-meta.xml': flow('60.0'),
    'force-app/future_recipes/escalation/classes/Hidden.cls': 'public class Hidden {}\n',
    'force-app/future_recipes/escalation/classes/Hidden.cls-meta.xml': classSidecar,
    'force-app/main/default/classes/Kept.cls': 'public class Kept {}\n',
    'force-app/main/default/classes/Kept.cls-meta.xml': classSidecar,
    'force-app/main/default/profiles/Admin.profile-meta.xml': `<Profile xmlns="${NS}"><custom>false</custom></Profile>\n`,
    [read]: flow('60.0'),
    [logs]: js('old'),
    'force-app/main/default/lwc/logs/logs.js-meta.xml': lwcMeta,
  });
  repo.git('add', '-A', '-f');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'before');
  repo.git('branch', 'before');
  writeFiles(repo.root, { [read]: flow('66.0'), [logs]: js('new') });
  repo.git('commit', '-q', '--no-gpg-sign', '-am', 'after');

  const client = await startRepositoryServer(t, 'forceignore');
  for (const side of [gitEndpoint(repo.root, 'before', false), gitEndpoint(repo.root, 'main', true)]) {
    await selectSide(client, 'workflow/selectSource', side);
    assert.deepEqual((await listing(client, 'ApexClass')).names, ['Kept'], side.branch.name);
    assert.deepEqual((await listing(client, 'Profile')).names, [], side.branch.name);
  }
  // The checked-out side is read again when chosen again: what its .forceignore said of a file
  // is kept only while the file is unchanged.
  const relist = async () => {
    await selectSide(client, 'workflow/selectSource', gitEndpoint(repo.root, 'main', true));
    return (await listing(client, 'ApexClass')).names;
  };
  writeFiles(repo.root, { '.forceignore': '**/future_recipes/**\n**/profiles/**\n**/Kept.cls\n' });
  assert.deepEqual(await relist(), [], 'the file changed');
  repo.git('checkout', '--', '.forceignore');
  assert.deepEqual(await relist(), ['Kept'], 'the file back');
  const { review } = await compare(client, gitEndpoint(repo.root, 'main', true),
    newBranchEndpoint(repo.root, 'deployed', 'before'),
    { Flow: ['CreateCase'], LightningComponentBundle: ['logs'] }, { nonEmpty: true });
  assert.deepEqual(review.differences.map((r) => `${r.metadataType} ${r.name} ${r.change}`).sort(),
    ['Flow CreateCase UPDATE', 'LightningComponentBundle logs UPDATE']);
  const screen = await deploySelected(client, review.differences.map((r) => ({ metadataType: r.metadataType, name: r.name })),
    { confirm: ['selectingTests', 'selectingFlsContainers'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.deepEqual(repo.git('diff', '--name-only', 'before', 'deployed').split('\n').filter(Boolean).sort(), [logs, read]);
  assert.equal(repo.git('show', `deployed:${read}`), flow('66.0'));

  // The apex-rollup shape: ".forceignore" leaves out every "main" folder and the project keeps its
  // classes in "force-app/core". A class new to the branch goes where the source keeps it.
  const body = 'public class N {}\n';
  repo.git('checkout', '-q', '-b', 'ignoremain', 'before');
  writeFiles(repo.root, { '.forceignore': '**/main\n' });
  repo.git('commit', '-q', '--no-gpg-sign', '-am', 'main ignored');
  repo.git('checkout', '-q', '-b', 'core');
  writeFiles(repo.root, { 'force-app/core/classes/N.cls': body, 'force-app/core/classes/N.cls-meta.xml': classSidecar });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'core');
  repo.git('checkout', '-q', 'main');
  const added = await compare(client, gitEndpoint(repo.root, 'core', false),
    newBranchEndpoint(repo.root, 'deployedcore', 'ignoremain'), { ApexClass: ['N'] });
  assert.deepEqual(added.review.differences.map((r) => `${r.name} ${r.change}`), ['N ADD']);
  const committed = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'N' }]);
  assert.equal(committed.kind, 'results', JSON.stringify(committed).slice(0, 2000));
  assert.deepEqual(committed.summary.fieldResults.map((r) => `${r.name} ${r.status}`), ['N SUCCEEDED']);
  assert.deepEqual(repo.git('diff', '--name-only', 'ignoremain', 'deployedcore').split('\n').filter(Boolean),
    ['force-app/core/classes/N.cls', 'force-app/core/classes/N.cls-meta.xml']);
  assert.equal(repo.git('show', 'deployedcore:force-app/core/classes/N.cls'), body);
});

// The edges of .forceignore as the CLI reads them, each listed at a ref and from the checked-out
// tree: a line ending in a tab or a no-break space is trimmed, letter case is ignored beyond ASCII
// as a case-insensitive JavaScript expression ignores it, a link is read through (one climbing
// out of the top folder and back in followed, a dangling one passed over, one leaving the
// repository not followed, with a note), and a folder of the name leaves nothing out. A target
// without a project file whose .forceignore names "*.json" still gets the project file the
// deploy writes.
test('.forceignore is read as the CLI reads it at its edges', async (t) => {
  const repo = gitRepository(t, 'wrenfold-forceignore-edges-', 'main');
  const apex = (path, name) => ({ [`${path}/${name}.cls`]: `public class ${name} {}\n`,
    [`${path}/${name}.cls-meta.xml`]: classSidecar });
  const project = { 'sfdx-project.json': '{"packageDirectories": [{"path": "force-app", "default": true}]}\n' };
  const C = 'force-app/main/default/classes';
  writeFiles(repo.root, { ...project, 'README.md': 'x\n' });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'project');
  const client = await startRepositoryServer(t, 'forceignore-edges');
  // Commits the scenario on a branch of its own from "main", and lists its classes from the
  // checked-out tree and at a ref.
  const scenario = async (name, files, links = {}) => {
    repo.git('checkout', '-q', '-b', name, 'main');
    writeFiles(repo.root, files);
    for (const [path, target] of Object.entries(links)) {
      mkdirSync(dirname(join(repo.root, path)), { recursive: true });
      symlinkSync(target, join(repo.root, path));
    }
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', name);
    repo.git('branch', `${name}-ref`);
    const shown = [];
    for (const side of [gitEndpoint(repo.root, name, true), gitEndpoint(repo.root, `${name}-ref`, false)]) {
      const state = await selectSide(client, 'workflow/selectSource', side);
      // Once the classes are the current type, a new source lists them, and its notes show there.
      shown.push(state.currentType === 'ApexClass'
        ? { names: state.components.map((x) => x.apiName), message: state.errorMessage ?? null }
        : await listing(client, 'ApexClass'));
    }
    repo.git('checkout', '-q', 'main');
    assert.deepEqual(shown[1], shown[0], `${name}: the ref lists as the tree does`);
    return shown[0];
  };
  const hidden = { ...apex(C, 'Hidden'), ...apex(C, 'Shown') };

  const patterns = await scenario('patterns', {
    '.forceignore': '**/ÄPFEL/**\n**/tabbed\t\n**/spaced\u00a0\n',
    ...apex(`${C}/äpfel`, 'A'), ...apex(`${C}/tabbed`, 'B'), ...apex(`${C}/spaced`, 'C'), ...apex(C, 'D'),
  });
  assert.deepEqual(patterns.names, ['D']);
  const cases = [
    { name: 'linked', files: { 'config/ignore.txt': '**/Hidden*\n', ...hidden },
      links: { 'force-app/.forceignore': '../config/ignore.txt' }, names: ['Shown'] },
    // Out of the top folder and back in through its own name: at a ref too, from the work tree's folder.
    { name: 'climbing', files: { 'config/ignore.txt': '**/Hidden*\n', ...hidden },
      links: { 'force-app/.forceignore': `../../${basename(repo.root)}/config/ignore.txt` }, names: ['Shown'] },
    { name: 'dangling', files: { '.forceignore': '**/Shown*\n', ...hidden },
      links: { 'force-app/.forceignore': '../nothing-here' }, names: ['Hidden'] },
    { name: 'folder', files: { '.forceignore': '**/Shown*\n', 'force-app/.forceignore/README': 'x\n', ...hidden },
      names: ['Hidden', 'Shown'],
      message: "The repository's force-app/.forceignore is a folder, not a file, so the Salesforce CLI leaves nothing "
        + "out of the package directory force-app, while this plug-in leaves out there only what the CLI's default "
        + '.forceignore patterns name.' },
    { name: 'outside', files: { '.forceignore': '**/Shown*\n', ...hidden },
      links: { 'force-app/.forceignore': writeFiles(folder(t, 'wrenfold-forceignore-outside-'),
        { '.forceignore': '**/Hidden*\n' }) + '/.forceignore' }, names: ['Hidden'],
      message: "The repository's force-app/.forceignore is a link that leads outside the repository: it is not "
        + 'followed here, so the next .forceignore up applies, while the Salesforce CLI would read the file it leads to.' },
  ];
  for (const c of cases) {
    const shown = await scenario(c.name, c.files, c.links);
    assert.deepEqual(shown.names, c.names, c.name);
    assert.equal(shown.message ?? null, c.message ?? null, c.name);
  }

  // A target without a project file whose .forceignore leaves out every JSON file.
  repo.git('checkout', '-q', '--orphan', 'nojson');
  repo.git('rm', '-r', '-q', '-f', '.');
  writeFiles(repo.root, { '.forceignore': '*.json\n', 'README.md': 'x\n' });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'no project');
  repo.git('checkout', '-q', '-b', 'two', 'main');
  writeFiles(repo.root, { ...apex(C, 'A'), ...apex(C, 'B') });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'two classes');
  repo.git('checkout', '-q', 'main');
  const { review } = await compare(client, gitEndpoint(repo.root, 'two', false),
    newBranchEndpoint(repo.root, 'deployedjson', 'nojson'), { ApexClass: ['A', 'B'] });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['A ADD', 'B ADD']);
  const committed = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' },
    { metadataType: 'ApexClass', name: 'B' }]);
  assert.equal(committed.kind, 'results', JSON.stringify(committed).slice(0, 2000));
  assert.deepEqual(committed.summary.fieldResults.map((r) => `${r.name} ${r.status}`), ['A SUCCEEDED', 'B SUCCEEDED']);
  assert.deepEqual(repo.git('diff', '--name-only', 'nojson', 'deployedjson').split('\n').filter(Boolean),
    [`${C}/A.cls`, `${C}/A.cls-meta.xml`, `${C}/B.cls`, `${C}/B.cls-meta.xml`, 'sfdx-project.json']);
});

// The ecars shape: the branch's .forceignore leaves out a bundle's folder, and every bundle's
// tests. The review blocks the first with the refusal the deploy would give, and offers the
// second, which reaches the branch without its tests.
test('the review says what the branch .forceignore will refuse', async (t) => {
  const NS = 'http://soap.sforce.com/2006/04/metadata';
  const lwcMeta = `<?xml version="1.0" encoding="UTF-8"?>\n<LightningComponentBundle xmlns="${NS}">\n`
    + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n';
  const js = (name) => `import { LightningElement } from 'lwc';\nexport default class ${name} extends LightningElement {}\n`;
  const L = 'force-app/main/default/lwc';
  const repo = gitRepository(t, 'wrenfold-forceignore-review-', 'main');
  writeFiles(repo.root, { 'sfdx-project.json': '{"packageDirectories": [{"path": "force-app", "default": true}]}\n',
    'README.md': 'x\n' });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'project');
  repo.git('checkout', '-q', '-b', 'ecars');
  writeFiles(repo.root, { '.forceignore': `${L}/liveData*\n**/__tests__/**\n` });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'ignores');
  repo.git('checkout', '-q', '-b', 'lwcs', 'main');
  writeFiles(repo.root, {
    [`${L}/liveData/liveData.js`]: js('LiveData'), [`${L}/liveData/liveData.js-meta.xml`]: lwcMeta,
    [`${L}/chart/chart.js`]: js('Chart'), [`${L}/chart/chart.js-meta.xml`]: lwcMeta,
    [`${L}/chart/__tests__/chart.test.js`]: "describe('chart', () => {});\n",
  });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'bundles');
  repo.git('checkout', '-q', 'main');

  const client = await startRepositoryServer(t, 'forceignore-review');
  const { review } = await compare(client, gitEndpoint(repo.root, 'lwcs', false),
    newBranchEndpoint(repo.root, 'deployedlwc', 'ecars'), { LightningComponentBundle: ['chart', 'liveData'] });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change} ${r.deployable} ${r.blockReason ?? ''}`), [
    'chart ADD true ',
    `liveData ADD false The project's .forceignore leaves out ${L}/liveData/liveData.js-meta.xml: the Salesforce CLI `
      + 'never reads a file there, so a deployment into the branch would not write it.',
  ]);
  const committed = await deploySelected(client, [{ metadataType: 'LightningComponentBundle', name: 'chart' }]);
  assert.equal(committed.kind, 'results', JSON.stringify(committed).slice(0, 2000));
  assert.deepEqual(committed.summary.fieldResults.map((r) => `${r.name} ${r.status}`), ['chart SUCCEEDED']);
  assert.deepEqual(repo.git('diff', '--name-only', 'ecars', 'deployedlwc').split('\n').filter(Boolean),
    [`${L}/chart/chart.js`, `${L}/chart/chart.js-meta.xml`]);
});
