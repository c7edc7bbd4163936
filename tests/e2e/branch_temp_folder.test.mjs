// A deploy into a branch commits where the system's temporary folder takes no file (TMPDIR naming
// /sys, which refuses even root, or a folder without write permission): git's messages of the
// runs that may start a hook go to a file in the workspace's own folder instead, named nowhere,
// on the checked-out branch's road and on a new branch's through a temporary worktree. Through
// the real server and real git.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { folder } from './support/fake_sf.mjs';
import { CLASSES, changedClass, compare, deploySelected, gitEndpoint, newBranchEndpoint,
  repositoryWithChangedClass, startRepositoryServer } from './support/repository_server.mjs';
import { waitFor } from './support/wait.mjs';

// Whether a file can be made in `dir`; one that was made is removed again.
function takesAFile(dir) {
  const probe = join(dir, `wrenfold-probe-${process.pid}`);
  try {
    writeFileSync(probe, '', { flag: 'wx' });
  } catch {
    return false;
  }
  rmSync(probe, { force: true });
  return true;
}

// /sys where it refuses a file, else a folder of the test without write permission where that
// refuses one (not for root); none otherwise.
function folderTakingNoFile(t) {
  if (existsSync('/sys') && !takesAFile('/sys')) return '/sys';
  const locked = join(folder(t, 'wrenfold-tmp-locked-'), 'locked');
  mkdirSync(locked);
  chmodSync(locked, 0o500);
  return takesAFile(locked) ? null : locked;
}

const roads = [
  { name: 'the checked-out branch', target: (root) => gitEndpoint(root, 'main', true), branch: 'main' },
  { name: 'a new branch', target: (root) => newBranchEndpoint(root, 'fresh', 'main'), branch: 'fresh' },
];

for (const road of roads) {
  test(`with TMPDIR taking no file, a deploy into ${road.name} commits`, async (t) => {
    const refusing = folderTakingNoFile(t);
    if (!refusing) {
      t.skip('no folder here refuses a file (no /sys that does, and write permission is no bar to this user)');
      return;
    }
    const { root, git } = repositoryWithChangedClass(t, 'wrenfold-tmp-repo-');
    // A hook that speaks: its words go where git's messages go.
    writeFileSync(join(root, '.git', 'hooks', 'pre-commit'), '#!/bin/sh\necho "checked by the team hook" >&2\n');
    chmodSync(join(root, '.git', 'hooks', 'pre-commit'), 0o755);
    const status = git('status', '--porcelain', '--untracked-files=all');
    const workspace = folder(t, 'wrenfold-tmp-ws-');
    const client = await startRepositoryServer(t, 'tmp', [], { env: { TMPDIR: refusing }, workspaceRoot: workspace });
    await compare(client, gitEndpoint(root, 'source', false), road.target(root), { ApexClass: ['A'] });
    const results = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' }]);
    assert.equal(results.kind, 'results', JSON.stringify(results));
    assert.deepEqual(results.summary.fieldResults.map((row) => `${row.name} ${row.status}`), ['A SUCCEEDED'],
      JSON.stringify(results.summary.fieldResults));
    assert.equal(git('show', `${road.branch}:${CLASSES}/A.cls`), changedClass);
    assert.match(git('log', '-1', '--format=%s', road.branch), /^Tarnwick: 1 component\(s\) from /);
    assert.equal(git('status', '--porcelain', '--untracked-files=all'), status);
    // The files for git's messages were never named in the workspace's folder, and what the
    // temporary worktree left there goes: the session's logs alone stay.
    const kept = join(workspace, 'tarnwick');
    const left = () => readdirSync(kept).filter((name) => name !== 'logs');
    assert.ok(await waitFor(() => left().length === 0), left().join(', '));
  });
}
