// Classes renamed only in letter case, as real projects rename them: "old" keeps fooService and
// barHelper, "main" renames them to FooService (body changed) and BarHelper (body unchanged).
// The org holds one class for both spellings, so the target's file is the class: the review
// pairs the rows, and a deploy into a branch replaces the old spelling in the same commit.
// Through the real server, real git and the fake `sf`.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { folder, ok, records } from './support/fake_sf.mjs';
import { compare, deploySelected, gitEndpoint, gitIdentity, newBranchEndpoint, startRepositoryServer, writeFiles }
  from './support/repository_server.mjs';

const CLASSES = 'force-app/main/default/classes';
const sidecar = '<?xml version="1.0" encoding="UTF-8"?>\n'
  + '<ApexClass xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + '    <apiVersion>65.0</apiVersion>\n    <status>Active</status>\n</ApexClass>\n';
const FOO_OLD = 'public class fooService {\n    public static Integer size() { return 1; }\n}\n';
const FOO_NEW = 'public class FooService {\n    public static Integer size() { return 2; }\n}\n';
const BAR = 'public class BarHelper {\n    public static void help() {}\n}\n';
const spelling = (name, other) => `ApexClass ${name} is kept in the repository as ${other}, a name that `
  + `differs only in letter case: ${CLASSES}/${other}.cls is used; `
  + 'a deployment replaces it with the source\'s spelling.';

let repository;
const git = (...args) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity } }).toString();

before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-case-repo-'));
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  const write = (path, text) => writeFiles(repository, { [path]: text });
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  write(`${CLASSES}/fooService.cls`, FOO_OLD);
  write(`${CLASSES}/fooService.cls-meta.xml`, sidecar);
  write(`${CLASSES}/barHelper.cls`, BAR);
  write(`${CLASSES}/barHelper.cls-meta.xml`, sidecar);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'old spellings');
  git('branch', 'old');
  for (const [from, to] of [['fooService', 'FooService'], ['barHelper', 'BarHelper']]) {
    for (const ending of ['.cls', '.cls-meta.xml']) git('mv', `${CLASSES}/${from}${ending}`, `${CLASSES}/${to}${ending}`);
  }
  write(`${CLASSES}/FooService.cls`, FOO_NEW);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'renamed in letter case');
});

after(() => rmSync(repository, { recursive: true, force: true }));

const gitSide = (name, isCurrent) => gitEndpoint(repository, name, isCurrent);
const newBranch = (name, base) => newBranchEndpoint(repository, name, base);

// Selects both sides, picks every class the source lists and compares; the names listed and the
// review.
const compareClasses = (client, source, target) => compare(client, source, target, { ApexClass: null }, { nonEmpty: true });

const rows = (review) => review.differences.map((r) => `${r.metadataType} ${r.name} ${r.change}`).sort();

// Deploys the named classes, confirming the screens on the way; the results screen.
async function deployRows(client, names) {
  const screen = await deploySelected(client, names.map((name) => ({ metadataType: 'ApexClass', name })));
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  return screen;
}

const branchClasses = (branch) => git('ls-tree', '-r', '--name-only', branch, '--', CLASSES).trim().split('\n');

test('git to git: a class renamed in letter case pairs with the target file, and the deploy replaces it', async (t) => {
  const client = await startRepositoryServer(t, 'case');
  const { listed, review } = await compareClasses(client, gitSide('main', true), newBranch('renamed', 'old'));
  assert.deepEqual(listed, ['BarHelper', 'FooService']);
  assert.deepEqual(rows(review), ['ApexClass BarHelper NO_CHANGE', 'ApexClass FooService UPDATE']);
  assert.deepEqual(review.dependencyWarnings.filter((w) => w.includes('letter case')),
    [spelling('BarHelper', 'barHelper'), spelling('FooService', 'fooService')].sort());
  const view = await client.request('workflow/componentSource',
    { sessionId: review.sessionId, metadataType: 'ApexClass', name: 'FooService' });
  assert.equal(view.sourceText, FOO_NEW);
  assert.equal(view.targetText, FOO_OLD);

  await deployRows(client, ['FooService']);
  assert.deepEqual(git('diff', '--name-status', '--no-renames', 'old', 'renamed').trim().split('\n'), [
    `A\t${CLASSES}/FooService.cls`, `A\t${CLASSES}/FooService.cls-meta.xml`,
    `D\t${CLASSES}/fooService.cls`, `D\t${CLASSES}/fooService.cls-meta.xml`]);
  assert.equal(git('show', `renamed:${CLASSES}/FooService.cls`), FOO_NEW);
});

// ---- An org source, answered by the fake `sf` as the real CLI answers ----

test('org to git: the org answers FooService, the branch keeps fooService.cls: one class after the deploy', async (t) => {
  const prod = folder(t, 'wrenfold-case-prod-');
  mkdirSync(join(prod, 'classes'), { recursive: true });
  writeFileSync(join(prod, 'classes', 'FooService.cls'), FOO_NEW);
  writeFileSync(join(prod, 'classes', 'FooService.cls-meta.xml'), sidecar);
  const client = await startRepositoryServer(t, 'case-org', [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [{ alias: 'prod',
      username: 'admin@prod.example', orgId: '00D000000000001AAA', instanceUrl: 'https://prod.my.salesforce.com',
      connectedStatus: 'Connected', instanceApiVersion: '65.0' }] }) },
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['ApexClass'], json: ok([{ fullName: 'FooService',
      fileName: 'classes/FooService.cls', type: 'ApexClass', id: '01p000000000001AAA', manageableState: 'unmanaged',
      createdById: '005000000000001AAA', createdByName: 'Admin', lastModifiedById: '005000000000001AAA',
      lastModifiedByName: 'Admin', createdDate: '2025-01-01T00:00:00.000Z',
      lastModifiedDate: '2025-01-01T00:00:00.000Z' }]) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve_from: prod },
    { args_prefix: ['data', 'query'], json: records([]) },
  ]);
  const { listed, review } = await compareClasses(client, { kind: 'org', alias: 'prod' }, newBranch('from-org', 'old'));
  assert.deepEqual(listed, ['FooService']);
  assert.deepEqual(rows(review), ['ApexClass FooService UPDATE']);
  assert.deepEqual(review.dependencyWarnings.filter((w) => w.includes('letter case')), [spelling('FooService', 'fooService')]);

  await deployRows(client, ['FooService']);
  assert.deepEqual(branchClasses('from-org'), [`${CLASSES}/FooService.cls`, `${CLASSES}/FooService.cls-meta.xml`,
    `${CLASSES}/barHelper.cls`, `${CLASSES}/barHelper.cls-meta.xml`]);
  assert.equal(git('show', `from-org:${CLASSES}/FooService.cls`), FOO_NEW);
});
