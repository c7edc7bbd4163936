// A class and a bundle's file renamed only in letter case, deployed into the checked-out branch of
// a repository that lies on a disk folding letter case (exFAT through FUSE, as a USB stick or a
// shared card holds it): the disk may still answer the old spelling for a moment after it is
// gone, so the writer takes the renames from its plan. The commit holds each old spelling's
// deletion and the new one's addition, and the tree ends clean. It runs only where this machine
// can mount such a disk (root, a loop device, the exFAT tools); elsewhere it is skipped with a
// reason that starts "cannot mount an exFAT disk here", which ctest reports as a skip.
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
const CARD = 'force-app/main/default/lwc/card';
const UTILS_NEW = 'export const size = () => 2;\n';
const renamed = [`A\t${CLASSES}/FooService.cls`, `A\t${CLASSES}/FooService.cls-meta.xml`,
  `D\t${CLASSES}/fooService.cls`, `D\t${CLASSES}/fooService.cls-meta.xml`,
  `A\t${CARD}/Utils.js`, `D\t${CARD}/utils.js`];
const run = (command, args) => execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();

// Mounts a new exFAT image below a temporary folder; the mount point, or why it cannot be had.
function mountExfat(t) {
  if (process.getuid?.() !== 0) return { skip: 'cannot mount an exFAT disk here: mounting a disk image needs root' };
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
    return { skip: `cannot mount an exFAT disk here: no image on a loop device: ${String(error.message).split('\n')[0]}` };
  }
  const detach = () => {
    try { run('losetup', ['-d', device]); } catch { /* already gone */ }
  };
  try {
    run('mount.exfat-fuse', [device, mount]);
  } catch (error) {
    detach();
    return { skip: `cannot mount an exFAT disk here: no FUSE mount: ${String(error.message).split('\n')[0]}` };
  }
  // Called by the test itself, so that the disk is gone before the temporary folders are removed.
  const release = () => {
    try { run('umount', [mount]); } catch { try { run('umount', ['-l', mount]); } catch { /* left */ } }
    detach();
  };
  return { mount, release };
}

// "old" keeps fooService and the bundle card with utils.js, and is checked out; "renamed" renames
// them FooService and Utils.js with new bodies. Made on an ordinary disk and cloned onto the exFAT one, where only "old" is ever checked out.
function repositoryOn(t, mount) {
  const origin = gitRepository(t, 'wrenfold-exfat-origin-', 'old');
  origin.write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  origin.write(`${CLASSES}/fooService.cls`, FOO_OLD);
  origin.write(`${CLASSES}/fooService.cls-meta.xml`, classSidecar);
  origin.write(`${CARD}/card.js`, 'export default class Card {}\n');
  origin.write(`${CARD}/card.js-meta.xml`, '<?xml version="1.0" encoding="UTF-8"?>\n'
    + '<LightningComponentBundle xmlns="http://soap.sforce.com/2006/04/metadata"><apiVersion>65.0</apiVersion>'
    + '</LightningComponentBundle>\n');
  origin.write(`${CARD}/utils.js`, 'export const size = () => 1;\n');
  origin.git('add', '-A');
  origin.git('commit', '-q', '--no-gpg-sign', '-m', 'old spelling');
  origin.git('checkout', '-q', '-b', 'renamed');
  for (const ending of ['.cls', '.cls-meta.xml']) {
    origin.git('mv', `${CLASSES}/fooService${ending}`, `${CLASSES}/FooService${ending}`);
  }
  origin.git('mv', `${CARD}/utils.js`, `${CARD}/Utils.js`);
  origin.write(`${CLASSES}/FooService.cls`, FOO_NEW);
  origin.write(`${CARD}/Utils.js`, UTILS_NEW);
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

test('on an exFAT disk, renames in letter case of a class and a bundle file are committed into the checked-out branch', async (t) => {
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
    { ApexClass: null, LightningComponentBundle: null }, { nonEmpty: true });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`).sort(), ['FooService UPDATE', 'card UPDATE']);
  const screen = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'FooService' },
    { metadataType: 'LightningComponentBundle', name: 'card' }]);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.deepEqual(git('diff', '--name-status', '--no-renames', 'HEAD~', 'HEAD').trim().split('\n'), renamed);
  assert.equal(git('show', `HEAD:${CLASSES}/FooService.cls`), FOO_NEW);
  assert.equal(git('show', `HEAD:${CARD}/Utils.js`), UTILS_NEW);
  assert.equal(git('status', '--porcelain', '--untracked-files=all'), '');
  assert.deepEqual(readdirSync(join(root, CLASSES)).sort(), ['FooService.cls', 'FooService.cls-meta.xml']);
  assert.deepEqual(readdirSync(join(root, CARD)).sort(), ['Utils.js', 'card.js', 'card.js-meta.xml']);
  await client.finish();
}
