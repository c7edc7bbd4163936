// Business processes are named in free text, and such a name may hold "." ("Opportunity.Std.
// Process", "Opportunity.Std." kept as "Std..businessProcess-meta.xml"): through the real server,
// the fake `sf` and real git, org to org rows, the listing of a git side, a deploy into a new
// branch; and a selected name the source gives no document for is named in the review's notes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { folder, listedOrg, ok, records } from './support/fake_sf.mjs';
import { compare, deploySelected, gitEndpoint, gitIdentity, listing, newBranchEndpoint, selectSide,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const PROCESSES = 'objects/Opportunity/businessProcesses';
const businessProcess = (name, active) => `<?xml version="1.0" encoding="UTF-8"?>\n<BusinessProcess xmlns="${NS}">\n`
  + `    <fullName>${name}</fullName>\n    <isActive>${active}</isActive>\n</BusinessProcess>\n`;
const opportunity = `<?xml version="1.0" encoding="UTF-8"?>\n<CustomObject xmlns="${NS}">\n`
  + '    <label>Opportunity</label>\n</CustomObject>\n';

// The files of each org, laid out as below main/default.
const DEV = {
  'objects/Opportunity/Opportunity.object-meta.xml': opportunity,
  [`${PROCESSES}/Std. Process.businessProcess-meta.xml`]: businessProcess('Std. Process', true),
  [`${PROCESSES}/Std..businessProcess-meta.xml`]: businessProcess('Std.', true),
  [`${PROCESSES}/A..B.businessProcess-meta.xml`]: businessProcess('A..B', true),
};
const PROD = {
  'objects/Opportunity/Opportunity.object-meta.xml': opportunity,
  [`${PROCESSES}/Std. Process.businessProcess-meta.xml`]: businessProcess('Std. Process', false),
};
const NAMES = ['Opportunity.A..B', 'Opportunity.Std.', 'Opportunity.Std. Process'];

const entry = (type, fullName, fileName, i) => ({ fullName, fileName, type, id: `01p00000000000${i}AAA`,
  manageableState: 'unmanaged' });

// Rules for the orgs dev and prod. Each lists its business processes as its files name them; dev
// also lists the record type Account.Bad.Name, which its retrieve does not give.
function rules(t) {
  const sides = { dev: DEV, prod: PROD };
  const list = [{ args: ['org', 'list', '--skip-connection-status', '--json'],
    json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA'), listedOrg('prod', '00D000000000001AAA')] }) }];
  for (const [alias, files] of Object.entries(sides)) {
    const root = writeFiles(folder(t, `wrenfold-bp-${alias}-`), files);
    const processes = Object.keys(files).filter((f) => f.startsWith(PROCESSES))
      .map((f, i) => entry('BusinessProcess', `Opportunity.${f.slice(PROCESSES.length + 1, -'.businessProcess-meta.xml'.length)}`,
        'objects/Opportunity.object', i));
    const recordTypes = alias === 'dev' ? [entry('RecordType', 'Account.Bad.Name', 'objects/Account.object', 0)] : [];
    for (const who of [alias, `admin@${alias}.example`]) {
      list.push({ args_prefix: ['project', 'retrieve', 'start'], args_include: ['--target-org', who], retrieve_from: root });
      list.push({ args_prefix: ['org', 'list', 'metadata', '--metadata-type', 'BusinessProcess'], args_include: ['--target-org', who],
        json: ok(processes) });
      list.push({ args_prefix: ['org', 'list', 'metadata', '--metadata-type', 'RecordType'], args_include: ['--target-org', who],
        json: ok(recordTypes) });
    }
  }
  list.push({ args_prefix: ['data', 'query'], args_containing: ['IsCustomizable = true'], json: records(
    ['Account', 'Opportunity'].map((o) => ({ attributes: { type: 'EntityDefinition' }, QualifiedApiName: o, Label: o,
      NamespacePrefix: null, IsCustomizable: true }))) });
  list.push({ args_prefix: ['org', 'list', 'metadata'], json: ok([]) });
  list.push({ args_prefix: ['data', 'query'], json: records([]) });
  return list;
}

// A repository whose main branch holds the dev org's files below force-app/main/default; the
// branch "bare" holds the project file alone.
let repository;
const git = (...args) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity } }).toString();

before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-bp-repo-'));
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  writeFileSync(join(repository, 'sfdx-project.json'),
    JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }], sourceApiVersion: '65.0' }));
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'project');
  git('branch', 'bare');
  writeFiles(join(repository, 'force-app/main/default'), DEV);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'processes');
});

after(() => rmSync(repository, { recursive: true, force: true }));

const orgSide = (alias) => ({ kind: 'org', alias });
const gitSide = (name) => gitEndpoint(repository, name, name === 'main');
const newBranch = (name, base) => newBranchEndpoint(repository, name, base);

const rows = (review) => Object.fromEntries(review.differences.map((r) => [`${r.metadataType} ${r.name}`, r.change]));

test('business processes whose names hold "." give rows org to org', async (t) => {
  const client = await startRepositoryServer(t, 'bp', rules(t));
  const { review } = await compare(client, orgSide('dev'), orgSide('prod'), { BusinessProcess: NAMES });
  assert.deepEqual(rows(review), {
    'BusinessProcess Opportunity.A..B': 'ADD',
    'BusinessProcess Opportunity.Std.': 'ADD',
    'BusinessProcess Opportunity.Std. Process': 'UPDATE',
  });
  // A name the org gives with '..' has its row, which says why it cannot be deployed.
  const doubleDot = review.differences.find((r) => r.name === 'Opportunity.A..B');
  assert.deepEqual([doubleDot.deployable, doubleDot.blockReason],
    [false, "The component cannot be deployed: its name holds '..', which is never written into a file name."]);
  assert.ok(review.dependencyWarnings.every((w) => !w.includes('selected but not found')),
    JSON.stringify(review.dependencyWarnings));
});

// With a git target no permission row stands in for a component the source lacks.
test('a git side lists business processes whose names hold "."; a deploy writes them under their names; '
  + 'a record type the retrieve does not give is named', async (t) => {
  const client = await startRepositoryServer(t, 'bp', rules(t));
  await selectSide(client, 'workflow/selectSource', gitSide('main'));
  assert.deepEqual((await listing(client, 'BusinessProcess')).names, NAMES);

  const { review } = await compare(client, orgSide('dev'), newBranch('deployed', 'bare'),
    { RecordType: ['Account.Bad.Name'], BusinessProcess: ['Opportunity.Std.', 'Opportunity.Std. Process'] });
  assert.deepEqual(rows(review), { 'BusinessProcess Opportunity.Std.': 'ADD', 'BusinessProcess Opportunity.Std. Process': 'ADD' });
  assert.ok(review.dependencyWarnings.includes(
    'Record Types selected but not found in the source, so without a row: Account.Bad.Name.'),
  JSON.stringify(review.dependencyWarnings));
  const screen = await deploySelected(client, review.differences.map((r) => ({ metadataType: r.metadataType, name: r.name })),
    { confirm: [] });
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.ok(screen.summary.fieldResults.every((r) => r.status === 'SUCCEEDED'), JSON.stringify(screen.summary));
  const files = git('ls-tree', '-r', '--name-only', 'deployed').trim().split('\n');
  for (const name of ['Std. Process', 'Std.']) {
    const path = `force-app/main/default/${PROCESSES}/${name}.businessProcess-meta.xml`;
    assert.ok(files.includes(path), `${path} in ${JSON.stringify(files)}`);
    assert.equal(git('show', `deployed:${path}`), DEV[`${PROCESSES}/${name}.businessProcess-meta.xml`]);
  }
});
