// A class a target branch keeps under a mix of letter cases, deployed from a branch that spells it
// FooService with a new body: the body and the sidecar the review read are both replaced at the
// source's spelling, so the branch ends with one of each; a spelling the review left out stays and
// is named as kept twice. And a target whose classes folder is a committed link refuses the
// deploy before anything is written. Through the real server, real git and the fake `sf`.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { compare, deploySelected, gitEndpoint, gitIdentity, newBranchEndpoint, startRepositoryServer, writeFiles }
  from './support/repository_server.mjs';

const CLASSES = 'force-app/main/default/classes';
const sidecar = (status) => '<?xml version="1.0" encoding="UTF-8"?>\n'
  + '<ApexClass xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + `    <apiVersion>65.0</apiVersion>\n    <status>${status}</status>\n</ApexClass>\n`;
const FOO_NEW = 'public class FooService {\n    public static Integer size() { return 2; }\n}\n';
const fooOld = (spelling) => `public class ${spelling} {\n    public static Integer size() { return 1; }\n}\n`;

const made = [];
after(() => made.forEach((path) => rmSync(path, { recursive: true, force: true })));

// A repository on "main" holding the project file only; `git` runs in it.
function newRepository(tag) {
  const root = mkdtempSync(join(tmpdir(), `wrenfold-${tag}-`));
  made.push(root);
  execFileSync('git', ['init', '-q', '-b', 'main', root]);
  const git = (...args) => execFileSync('git', ['-C', root, ...args],
    { env: { ...process.env, ...gitIdentity } }).toString();
  const write = (path, text) => writeFiles(root, { [path]: text });
  const commit = (message) => {
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', message);
  };
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  commit('project');
  return { root, git, write, commit };
}

// The target layouts, each a branch made from main: the names kept in the classes folder, the
// names the deployed branch keeps, and the warnings the review gives about them.
const d = CLASSES;
const usedAs = (other, file = `${other}.cls`) => `ApexClass FooService is kept in the repository as ${other}, `
  + `a name that differs only in letter case: ${d}/${file} is used, `
  + 'and a deploy into the repository replaces it with the source\'s spelling.';
const keptTwice = (used, left) => `ApexClass FooService is kept twice in the target repository: ${d}/${used} is used, `
  + `${d}/${left} is left out.`;
const LAYOUTS = {
  'body-other': { kept: ['fooService.cls', 'FooService.cls-meta.xml'],
    after: ['FooService.cls', 'FooService.cls-meta.xml'], warnings: [usedAs('fooService')] },
  'both-other': { kept: ['fooService.cls', 'FOOSERVICE.cls-meta.xml'],
    after: ['FooService.cls', 'FooService.cls-meta.xml'], warnings: [usedAs('fooService')] },
  'sidecar-other': { kept: ['FooService.cls', 'fooService.cls-meta.xml'],
    after: ['FooService.cls', 'FooService.cls-meta.xml'], warnings: [usedAs('fooService', 'fooService.cls-meta.xml')] },
  'two-others': { kept: ['fooService.cls', 'fooService.cls-meta.xml', 'FOOSERVICE.cls', 'FOOSERVICE.cls-meta.xml'],
    after: ['FooService.cls', 'FooService.cls-meta.xml', 'fooService.cls', 'fooService.cls-meta.xml'],
    warnings: [usedAs('FOOSERVICE'), keptTwice('FOOSERVICE.cls', 'fooService.cls')] },
  'exact-and-other': { kept: ['FooService.cls', 'FooService.cls-meta.xml', 'fooService.cls'],
    after: ['FooService.cls', 'FooService.cls-meta.xml', 'fooService.cls'],
    warnings: [keptTwice('FooService.cls', 'fooService.cls')] },
};

let spellings;
before(() => {
  spellings = newRepository('spellings');
  for (const [branch, layout] of Object.entries(LAYOUTS)) {
    spellings.git('checkout', '-q', '-b', branch, 'main');
    for (const name of layout.kept) {
      spellings.write(`${CLASSES}/${name}`, name.endsWith('.xml') ? sidecar('Active') : fooOld(name.split('.')[0]));
    }
    spellings.commit(branch);
  }
  spellings.git('checkout', '-q', '-b', 'source', 'main');
  spellings.write(`${CLASSES}/FooService.cls`, FOO_NEW);
  spellings.write(`${CLASSES}/FooService.cls-meta.xml`, sidecar('Active'));
  spellings.commit('source');
  spellings.git('checkout', '-q', 'main');
});

for (const [base, layout] of Object.entries(LAYOUTS)) {
  test(`${base}: the deploy leaves one body and one sidecar at the source's spelling`, async (t) => {
    const client = await startRepositoryServer(t, 'spellings');
    const { review } = await compare(client, gitEndpoint(spellings.root, 'source', false),
      newBranchEndpoint(spellings.root, `deployed-${base}`, base), { ApexClass: ['FooService'] });
    assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['FooService UPDATE']);
    assert.deepEqual(review.dependencyWarnings.filter((w) => w.includes('FooService')), layout.warnings);

    const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'FooService' }]);
    assert.equal(screen.kind, 'results', JSON.stringify(screen));
    const tree = spellings.git('ls-tree', '-r', '--name-only', `deployed-${base}`, '--', CLASSES);
    assert.deepEqual(tree.trim().split('\n').map((path) => path.slice(CLASSES.length + 1)), layout.after);
    assert.equal(spellings.git('show', `deployed-${base}:${CLASSES}/FooService.cls`), FOO_NEW);
    // A pair the review left out keeps its bytes.
    for (const name of layout.after.filter((n) => !n.startsWith('FooService'))) {
      assert.equal(spellings.git('show', `deployed-${base}:${CLASSES}/${name}`),
        spellings.git('show', `${base}:${CLASSES}/${name}`));
    }
  });
}

test('a checked-out branch whose classes folder is a committed link: refused before any write', async (t) => {
  const linked = newRepository('linked');
  linked.git('checkout', '-q', '-b', 'source');
  linked.write(`${CLASSES}/A.cls`, 'public class A { /* new */ }\n');
  linked.write(`${CLASSES}/A.cls-meta.xml`, sidecar('Active'));
  linked.write(`${CLASSES}/B.cls`, 'public class B {}\n');
  linked.write(`${CLASSES}/B.cls-meta.xml`, sidecar('Active'));
  linked.commit('source');
  linked.git('checkout', '-q', 'main');
  linked.write('force-app/elsewhere/classes/A.cls', 'public class A { /* old */ }\n');
  linked.write('force-app/elsewhere/classes/A.cls-meta.xml', sidecar('Active'));
  mkdirSync(dirname(join(linked.root, CLASSES)), { recursive: true });
  symlinkSync('../../elsewhere/classes', join(linked.root, CLASSES));
  linked.commit('a linked classes folder');
  const head = linked.git('rev-parse', 'HEAD');

  const client = await startRepositoryServer(t, 'linked');
  const { review } = await compare(client, gitEndpoint(linked.root, 'source', false),
    gitEndpoint(linked.root, 'main', true), { ApexClass: ['A', 'B'] });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`).sort(), ['A UPDATE', 'B ADD']);
  const screen = await deploySelected(client, ['A', 'B'].map((name) => ({ metadataType: 'ApexClass', name })));
  assert.equal(screen.kind, 'error', JSON.stringify(screen));
  assert.equal(screen.details, `The repository folder ${CLASSES} is a symbolic link: this plugin writes nothing `
    + `through it, so ${CLASSES}/B.cls cannot be written.`);
  assert.equal(linked.git('status', '--porcelain'), '');
  assert.equal(linked.git('rev-parse', 'HEAD'), head);
  assert.deepEqual(readdirSync(join(linked.root, 'force-app/elsewhere/classes')).sort(), ['A.cls', 'A.cls-meta.xml']);
  assert.equal(linked.git('show', 'HEAD:force-app/elsewhere/classes/A.cls'), 'public class A { /* old */ }\n');
});

test('a checked-out branch whose old spelling is deleted but not committed: refused naming it, nothing written', async (t) => {
  const repo = newRepository('unstaged');
  repo.write(`${CLASSES}/fooService.cls`, fooOld('fooService'));
  repo.write(`${CLASSES}/fooService.cls-meta.xml`, sidecar('Active'));
  repo.commit('old spelling');
  repo.git('checkout', '-q', '-b', 'source');
  repo.git('mv', `${CLASSES}/fooService.cls`, `${CLASSES}/FooService.cls`);
  repo.git('mv', `${CLASSES}/fooService.cls-meta.xml`, `${CLASSES}/FooService.cls-meta.xml`);
  repo.write(`${CLASSES}/FooService.cls`, FOO_NEW);
  repo.commit('renamed');
  repo.git('checkout', '-q', 'main');
  rmSync(join(repo.root, CLASSES, 'fooService.cls'));

  const client = await startRepositoryServer(t, 'unstaged');
  await compare(client, gitEndpoint(repo.root, 'source', false), gitEndpoint(repo.root, 'main', true),
    { ApexClass: ['FooService'] });
  const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'FooService' }]);
  assert.equal(screen.kind, 'error', JSON.stringify(screen));
  assert.equal(screen.details, `The file ${CLASSES}/fooService.cls has uncommitted changes in the repository; `
    + 'commit or discard them first.');
  assert.equal(repo.git('status', '--porcelain'), ` D ${CLASSES}/fooService.cls\n`);
  assert.deepEqual(readdirSync(join(repo.root, CLASSES)), ['fooService.cls-meta.xml']);
});
