// Text a project's sfdx-project.json has the CLI replace as it deploys ("replacements"), through
// the real server, real git and the fake `sf`: sent from a repository to an org the placeholders
// would arrive as they stand, so the rows holding them are kept back with the reason; between two
// repositories the files travel as they are; replacements that cannot be read keep back every row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { componentSuccess, deployResult, folder, listedOrg, ok, records } from './support/fake_sf.mjs';
import { compare, deploySelected, filesBelow, gitEndpoint, gitIdentity, newBranchEndpoint, startRepositoryServer,
  writeFiles } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const PACKAGE = 'force-app/main/default';
const sidecar = `<?xml version="1.0" encoding="UTF-8"?>\n<ApexClass xmlns="${NS}">\n`
  + '    <apiVersion>65.0</apiVersion>\n    <status>Active</status>\n</ApexClass>\n';
const apexClass = (name, line, folder = 'classes') => ({
  [`${PACKAGE}/${folder}/${name}.cls`]: `public with sharing class ${name} {\n    ${line}\n}\n`,
  [`${PACKAGE}/${folder}/${name}.cls-meta.xml`]: sidecar,
});
const FLOW = `${PACKAGE}/flows/Route_to_Agent.flow-meta.xml`;
const FILES = {
  ...apexClass('A', "static String runAs = '{{RUN_AS_USER}}';"),
  ...apexClass('B', "static String queue = 'Support';"),
  // Kept in a folder of its own: the reason names where the repository keeps it.
  ...apexClass('C', "static String agent = '%%SF_CC_PLACEHOLDER_AGENT%%';", 'classes/agents'),
  [FLOW]: `<?xml version="1.0" encoding="UTF-8"?>\n<Flow xmlns="${NS}">\n    <apiVersion>65.0</apiVersion>\n`
    + '    <description>Routes to %%SF_CC_PLACEHOLDER_QUEUE%%</description>\n    <label>Route to Agent</label>\n'
    + '    <processType>AutoLaunchedFlow</processType>\n    <status>Active</status>\n</Flow>\n',
};
const REPLACEMENTS = [
  { filename: `${PACKAGE}/classes/A.cls`, stringToReplace: '{{RUN_AS_USER}}', replaceWithEnv: 'RUN_AS_USER' },
  { glob: 'force-app/**/flows/*.flow-meta.xml', regexToReplace: '%%SF_CC_PLACEHOLDER_[A-Z]+%%', replaceWithEnv: 'QUEUE_ID' },
  { glob: 'force-app/**/*.{cls,trigger}', stringToReplace: '%%SF_CC_PLACEHOLDER_AGENT%%', replaceWithFile: 'values/agent.txt',
    replaceWhenEnv: [{ env: 'DEPLOY_TARGET', value: 'prod' }] },
];
const PICKS = { ApexClass: ['A', 'B', 'C'], Flow: ['Route_to_Agent'] };
const replacedText = (file) => `sfdx-project.json replaces text in ${file} when the CLI deploys it; sent from here `
  + 'the org would receive the text as the repository holds it.';
const UNREADABLE = "sfdx-project.json's replacements cannot be read, so what the CLI would send is unknown.";

// A repository whose branch "base" holds only the project file and whose "main" (checked out) adds
// the classes and the flow.
function repository(t, replacements) {
  const root = folder(t, 'wrenfold-replace-repo-');
  const git = (...args) => execFileSync('git', ['-C', root, ...args], { env: { ...process.env, ...gitIdentity } }).toString();
  const write = (files) => writeFiles(root, files);
  git('init', '-q', '-b', 'main');
  write({ 'sfdx-project.json': `${JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
    sourceApiVersion: '65.0', replacements }, null, 2)}\n` });
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'project');
  git('branch', 'base');
  write(FILES);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'components');
  return { root, git };
}

// The fake `sf` of an empty developer org `prod`, whose deploys are copied to `snapshot`.
function orgRules(t, snapshot, deployed) {
  const empty = folder(t, 'wrenfold-replace-prod-');
  return [
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.150.6', version: '2.150.6' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: ok({ nonScratchOrgs: [], sandboxes: [listedOrg('prod', '00D000000000001AAA')], scratchOrgs: [] }) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve_from: empty },
    { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: snapshot,
      json: ok(deployResult(deployed.map((s) => componentSuccess(s.metadataType, s.name)))) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
}

const rowsOf = (review) => Object.fromEntries(review.differences.map((r) =>
  [`${r.metadataType}:${r.name}`, [r.change, r.deployable, r.blockReason]]));

test('git into an org: the rows holding replaced text are kept back with the reason, the others deploy', async (t) => {
  const { root } = repository(t, REPLACEMENTS);
  const snapshot = join(folder(t, 'wrenfold-replace-snap-'), 'sent');
  const B = { metadataType: 'ApexClass', name: 'B' };
  const client = await startRepositoryServer(t, 'replace', orgRules(t, snapshot, [B]));
  const { review } = await compare(client, gitEndpoint(root, 'main', true), { kind: 'org', alias: 'prod' }, PICKS);
  assert.deepEqual(rowsOf(review), {
    // The filename names the class file, not its sidecar; C is named by the glob and holds its string.
    'ApexClass:A': ['ADD', false, replacedText(`${PACKAGE}/classes/A.cls`)],
    'ApexClass:B': ['ADD', true, null],
    'ApexClass:C': ['ADD', false, replacedText(`${PACKAGE}/classes/agents/C.cls`)],
    'Flow:Route_to_Agent': ['ADD', false, replacedText(FLOW)],
  });
  assert.ok(!review.dependencyWarnings.includes(UNREADABLE), JSON.stringify(review.dependencyWarnings));

  const screen = await deploySelected(client, [B], { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.deepEqual(screen.summary.fieldResults.map((r) => `${r.metadataType}:${r.name} ${r.status}`), ['ApexClass:B SUCCEEDED']);
  assert.deepEqual(filesBelow(join(snapshot, 'main/default')), ['classes/B.cls', 'classes/B.cls-meta.xml']);
});

test('git into a new branch: the files travel as the repository holds them', async (t) => {
  const { root, git } = repository(t, REPLACEMENTS);
  const client = await startRepositoryServer(t, 'replace-git');
  const { review } = await compare(client, gitEndpoint(root, 'main', true), newBranchEndpoint(root, 'deployed', 'base'), PICKS);
  assert.deepEqual(rowsOf(review), {
    'ApexClass:A': ['ADD', true, null],
    'ApexClass:B': ['ADD', true, null],
    'ApexClass:C': ['ADD', true, null],
    'Flow:Route_to_Agent': ['ADD', true, null],
  });
  const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' }], { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  const changed = git('diff', '--no-renames', '--name-status', 'base', 'deployed').trim().split('\n').sort();
  assert.deepEqual(changed, [`A\t${PACKAGE}/classes/A.cls`, `A\t${PACKAGE}/classes/A.cls-meta.xml`]);
  assert.equal(git('show', `deployed:${PACKAGE}/classes/A.cls`), FILES[`${PACKAGE}/classes/A.cls`]);
  assert.deepEqual(client.sf.calls(), [], 'no sf call between two branches');
});

test('git into an org: replacements that cannot be read keep back every row, named once among the notes', async (t) => {
  // The CLI stops on these shapes (an entry that is a text it passes over, a null one it does not).
  for (const replacements of [{ filename: `${PACKAGE}/classes/A.cls`, stringToReplace: 'x' }, [REPLACEMENTS[0], null]]) {
    const { root } = repository(t, replacements);
    const client = await startRepositoryServer(t, 'replace-bad', orgRules(t, join(folder(t, 'wrenfold-replace-snap-'), 'sent'), []));
    const { review } = await compare(client, gitEndpoint(root, 'main', true), { kind: 'org', alias: 'prod' }, PICKS);
    const what = JSON.stringify(replacements);
    assert.deepEqual(rowsOf(review), Object.fromEntries(['ApexClass:A', 'ApexClass:B', 'ApexClass:C', 'Flow:Route_to_Agent']
      .map((key) => [key, ['ADD', false, UNREADABLE]])), what);
    assert.equal(review.dependencyWarnings.filter((w) => w === UNREADABLE).length, 1, what);
  }
});

// Entries written as the CLI reads them, not as the usual examples do. The CLI tests each file by
// its absolute path on disk: a filename is a plain suffix of it ("Foo.cls" names doFoo.cls too,
// "" every file), a glob is matched after "**/" with runs of "/" taken as one, and an entry
// whose glob is no text names nothing. The package sent holds no file the CLI would have changed.
test('git into an org: entries block the rows whose files the CLI would change, as the CLI names them', async (t) => {
  const TOKEN = '{{TENANT}}';
  const files = {
    ...apexClass('Foo', `static String tenant = '${TOKEN}';`),
    ...apexClass('doFoo', `static String tenant = '${TOKEN}';`),
    ...apexClass('Plain', "static String tenant = 'none';"),
    [FLOW]: FILES[FLOW].replace('%%SF_CC_PLACEHOLDER_QUEUE%%', TOKEN),
  };
  const picks = { ApexClass: ['Foo', 'doFoo', 'Plain'], Flow: ['Route_to_Agent'] };
  const cases = [
    { entries: [{ filename: 'Foo.cls', stringToReplace: TOKEN }], blocked: { Foo: 'Foo.cls', doFoo: 'doFoo.cls' } },
    { entries: [{ filename: '', stringToReplace: TOKEN }],
      blocked: { Foo: 'Foo.cls', doFoo: 'doFoo.cls', Route_to_Agent: FLOW.slice(PACKAGE.length + 1) } },
    { entries: [{ glob: '/force-app/**/*.cls', stringToReplace: TOKEN }], blocked: { Foo: 'Foo.cls', doFoo: 'doFoo.cls' } },
    { entries: [{ glob: 'force-app//main/**/Foo.cls', stringToReplace: TOKEN }], blocked: { Foo: 'Foo.cls' } },
    { entries: [{ glob: 'elsewhere/**/*.cls', stringToReplace: TOKEN }], blocked: {} },
    { entries: [{ glob: null, stringToReplace: TOKEN }, { filename: 5, stringToReplace: TOKEN }], blocked: {} },
    // No string to find: the CLI writes the value between every two characters of the file.
    { entries: [{ filename: 'Plain.cls', replaceWithEnv: 'TENANT' }], blocked: { Plain: 'Plain.cls' } },
    // Null replaces nothing.
    { entries: null, blocked: {} },
    // Entries that are no object are passed over; the repository chosen by its force-app folder
    // is still matched from its top level, where the CLI runs.
    { entries: (root) => [5, 'Foo.cls', true, ['Foo.cls'], { filename: join(root, `${PACKAGE}/classes/Foo.cls`), stringToReplace: TOKEN }],
      chosen: 'force-app', blocked: { Foo: 'Foo.cls' } },
  ];
  for (const { entries: written, blocked, chosen } of cases) {
    const root = realpathSync(folder(t, 'wrenfold-replace-repo-'));
    const entries = typeof written === 'function' ? written(root) : written;
    const what = JSON.stringify(entries);
    writeFiles(root, { 'sfdx-project.json': `${JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
      sourceApiVersion: '65.0', replacements: entries })}\n`, ...files });
    const git = (...args) => execFileSync('git', ['-C', root, ...args], { env: { ...process.env, ...gitIdentity } });
    git('init', '-q', '-b', 'main');
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', 'project');

    const free = ['Foo', 'doFoo', 'Plain'].filter((name) => !(name in blocked))
      .map((name) => ({ metadataType: 'ApexClass', name }));
    const snapshot = join(folder(t, 'wrenfold-replace-snap-'), 'sent');
    const client = await startRepositoryServer(t, 'replace-cli', orgRules(t, snapshot, free));
    const { review } = await compare(client, gitEndpoint(chosen ? join(root, chosen) : root, 'main', true),
      { kind: 'org', alias: 'prod' }, picks);
    const keyed = (name) => `${name === 'Route_to_Agent' ? 'Flow' : 'ApexClass'}:${name}`;
    assert.deepEqual(rowsOf(review), Object.fromEntries(['Foo', 'doFoo', 'Plain', 'Route_to_Agent'].map((name) => [
      keyed(name),
      name in blocked ? ['ADD', false, replacedText(`${PACKAGE}/${name === 'Route_to_Agent' ? '' : 'classes/'}${blocked[name]}`)]
        : ['ADD', true, null]])), what);
    assert.ok(!review.dependencyWarnings.includes(UNREADABLE), what);

    if (free.length === 0) continue;
    const screen = await deploySelected(client, free, { confirm: ['selectingTests'] });
    assert.equal(screen.kind, 'results', `${what}: ${JSON.stringify(screen).slice(0, 2000)}`);
    // Exactly the free classes are sent; a file that holds the placeholder is one the CLI sends
    // unchanged too.
    assert.deepEqual(filesBelow(join(snapshot, 'main/default')),
      free.flatMap(({ name }) => [`classes/${name}.cls`, `classes/${name}.cls-meta.xml`]).sort(), what);
    for (const { name } of free) {
      const text = readFileSync(join(snapshot, 'main/default/classes', `${name}.cls`), 'utf8');
      assert.equal(text, files[`${PACKAGE}/classes/${name}.cls`], `${what}: ${name}`);
    }
  }
});
