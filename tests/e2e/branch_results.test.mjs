// A deploy into a new branch is committed in a temporary worktree, whose removal deletes every
// file of the branch's tree: the results come first, and by then git no longer knows the
// worktree (`git worktree list` shows the user's alone), so the user's checkout of the branch
// and another deploy into it work at once. Its files, set aside in the server's workspace, are
// gone afterwards: after the results, after a cancel that came once the commit was made, and
// after the end of input that follows the results at once. Through the real server and real git,
// in a repository of a few thousand files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { folder } from './support/fake_sf.mjs';
import { CLASSES, classSidecar, compare, deploySelected, gitEndpoint, gitRepository, newBranchEndpoint,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';
import { waitFor } from './support/wait.mjs';

const FILLER = 3000;
const changed = 'public class A { Integer changed; }\n';
const again = 'public class A { Integer again; }\n';

// "main" (checked out) keeps class A among FILLER other files; "source" and "other" change A,
// each in its own way.
function largeRepository(t) {
  const { root, git, write } = gitRepository(t, 'wrenfold-results-repo-', 'main');
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  write(`${CLASSES}/A.cls`, 'public class A {}\n');
  write(`${CLASSES}/A.cls-meta.xml`, classSidecar);
  const filler = {};
  for (let i = 0; i < FILLER; i += 1) filler[`docs/part-${i % 40}/note-${i}.txt`] = `note ${i}\n`;
  writeFiles(root, filler);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'base');
  for (const [branch, body] of [['source', changed], ['other', again]]) {
    git('checkout', '-q', '-b', branch, 'main');
    write(`${CLASSES}/A.cls`, body);
    git('commit', '-q', '--no-gpg-sign', '-am', branch);
  }
  git('checkout', '-q', 'main');
  return { repository: root, git };
}

const worktrees = (git) => git('worktree', 'list', '--porcelain').split('\n')
  .filter((line) => line.startsWith('worktree ')).length;
// The temporary worktree folders in the workspace's `tarnwick` folder, and the folders their
// files were set aside in ("git-worktree-…-aside").
const temporary = (workspace) => {
  const kept = join(workspace, 'tarnwick');
  return existsSync(kept) ? readdirSync(kept).filter((name) => name.startsWith('git-worktree-')) : [];
};
// Nothing of a temporary worktree in the user's repository.
const unknown = (git) => worktrees(git) === 1 && git('worktree', 'prune', '--dry-run', '--verbose') === '';
const gone = (git, workspace) => unknown(git) && temporary(workspace).length === 0;

// Compares `source` with a new branch "fresh" of main and deploys class A into it; the server,
// its workspace folder and the results.
async function deployIntoFreshBranch(t, tag, repository, source = 'source') {
  const workspace = folder(t, `wrenfold-${tag}-ws-`);
  const client = await startRepositoryServer(t, tag, [], { workspaceRoot: workspace });
  await compare(client, gitEndpoint(repository, source, false), newBranchEndpoint(repository, 'fresh', 'main'),
    { ApexClass: ['A'] });
  const results = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' }]);
  return { client, workspace, results };
}

const succeeded = (results) => results.kind === 'results'
  && results.summary.fieldResults.every((row) => row.status === 'SUCCEEDED');

test('right after the results the new branch checks out and takes another deploy; the worktree goes', async (t) => {
  const { repository, git } = largeRepository(t);
  const { workspace, results } = await deployIntoFreshBranch(t, 'results-road', repository);
  assert.ok(succeeded(results), JSON.stringify(results));
  assert.ok(unknown(git), git('worktree', 'list'));
  git('checkout', '-q', 'fresh');
  assert.equal(readFileSync(join(repository, CLASSES, 'A.cls'), 'utf8'), changed);
  git('checkout', '-q', 'main');
  const first = git('rev-parse', 'fresh').trim();

  // A second server deploys another change of A into the branch, which now exists.
  const second = folder(t, 'wrenfold-results-again-ws-');
  const client = await startRepositoryServer(t, 'results-again', [], { workspaceRoot: second });
  await compare(client, gitEndpoint(repository, 'other', false), gitEndpoint(repository, 'fresh', false),
    { ApexClass: ['A'] });
  const deployed = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' }]);
  assert.ok(succeeded(deployed), JSON.stringify(deployed));
  assert.ok(unknown(git), git('worktree', 'list'));
  assert.equal(git('rev-parse', 'fresh^').trim(), first);
  assert.equal(git('show', `fresh:${CLASSES}/A.cls`), again);

  assert.ok(await waitFor(() => gone(git, workspace) && gone(git, second)),
    `left: ${temporary(workspace)} ${temporary(second)}\n${git('worktree', 'list')}`);
  assert.equal(git('status', '--porcelain'), '');
  assert.equal(git('symbolic-ref', '--short', 'HEAD').trim(), 'main');
});

test('the end of input right after the results waits for the worktree to go, and the process ends with 0', async (t) => {
  const { repository, git } = largeRepository(t);
  const { client, workspace, results } = await deployIntoFreshBranch(t, 'results-exit', repository);
  assert.ok(succeeded(results), JSON.stringify(results));
  client.child.stdin.end();
  const { code } = await client.exited;
  assert.equal(code, 0);
  assert.ok(gone(git, workspace), `left: ${temporary(workspace)}\n${git('worktree', 'list')}`);
  git('checkout', '-q', 'fresh');
  assert.equal(readFileSync(join(repository, CLASSES, 'A.cls'), 'utf8'), changed);
});

// A cancel while a post-commit hook hangs in the worktree ends the hook; the commit stands, and
// the branch is free at once.
test('a cancel after the commit was made: the results, the branch free at once, then no worktree', async (t) => {
  const { repository, git } = largeRepository(t);
  const marks = folder(t, 'wrenfold-results-mark-');
  const hook = join(repository, '.git', 'hooks', 'post-commit');
  writeFileSync(hook, `#!/bin/sh\ntouch '${join(marks, 'ran')}'\nsleep 60\n`);
  chmodSync(hook, 0o755);
  const workspace = folder(t, 'wrenfold-results-cancel-ws-');
  const client = await startRepositoryServer(t, 'results-cancel', [], { workspaceRoot: workspace });
  await compare(client, gitEndpoint(repository, 'source', false), newBranchEndpoint(repository, 'fresh', 'main'),
    { ApexClass: ['A'] });
  const from = client.notifications.length;
  await client.request('workflow/deploy',
    { selected: [{ metadataType: 'ApexClass', name: 'A' }], flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  assert.ok(await waitFor(() => existsSync(join(marks, 'ran'))), 'the hook never ran');
  await client.request('workflow/cancel', {});
  const ended = await client.settled(() => true, from);
  assert.ok(succeeded(ended), JSON.stringify(ended));
  assert.ok(JSON.stringify(ended).includes(`as ${git('rev-parse', 'fresh').trim()}.`), JSON.stringify(ended));
  assert.ok(unknown(git), git('worktree', 'list'));
  writeFileSync(hook, '#!/bin/sh\n');
  git('checkout', '-q', 'fresh');
  assert.equal(readFileSync(join(repository, CLASSES, 'A.cls'), 'utf8'), changed);
  git('checkout', '-q', 'main');
  assert.ok(await waitFor(() => gone(git, workspace)), `left: ${temporary(workspace)}\n${git('worktree', 'list')}`);
});
