// What a deploy into the checked-out branch advises when git's commit fails after the files are
// written, or when the user's index cannot follow the commit it made, and that doing as it says
// gives back the tree as it was: a file saved over while the hooks ran (a written one, a new one,
// a deleted one there again) is named apart and kept out of the commands, which would throw the
// save away; a lock a hook leaves on the index is named by the index's own path (a linked
// worktree's here); a commit made while the index stays locked names the paths to reset, so that
// the user's own staged file stays staged. Through the real server, real git, its hooks and `sh`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CLASSES, classSidecar, compare, gitEndpoint, gitIdentity, gitRepository,
  startRepositoryServer } from './support/repository_server.mjs';

const LWC = 'force-app/main/default/lwc';
const NS = 'http://soap.sforce.com/2006/04/metadata';
const lwcMeta = `<?xml version="1.0" encoding="UTF-8"?>\n<LightningComponentBundle xmlns="${NS}">\n`
  + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n';
const js = (text) => `import { LightningElement } from 'lwc';\n// ${text}\nexport default class Box extends LightningElement {}\n`;
const SAVED = '// saved while the hooks ran\n';
const STAYS = ' What the deploy wrote stays in the working tree, unstaged (git status lists it): commit it yourself, '
  + "or go back to the branch's files before deploying again";
const HELD = 'run this, which gives back what the branch held: ';

// A repository on "main" keeping classes A and B and the bundle "box" with a helper old.js, and a
// branch "source" that changes A, B and box.js, adds class N and drops old.js. With `linked`, main
// is checked out in a linked worktree of the repository instead, whose folder is `root`.
function repository(t, prefix, { linked = false } = {}) {
  const made = gitRepository(t, prefix, linked ? 'trunk' : 'main');
  const { git, write } = made;
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  for (const name of ['A', 'B']) {
    write(`${CLASSES}/${name}.cls`, `public class ${name} {}\n`);
    write(`${CLASSES}/${name}.cls-meta.xml`, classSidecar);
  }
  write(`${LWC}/box/box.js`, js('base'));
  write(`${LWC}/box/box.js-meta.xml`, lwcMeta);
  write(`${LWC}/box/old.js`, 'export const old = 1;\n');
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'base');
  git('checkout', '-q', '-b', 'source');
  for (const name of ['A', 'B', 'N']) {
    write(`${CLASSES}/${name}.cls`, `public class ${name} { Integer changed; }\n`);
    write(`${CLASSES}/${name}.cls-meta.xml`, classSidecar);
  }
  write(`${LWC}/box/box.js`, js('changed'));
  git('rm', '-q', `${LWC}/box/old.js`);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'changed');
  if (!linked) {
    git('checkout', '-q', 'main');
    return { ...made, repository: made.root, gitFolder: join(made.root, '.git') };
  }
  git('checkout', '-q', 'trunk');
  git('branch', 'main', 'trunk');
  const tree = `${made.root}-linked`;
  git('worktree', 'add', '-q', tree, 'main');
  t.after(() => rmSync(tree, { recursive: true, force: true }));
  const inTree = (...args) => execFileSync('git', ['-C', tree, ...args],
    { env: { ...process.env, ...gitIdentity } }).toString();
  const gitFolder = inTree('rev-parse', '--absolute-git-dir').trim();
  return { repository: made.root, root: tree, git: inTree, gitFolder };
}

// Installs the pre-commit hook `body` in the repository's hooks.
function hook(repositoryRoot, body) {
  const path = join(repositoryRoot, '.git', 'hooks', 'pre-commit');
  writeFileSync(path, `#!/bin/sh\n${body}`);
  chmodSync(path, 0o755);
}

// Compares "source" with the checked-out "main" of `root` and deploys `picks` ({type: names});
// the state the deploy ends in.
async function deploy(t, tag, root, picks) {
  const client = await startRepositoryServer(t, tag);
  await compare(client, gitEndpoint(root, 'source', false), gitEndpoint(root, 'main', true), picks);
  const from = client.notifications.length;
  const selected = Object.entries(picks).flatMap(([metadataType, names]) => names.map((name) => ({ metadataType, name })));
  await client.request('workflow/deploy', { selected, flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  return client.settled(() => true, from);
}

// Does what the text's commands say, in `root`: deletes the new files it names, then runs the
// command after the colon of `held` as `sh` reads it.
function follow(root, text, held = HELD) {
  const deleted = /delete the new files? (.*?)(, then |\.$)/.exec(text);
  for (const path of deleted ? deleted[1].split(', ') : []) rmSync(join(root, path));
  const at = text.lastIndexOf(held);
  if (at >= 0) execFileSync('sh', ['-c', text.slice(at + held.length)], { cwd: root, env: { ...process.env, ...gitIdentity } });
}

const ALL = { ApexClass: ['A', 'B', 'N'], LightningComponentBundle: ['box'] };
const restoreAll = (...left) => [`${CLASSES}/A.cls`, `${CLASSES}/B.cls`, `${LWC}/box/box.js`, `${LWC}/box/old.js`]
  .filter((path) => !left.includes(path)).join(' ');

// Each kind of save the hooks' run may meet: the text names it apart and keeps it out of the
// commands; following them leaves git status as before the deploy but for that file, which still
// holds the user's save.
const kinds = [
  { kind: 'a written file', path: `${CLASSES}/A.cls`, save: 'printf \'%s\' "$SAVED" >> "$FILE"',
    named: `${CLASSES}/A.cls (written by the deploy)`, created: `${CLASSES}/N.cls, ${CLASSES}/N.cls-meta.xml`,
    status: ` M ${CLASSES}/A.cls\n`, holds: `public class A { Integer changed; }\n${SAVED}` },
  { kind: 'a new file', path: `${CLASSES}/N.cls`, save: 'printf \'%s\' "$SAVED" >> "$FILE"',
    named: `${CLASSES}/N.cls (new, written by the deploy)`, created: `${CLASSES}/N.cls-meta.xml`,
    status: `?? ${CLASSES}/N.cls\n`, holds: `public class N { Integer changed; }\n${SAVED}` },
  { kind: 'a deleted file there again', path: `${LWC}/box/old.js`, save: 'printf \'%s\' "$SAVED" > "$FILE"',
    named: `${LWC}/box/old.js (deleted by the deploy, there again)`, created: `${CLASSES}/N.cls, ${CLASSES}/N.cls-meta.xml`,
    status: ` M ${LWC}/box/old.js\n`, holds: SAVED },
];
for (const c of kinds) {
  test(`${c.kind} saved while the hooks run is named apart and kept out of the commands`, async (t) => {
    const { root, git } = repository(t, 'wrenfold-advice-kind-');
    hook(root, `SAVED='${SAVED}'\nFILE='${c.path}'\n${c.save}\necho "refused by the team hook" >&2\nexit 1\n`);
    const head = git('rev-parse', 'HEAD');
    const ended = await deploy(t, 'advice-kind', root, ALL);
    assert.equal(ended.kind, 'error', JSON.stringify(ended));
    assert.equal(ended.details, `Git made no commit. (refused by the team hook)${STAYS}. Changed after the deploy `
      + `(saved while git's hooks ran, say): ${c.named}. Going back would throw that change away, so it is left out of `
      + "what follows: compare it with the branch's files yourself. To go back: delete the new file"
      + `${c.created.includes(',') ? 's' : ''} ${c.created}, then ${HELD}git restore -- ${restoreAll(c.path)}`);
    follow(root, ended.details);
    assert.equal(git('rev-parse', 'HEAD'), head);
    assert.equal(git('status', '--porcelain'), c.status);
    assert.equal(readFileSync(join(root, c.path), 'utf8'), c.holds);
  });
}

// A hook that leaves the lock of the user's index (in a linked worktree, not .git/index.lock) and
// refuses: the text names that lock with the words of a lock another git holds, and once it is
// gone, following the text gives back the tree as it was.
test('a hook that leaves the index locked and refuses names the lock by its path', async (t) => {
  const { repository: common, root, git, gitFolder } = repository(t, 'wrenfold-advice-lock-', { linked: true });
  const lock = join(gitFolder, 'index.lock');
  assert.notEqual(lock, join(root, '.git', 'index.lock'));
  hook(common, `: > '${lock}'\necho "refused by the team hook" >&2\nexit 1\n`);
  const head = git('rev-parse', 'HEAD');
  const ended = await deploy(t, 'advice-lock', root, { ApexClass: ['A'] });
  assert.equal(ended.kind, 'error', JSON.stringify(ended));
  assert.equal(ended.details, `Git made no commit. (refused by the team hook)${STAYS}. The repository's index is `
    + `locked (${lock}): another git process is running in the repository, or one stopped and left the file behind. `
    + `Let it finish, or remove the file, before going back. To go back: ${HELD}git restore -- ${CLASSES}/A.cls`);
  assert.ok(existsSync(lock));
  rmSync(lock);
  follow(root, ended.details);
  assert.equal(git('rev-parse', 'HEAD'), head);
  assert.equal(git('status', '--porcelain'), '');
});

// A hook that leaves the lock and lets the commit go in: the user's index cannot follow the
// commit, and would stage its undoing. The note names the paths to reset (and, where the deploy
// reached past a sparse checkout, flags them again): once the lock is gone, doing so leaves git
// status as before but for the commit, the user's own staged file still staged.
for (const sparse of [false, true]) {
  test(`a hook that leaves the index locked under a commit names the paths to reset${sparse ? ' (sparse checkout)' : ''}`, async (t) => {
    const { repository: common, root, git, gitFolder } = repository(t, 'wrenfold-advice-locked-commit-', { linked: !sparse });
    const lock = join(gitFolder, 'index.lock');
    const picks = sparse ? { ApexClass: ['A'], LightningComponentBundle: ['box'] } : { ApexClass: ['A'] };
    if (sparse) {
      git('sparse-checkout', 'init', '--cone');
      git('sparse-checkout', 'set', CLASSES);
      assert.ok(!existsSync(join(root, LWC)));
    }
    writeFileSync(join(root, CLASSES, 'B.cls'), 'public class B { Integer mine; }\n');
    git('add', `${CLASSES}/B.cls`);
    hook(common, `: > '${lock}'\n`);
    const head = git('rev-parse', 'HEAD');
    const ended = await deploy(t, 'advice-locked-commit', root, picks);
    assert.equal(ended.kind, 'results', JSON.stringify(ended));
    const commit = git('rev-parse', 'HEAD');
    assert.notEqual(commit, head);
    // Every path the deploy planned, the files it left as they were among them.
    const reset = `git reset -q HEAD -- ${CLASSES}/A.cls ${CLASSES}/A.cls-meta.xml${sparse ? ` ${LWC}/box/box.js `
      + `${LWC}/box/box.js-meta.xml ${LWC}/box/old.js` : ''}`;
    const commands = sparse ? `run these, one after the other:\n${reset}\ngit sparse-checkout reapply` : `run this: ${reset}`;
    const note = "The repository's index could not be brought to the commit for the deployed files, so git status "
      + "shows them as changed, and a commit made next would undo the deploy's. The repository's index is locked "
      + `(${lock}): another git process is running in the repository, or one stopped and left the file behind. Let it `
      + `finish, or remove the file, then ${commands}`;
    assert.ok(ended.summary.sanitizedDetails.startsWith(`${note}\nCommitted to `), JSON.stringify(ended));
    rmSync(lock);
    assert.match(git('status', '--porcelain'), new RegExp(`^MM ${CLASSES}/A.cls$`, 'm'));
    const held = commands.slice(0, commands.indexOf(':') + 1);
    for (const line of note.slice(note.indexOf(held) + held.length).trim().split('\n')) {
      execFileSync('sh', ['-c', line], { cwd: root, env: { ...process.env, ...gitIdentity } });
    }
    assert.equal(git('rev-parse', 'HEAD'), commit);
    assert.equal(git('status', '--porcelain'), `M  ${CLASSES}/B.cls\n`);
    assert.equal(git('show', `HEAD:${CLASSES}/A.cls`), 'public class A { Integer changed; }\n');
    if (sparse) {
      assert.deepEqual(git('ls-files', '-v', '--', LWC).trim().split('\n'),
        [`S ${LWC}/box/box.js`, `S ${LWC}/box/box.js-meta.xml`], 'flagged skip-worktree again');
    }
    if (sparse) assert.ok(!existsSync(join(root, LWC)), 'nothing outside the cone reaches the disk');
  });
}
