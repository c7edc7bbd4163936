// What the deploy into a git branch can see before it writes refuses it before the first write,
// naming the file: a package directory that is a submodule (into a new branch and into the
// checked-out one), an entry the user flagged assume-unchanged with an edit git hides, and a FIFO
// where a new sidecar goes. The repository is left as it was. Through the real server, real git
// and the fake `sf`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { CLASSES, classSidecar, compare, deploySelected, gitEndpoint, gitRepository, newBranchEndpoint,
  startRepositoryServer } from './support/repository_server.mjs';

const PROJECT = '{"packageDirectories":[{"path":"force-app","default":true}]}\n';
const classBody = (name, marker) => `public class ${name} { /* ${marker} */ }\n`;

// A repository on "main" with the project file and a "source" branch holding `classes` (name to
// marker) on top of it; back on main afterwards.
function withSource(t, tag, classes) {
  const repo = gitRepository(t, `wrenfold-${tag}-`, 'main');
  const commit = (message) => {
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', message);
  };
  repo.write('sfdx-project.json', PROJECT);
  commit('project');
  repo.git('checkout', '-q', '-b', 'source');
  for (const [name, marker] of Object.entries(classes)) {
    repo.write(`${CLASSES}/${name}.cls`, classBody(name, marker));
    repo.write(`${CLASSES}/${name}.cls-meta.xml`, classSidecar);
  }
  commit('source');
  repo.git('checkout', '-q', 'main');
  return { ...repo, commit };
}

for (const into of ['a new branch', 'the checked-out branch']) {
  test(`a package directory that is a submodule, deployed into ${into}: refused, the gitlink kept`, async (t) => {
    const repo = withSource(t, 'submodule', { N: 'new' });
    const inner = gitRepository(t, 'wrenfold-submodule-inner-', 'main');
    inner.write('main/default/classes/Kept.cls', classBody('Kept', 'kept'));
    inner.git('add', '-A');
    inner.git('commit', '-q', '--no-gpg-sign', '-m', 'inner');
    repo.git('-c', 'protocol.file.allow=always', 'submodule', 'add', '-q', inner.root, 'pkg');
    repo.write('sfdx-project.json', '{"packageDirectories":[{"path":"pkg","default":true}]}\n');
    repo.commit('a submodule as package directory');
    const head = repo.git('rev-parse', 'HEAD');

    const client = await startRepositoryServer(t, 'submodule');
    const target = into === 'a new branch' ? newBranchEndpoint(repo.root, 'deployed', 'main')
      : gitEndpoint(repo.root, 'main', true);
    const { review } = await compare(client, gitEndpoint(repo.root, 'source', false), target, { ApexClass: ['N'] });
    assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['N ADD']);
    const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'N' }]);
    assert.equal(screen.kind, 'error', JSON.stringify(screen));
    assert.match(screen.details, /^The metadata path pkg\/main\/default\/classes\/N\.cls(-meta\.xml)? lies in the submodule pkg: /);
    assert.equal(repo.git('rev-parse', 'HEAD'), head);
    assert.equal(repo.git('branch', '--list', 'deployed'), '');
    assert.match(repo.git('ls-tree', 'main', 'pkg'), /^160000 commit /);
    assert.equal(repo.git('status', '--porcelain'), '');
    assert.equal(execFileSync('git', ['-C', join(repo.root, 'pkg'), 'status', '--porcelain']).toString(), '');
  });
}

test('an entry flagged assume-unchanged with a hidden edit: refused naming the file and the flag, the edit kept', async (t) => {
  const repo = withSource(t, 'flagged', { A: 'deployed', B: 'deployed' });
  repo.write(`${CLASSES}/A.cls`, classBody('A', 'committed'));
  repo.write(`${CLASSES}/A.cls-meta.xml`, classSidecar);
  repo.commit('A');
  repo.git('update-index', '--assume-unchanged', `${CLASSES}/A.cls`);
  repo.write(`${CLASSES}/A.cls`, classBody('A', "the user's hidden edit"));
  assert.equal(repo.git('status', '--porcelain'), '');
  const head = repo.git('rev-parse', 'HEAD');

  const client = await startRepositoryServer(t, 'flagged');
  await compare(client, gitEndpoint(repo.root, 'source', false), gitEndpoint(repo.root, 'main', true),
    { ApexClass: ['A', 'B'] });
  const screen = await deploySelected(client, ['A', 'B'].map((name) => ({ metadataType: 'ApexClass', name })));
  assert.equal(screen.kind, 'error', JSON.stringify(screen));
  assert.equal(screen.details, `The repository's index marks ${CLASSES}/A.cls assume-unchanged: git would leave `
    + 'the deployed file out of the commit, and a local change to it is hidden from git status. Clear the flag '
    + `(git update-index --no-assume-unchanged -- ${CLASSES}/A.cls) and deploy again.`);
  assert.equal(repo.git('rev-parse', 'HEAD'), head);
  assert.equal(repo.git('status', '--porcelain'), '');
  assert.equal(readFileSync(join(repo.root, CLASSES, 'A.cls'), 'utf8'), classBody('A', "the user's hidden edit"));
  assert.equal(repo.git('ls-files', '--others', '--', CLASSES), '');
});

test('a FIFO where a new sidecar goes: refused naming the file before any write', async (t) => {
  const repo = withSource(t, 'fifo', { A: 'deployed', N: 'new' });
  repo.write(`${CLASSES}/A.cls`, classBody('A', 'committed'));
  repo.write(`${CLASSES}/A.cls-meta.xml`, classSidecar);
  repo.commit('A');
  execFileSync('mkfifo', [join(repo.root, CLASSES, 'N.cls-meta.xml')]);
  const head = repo.git('rev-parse', 'HEAD');
  const status = repo.git('status', '--porcelain');

  const client = await startRepositoryServer(t, 'fifo');
  await compare(client, gitEndpoint(repo.root, 'source', false), gitEndpoint(repo.root, 'main', true),
    { ApexClass: ['A', 'N'] });
  const screen = await deploySelected(client, ['A', 'N'].map((name) => ({ metadataType: 'ApexClass', name })));
  assert.equal(screen.kind, 'error', JSON.stringify(screen));
  assert.equal(screen.details, 'The repository entry at this metadata path is not a regular file: N.cls-meta.xml');
  assert.equal(repo.git('rev-parse', 'HEAD'), head);
  assert.equal(repo.git('status', '--porcelain'), status);
  assert.equal(readFileSync(join(repo.root, CLASSES, 'A.cls'), 'utf8'), classBody('A', 'committed'));
});
