// Flows kept with a version in their name ("Hello-1", from before flows lost their version
// number) and names some file systems cannot hold ("Trail.", a class "SubBackslash\Name"),
// through the real server, real git and the fake `sf`. Between two repositories a versioned flow
// is listed, compared and deployed at its own file like any flow; a name that cannot be held has
// no row and a note naming its file while the rest compares; with an org as a side the names the
// CLI cannot be asked for keep their own note. No listed name is ever said to be missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { componentSuccess, deployResult, folder, listedOrg, ok, orgFolderRules, records } from './support/fake_sf.mjs';
import { classSidecar, compare, deploySelected, filesBelow, gitEndpoint, gitRepository, newBranchEndpoint,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const PACKAGE = 'force-app/main/default';
const flow = (label) => `<?xml version="1.0" encoding="UTF-8"?>\n<Flow xmlns="${NS}">\n`
  + `    <apiVersion>65.0</apiVersion>\n    <label>${label}</label>\n`
  + '    <processType>AutoLaunchedFlow</processType>\n    <status>Active</status>\n</Flow>\n';
const body = (name, text) => `public class ${name} {\n    // ${text}\n}\n`;

const ODD_CLASS = 'classes/SubBackslash\\Name.cls';
// Below main/default, as each commit holds them: every component changed from "before" to "main".
const files = (version) => ({
  'flows/Hello-1.flow-meta.xml': flow(`Hello ${version}`),
  'flows/Plain.flow-meta.xml': flow(`Plain ${version}`),
  'flows/Trail..flow-meta.xml': flow(`Trail ${version}`),
  'classes/A.cls': body('A', version),
  'classes/A.cls-meta.xml': classSidecar,
  [ODD_CLASS]: body('Name', version),
  [`${ODD_CLASS}-meta.xml`]: classSidecar,
});

const TRAIL_NOTE = 'Flows kept under file names some file systems cannot hold, so without a row: '
  + `Trail. (${PACKAGE}/flows/Trail..flow-meta.xml).`;
const CLASS_NOTE = 'Apex Classes kept under file names some file systems cannot hold, so without a row: '
  + `SubBackslash\\Name (${PACKAGE}/${ODD_CLASS}).`;
const UNASKABLE_NOTE = 'Flows whose names cannot be asked of the CLI, so without a row: Hello-1, Trail..';

// "before" holds the first version of every file, "main" (checked out) the second.
function repository(t) {
  const repo = gitRepository(t, 'wrenfold-flows-repo-', 'main');
  repo.write('sfdx-project.json', JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
    sourceApiVersion: '65.0' }));
  writeFiles(join(repo.root, PACKAGE), files('one'));
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'before');
  repo.git('branch', 'before');
  writeFiles(join(repo.root, PACKAGE), files('two'));
  repo.git('commit', '-q', '--no-gpg-sign', '-am', 'main');
  return repo;
}

const rowsOf = (review) => review.differences.map((r) => `${r.metadataType} ${r.name} ${r.change} ${r.deployable}`).sort();
const withoutRow = (review) => review.dependencyWarnings.filter((w) => w.includes('without a row')).sort();

test('git to git: "Hello-1" is compared and deployed byte-equal at its own file; "Trail." and a class '
  + 'named with a backslash are noted with their files while the rest compares', async (t) => {
  const { root, git } = repository(t);
  const client = await startRepositoryServer(t, 'flows');
  const { listed, review } = await compare(client, gitEndpoint(root, 'main', true),
    newBranchEndpoint(root, 'deployed', 'before'), { ApexClass: null, Flow: null });
  assert.deepEqual(listed, ['Hello-1', 'Plain', 'Trail.']);
  assert.deepEqual(rowsOf(review), ['ApexClass A UPDATE true', 'Flow Hello-1 UPDATE true', 'Flow Plain UPDATE true']);
  assert.deepEqual(withoutRow(review), [CLASS_NOTE, TRAIL_NOTE]);
  assert.ok(review.dependencyWarnings.every((w) => !w.includes('not found')), JSON.stringify(review.dependencyWarnings));

  const screen = await deploySelected(client, review.differences.map((r) => ({ metadataType: r.metadataType, name: r.name })),
    { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  const changed = git('diff', '--no-renames', '--name-status', 'before', 'deployed').trim().split('\n').sort();
  assert.deepEqual(changed, ['classes/A.cls', 'flows/Hello-1.flow-meta.xml', 'flows/Plain.flow-meta.xml']
    .map((f) => `M\t${PACKAGE}/${f}`));
  for (const file of ['flows/Hello-1.flow-meta.xml', 'flows/Plain.flow-meta.xml']) {
    assert.equal(git('show', `deployed:${PACKAGE}/${file}`), files('two')[file], file);
  }
});

// The fake `sf` for the developer org `dev`, holding nothing, and taking every deploy.
function emptyOrgRules(t, sent, deployed) {
  return [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA')] }) },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
    ...orgFolderRules('dev', folder(t, 'wrenfold-flows-org-'), {}),
    { args_prefix: ['project', 'deploy', 'start'], snapshot_source_dir: sent,
      json: ok(deployResult(deployed.map((key) => componentSuccess(...key.split(':'))))) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
}

test('git to org: the flow names the CLI cannot be asked for keep their note, the plain flow is deployed', async (t) => {
  const { root } = repository(t);
  const sent = join(folder(t, 'wrenfold-flows-sent-'), 'sent');
  const client = await startRepositoryServer(t, 'flows', emptyOrgRules(t, sent, ['Flow:Plain']));
  const { listed, review } = await compare(client, gitEndpoint(root, 'main', true), { kind: 'org', alias: 'dev' },
    { Flow: null });
  assert.deepEqual(listed, ['Hello-1', 'Plain', 'Trail.']);
  assert.deepEqual(rowsOf(review), ['Flow Plain ADD true']);
  assert.deepEqual(withoutRow(review), [UNASKABLE_NOTE]);
  const retrieves = client.sf.entries().filter((e) => e.argv.slice(0, 3).join(' ') === 'project retrieve start');
  assert.ok(retrieves.every((e) => !e.manifest.includes('Hello-1') && !e.manifest.includes('Trail.')),
    JSON.stringify(retrieves));

  const screen = await deploySelected(client, [{ metadataType: 'Flow', name: 'Plain' }], { confirm: ['selectingTests'] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen).slice(0, 2000));
  assert.deepEqual(filesBelow(join(sent, 'main/default')), ['flows/Plain.flow-meta.xml']);
  assert.equal(readFileSync(join(sent, 'main/default/flows/Plain.flow-meta.xml'), 'utf8'),
    files('two')['flows/Plain.flow-meta.xml']);
});
