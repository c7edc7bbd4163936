// A class renamed only in letter case, deployed into the checked-out branch of a repository that
// lies on a disk folding letter case (exFAT through FUSE, as a USB stick or a shared card holds
// it): the disk may still answer the old spelling for a moment after it is gone, so the writer
// takes the rename from its plan. The commit holds the old spelling's deletion and the new one's
// addition, and the tree ends clean. It runs only where this machine can mount such a disk (root,
// a loop device, the exFAT tools); elsewhere it is skipped with the reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, ftruncateSync, mkdirSync, openSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { folder } from './support/fake_sf.mjs';
import { CLASSES, classSidecar, compare, deploySelected, gitEndpoint, gitRepository, startRepositoryServer }
  from './support/repository_server.mjs';

const FOO_OLD = 'public class fooService {\n    public static Integer size() { return 1; }\n}\n';
const FOO_NEW = 'public class FooService {\n    public static Integer size() { return 2; }\n}\n';
const renamed = [`A\t${CLASSES}/FooService.cls`, `A\t${CLASSES}/FooService.cls-meta.xml`,
  `D\t${CLASSES}/fooService.cls`, `D\t${CLASSES}/fooService.cls-meta.xml`];
const run = (command, args) => execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();

// Mounts a new exFAT image below a temporary folder; the mount point, or why it cannot be had.
function mountExfat(t) {
  if (process.getuid?.() !== 0) return { skip: 'mounting a disk image needs root' };
  const scratch = folder(t, 'wrenfold-exfat-');
  const image = join(scratch, 'disk.img');
  const mount = join(scratch, 'mnt');
  mkdirSync(mount);
  const handle = openSync(image, 'w');
  ftruncateSync(handle, 64 << 20);
  closeSync(handle);
  let device;
  try {
    run('mkfs.exfat', [image]);
    device = run('losetup', ['-f', '--show', image]).trim();
  } catch (error) {
    return { skip: `no exFAT image on a loop device here: ${String(error.message).split('\n')[0]}` };
  }
  const detach = () => {
    try { run('losetup', ['-d', device]); } catch { /* already gone */ }
  };
  try {
    run('mount.exfat-fuse', [device, mount]);
  } catch (error) {
    detach();
    return { skip: `this machine cannot mount exFAT through FUSE: ${String(error.message).split('\n')[0]}` };
  }
  // Called by the test itself, so that the disk is gone before the temporary folders are removed.
  const release = () => {
    try { run('umount', [mount]); } catch { try { run('umount', ['-l', mount]); } catch { /* left */ } }
    detach();
  };
  return { mount, release };
}

// "old" keeps fooService and is checked out; "renamed" renames it FooService with a new body. Made
// on an ordinary disk and cloned onto the exFAT one, where only "old" is ever checked out.
function repositoryOn(t, mount) {
  const origin = gitRepository(t, 'wrenfold-exfat-origin-', 'old');
  origin.write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  origin.write(`${CLASSES}/fooService.cls`, FOO_OLD);
  origin.write(`${CLASSES}/fooService.cls-meta.xml`, classSidecar);
  origin.git('add', '-A');
  origin.git('commit', '-q', '--no-gpg-sign', '-m', 'old spelling');
  origin.git('checkout', '-q', '-b', 'renamed');
  for (const ending of ['.cls', '.cls-meta.xml']) {
    origin.git('mv', `${CLASSES}/fooService${ending}`, `${CLASSES}/FooService${ending}`);
  }
  origin.write(`${CLASSES}/FooService.cls`, FOO_NEW);
  origin.git('add', '-A');
  origin.git('commit', '-q', '--no-gpg-sign', '-m', 'renamed in letter case');
  const root = join(mount, 'repo');
  execFileSync('git', ['clone', '-q', '-b', 'old', origin.root, root]);
  const git = (...args) => execFileSync('git', ['-C', root, ...args], {
    env: { ...process.env, GIT_AUTHOR_NAME: 'Test', GIT_AUTHOR_EMAIL: 'test@example.com',
      GIT_COMMITTER_NAME: 'Test', GIT_COMMITTER_EMAIL: 'test@example.com' },
  }).toString();
  git('branch', '-q', 'renamed', 'origin/renamed');
  return { root, git };
}

test('on an exFAT disk, a rename in letter case is committed into the checked-out branch', async (t) => {
  const mounted = mountExfat(t);
  if (mounted.skip) {
    t.skip(mounted.skip);
    return;
  }
  try {
    await renameOnTheDisk(t, mounted.mount);
  } finally {
    mounted.release();
  }
});

async function renameOnTheDisk(t, mount) {
  const { root, git } = repositoryOn(t, mount);
  // Git found the disk folding letter case by itself.
  assert.equal(git('config', '--bool', 'core.ignoreCase').trim(), 'true');
  const client = await startRepositoryServer(t, 'exfat');
  const { review } = await compare(client, gitEndpoint(root, 'renamed', false), gitEndpoint(root, 'old', true),
    { ApexClass: null }, { nonEmpty: true });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['FooService UPDATE']);
  const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'FooService' }]);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.deepEqual(git('diff', '--name-status', '--no-renames', 'HEAD~', 'HEAD').trim().split('\n'), renamed);
  assert.equal(git('show', `HEAD:${CLASSES}/FooService.cls`), FOO_NEW);
  assert.equal(git('status', '--porcelain', '--untracked-files=all'), '');
  assert.deepEqual(readdirSync(join(root, CLASSES)).sort(), ['FooService.cls', 'FooService.cls-meta.xml']);
  await client.finish();
}
