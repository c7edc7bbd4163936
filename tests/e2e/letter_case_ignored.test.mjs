// A class renamed only in letter case, deployed into a repository whose git ignores letter case
// (`core.ignoreCase=true`, as git sets it on every macOS and Windows disk): the commit holds the
// old spelling's deletion and the new one's addition, into a new branch and into the checked-out
// branch alike, and the checked-out tree ends clean with one spelling on disk and in the index.
// Through the real server, real git and the fake `sf`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLASSES, classSidecar, compare, deploySelected, gitEndpoint, gitRepository, newBranchEndpoint,
  startRepositoryServer } from './support/repository_server.mjs';

const FOO_OLD = 'public class fooService {\n    public static Integer size() { return 1; }\n}\n';
const FOO_NEW = 'public class FooService {\n    public static Integer size() { return 2; }\n}\n';
const renamed = [`A\t${CLASSES}/FooService.cls`, `A\t${CLASSES}/FooService.cls-meta.xml`,
  `D\t${CLASSES}/fooService.cls`, `D\t${CLASSES}/fooService.cls-meta.xml`];

// "old" keeps fooService, "renamed" renames it FooService with a new body; git ignores letter
// case from then on, and `checkout` is the branch left checked out.
function repository(t, checkout) {
  const { root, git, write } = gitRepository(t, 'wrenfold-icase-repo-', 'old');
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  write(`${CLASSES}/fooService.cls`, FOO_OLD);
  write(`${CLASSES}/fooService.cls-meta.xml`, classSidecar);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'old spelling');
  git('checkout', '-q', '-b', 'renamed');
  for (const ending of ['.cls', '.cls-meta.xml']) git('mv', `${CLASSES}/fooService${ending}`, `${CLASSES}/FooService${ending}`);
  write(`${CLASSES}/FooService.cls`, FOO_NEW);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'renamed in letter case');
  git('checkout', '-q', checkout);
  git('config', 'core.ignoreCase', 'true');
  return { root, git };
}

// Compares the two sides, where FooService is the one change, and deploys it.
async function deployFooService(t, tag, source, target) {
  const client = await startRepositoryServer(t, tag);
  const { review } = await compare(client, source, target, { ApexClass: null }, { nonEmpty: true });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['FooService UPDATE']);
  const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'FooService' }]);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
}

test('with git ignoring letter case, the rename is committed into a new branch as a deletion and an addition', async (t) => {
  const { root, git } = repository(t, 'renamed');
  await deployFooService(t, 'icase-new', gitEndpoint(root, 'renamed', true), newBranchEndpoint(root, 'deployed', 'old'));
  assert.deepEqual(git('diff', '--name-status', '--no-renames', 'old', 'deployed').trim().split('\n'), renamed);
  assert.equal(git('show', `deployed:${CLASSES}/FooService.cls`), FOO_NEW);
});

test('with git ignoring letter case, the rename is committed into the checked-out branch and the tree ends clean', async (t) => {
  const { root, git } = repository(t, 'old');
  await deployFooService(t, 'icase-here', gitEndpoint(root, 'renamed', false), gitEndpoint(root, 'old', true));
  assert.deepEqual(git('diff', '--name-status', '--no-renames', 'HEAD~', 'HEAD').trim().split('\n'), renamed);
  assert.equal(git('status', '--porcelain', '--untracked-files=all'), '');
  assert.deepEqual(readdirSync(join(root, CLASSES)).sort(), ['FooService.cls', 'FooService.cls-meta.xml']);
  // The index holds the commit's entries, modes and objects: "mode object\tpath" from both
  // listings (not "ls-files --format", which git 2.30 lacks).
  assert.equal(git('ls-files', '-s').replace(/ 0\t/g, '\t'), git('ls-tree', '-r', 'HEAD').replace(/ blob /g, ' '));
});
