// A deploy into the checked-out branch, once it writes into the user's own tree, runs to its end:
// a cancel or the end of input while the user's commit hooks run waits for the commit, which is
// reported as made, and leaves the tree clean, the progress saying why it waits; a hook that
// refuses the commit fails the deploy with nothing of it staged, saying what stays written and how
// to go back; what a hook does to the files during the commit stays on disk. A new
// branch's temporary worktree still ends a hanging hook at the cancel. Through the real server,
// real git and its hooks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { folder } from './support/fake_sf.mjs';
import { CLASSES, classSidecar, compare, gitEndpoint, gitRepository, newBranchEndpoint, repositoryWithChangedClass,
  startRepositoryServer } from './support/repository_server.mjs';
import { waitFor } from './support/wait.mjs';

// A hook body that holds the commit until the test calls `release` (a minute at most, so that a
// failed test leaves no hook running), and so lasts as long as the test needs it to.
const HELD = 'i=0\nwhile [ ! -e "$WRENFOLD_HOOK_RELEASE" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n';

// A repository on "main" (checked out) keeping class A, and a branch "source" that changes it;
// `hook` ({name, body}) is installed before the deploy. The repository's git, its hook's mark
// (made when the hook starts, once it has written its process id into `pidFile`) and `release`,
// which lets a HELD hook end by making the file `released`.
function repositoryWithHook(t, hook) {
  const { root: repository, git } = repositoryWithChangedClass(t, 'wrenfold-hooks-repo-');
  const marks = folder(t, 'wrenfold-hooks-mark-');
  const mark = join(marks, 'ran');
  const released = join(marks, 'released');
  const pidFile = join(marks, 'pid');
  const path = join(repository, '.git', 'hooks', hook.name);
  writeFileSync(path, `#!/bin/sh\necho $$ > '${pidFile}'\ntouch '${mark}'\n`
    + `WRENFOLD_HOOK_RELEASE='${released}'\n${hook.body}`);
  chmodSync(path, 0o755);
  return { repository, git, mark, pidFile, released, release: () => writeFileSync(released, '') };
}

// Compares "source" with the checked-out "main" and asks for the deploy of class A; the server
// and the position of the notifications from which the deploy's states come.
async function startDeploy(t, tag, repository, target = gitEndpoint(repository, 'main', true)) {
  const client = await startRepositoryServer(t, tag, [], { capabilities: { progress: true } });
  await compare(client, gitEndpoint(repository, 'source', false), target, { ApexClass: ['A'] });
  const from = client.notifications.length;
  await client.request('workflow/deploy',
    { selected: [{ metadataType: 'ApexClass', name: 'A' }], flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  return { client, from };
}

// The first state without a running operation from `from` on, and whether git's index lock was
// there when it arrived.
async function endState(client, from, repository) {
  const ended = await client.settled(() => true, from);
  return { ended, locked: existsSync(join(repository, '.git', 'index.lock')) };
}

// The events of the server's session log so far.
function logEvents(client) {
  if (!client.logPath || !existsSync(client.logPath)) return [];
  return readFileSync(client.logPath, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line).event);
}

const committedNote = (ended, commit) => JSON.stringify(ended).includes(`as ${commit}.`);

for (const name of ['pre-commit', 'post-commit']) {
  test(`a cancel while the ${name} hook runs waits for the commit and reports it`, async (t) => {
    const { repository, git, mark, release } = repositoryWithHook(t, { name, body: HELD });
    const before = git('rev-parse', 'HEAD').trim();
    const { client, from } = await startDeploy(t, `hooks-${name}`, repository);
    assert.ok(await waitFor(() => existsSync(mark)), 'the hook never ran');
    await client.request('workflow/cancel', {});
    release();
    const { ended, locked } = await endState(client, from, repository);
    assert.equal(locked, false, 'the end state came while git held the index');
    assert.equal(ended.kind, 'results', JSON.stringify(ended));
    const commit = git('rev-parse', 'HEAD').trim();
    assert.notEqual(commit, before);
    assert.ok(committedNote(ended, commit), JSON.stringify(ended));
    assert.ok(!JSON.stringify(ended).toLowerCase().includes('cancelled'), JSON.stringify(ended));
    assert.equal(git('status', '--porcelain'), '');
    assert.deepEqual(git('show', '--name-only', '--format=', 'HEAD').trim().split('\n'), [`${CLASSES}/A.cls`]);
  });
}

test('the end of input while a pre-commit hook runs ends the process after the commit, with code 0', async (t) => {
  const { repository, git, mark, release } = repositoryWithHook(t, { name: 'pre-commit', body: HELD });
  const before = git('rev-parse', 'HEAD').trim();
  const { client } = await startDeploy(t, 'hooks-eof', repository);
  assert.ok(await waitFor(() => existsSync(mark)), 'the hook never ran');
  client.child.stdin.end();
  // The hook ends once the server has taken in the end of input, which closes the operation in
  // its session log.
  await waitFor(() => logEvents(client).includes('operationCancelled'));
  release();
  const { code } = await client.exited;
  assert.equal(code, 0);
  assert.notEqual(git('rev-parse', 'HEAD').trim(), before);
  assert.match(git('log', '-1', '--format=%s'), /^Tarnwick: 1 component\(s\) from /);
  assert.equal(git('status', '--porcelain'), '');
  assert.equal(existsSync(join(repository, '.git', 'index.lock')), false);
});

test('a pre-commit hook that refuses fails the deploy with its refusal and nothing staged', async (t) => {
  const { repository, git } = repositoryWithHook(t,
    { name: 'pre-commit', body: 'echo "refused by the team hook" >&2\nexit 1\n' });
  const before = git('rev-parse', 'HEAD').trim();
  const { client, from } = await startDeploy(t, 'hooks-refused', repository);
  const { ended, locked } = await endState(client, from, repository);
  assert.equal(locked, false);
  assert.equal(ended.kind, 'error', JSON.stringify(ended));
  assert.equal(ended.details, 'Git made no commit. (refused by the team hook) What the deploy wrote stays in the '
    + "working tree, unstaged (git status lists it): commit it yourself, or go back to the branch's files before "
    + `deploying again: run this, which gives back what the branch held: git restore -- ${CLASSES}/A.cls`);
  assert.equal(git('rev-parse', 'HEAD').trim(), before);
  assert.equal(git('diff', '--cached', '--name-only'), '');
  // The written file stays, uncommitted, as the failure says.
  assert.equal(git('status', '--porcelain'), ` M ${CLASSES}/A.cls\n`);
});

// A cancel while the hook runs does not stop the commit in the user's tree: the progress says it
// waits, and the hook's refusal then ends the deploy with what stays written and how to go back,
// which is so: the class stays changed and unstaged, git's folder holds no lock, and the command
// the text names gives back the branch's file.
test('a cancel while a pre-commit hook hangs waits for the hook, whose refusal says what stays written', async (t) => {
  const { repository, git, mark, release } = repositoryWithHook(t,
    { name: 'pre-commit', body: `${HELD}echo "refused by the team hook" >&2\nexit 1\n` });
  const before = git('rev-parse', 'HEAD').trim();
  const { client, from } = await startDeploy(t, 'hooks-cancel-refused', repository);
  assert.ok(await waitFor(() => existsSync(mark)), 'the hook never ran');
  const mark2 = client.notifications.length;
  await client.request('workflow/cancel', {});
  const waiting = await client.notification((n) => n.method === 'workflow/progress'
    && n.params.message.startsWith('Cancelling'), mark2);
  assert.equal(waiting.params.message, "Cancelling: git's commit in your working tree runs to its end (its hooks "
    + 'have up to 60 seconds); the deployed files are written.');
  release();
  const { ended, locked } = await endState(client, from, repository);
  assert.equal(locked, false);
  assert.equal(ended.kind, 'error', JSON.stringify(ended));
  assert.equal(ended.details, 'Git made no commit. (refused by the team hook) What the deploy wrote stays in the '
    + "working tree, unstaged (git status lists it): commit it yourself, or go back to the branch's files before "
    + `deploying again: run this, which gives back what the branch held: git restore -- ${CLASSES}/A.cls`);
  assert.equal(git('rev-parse', 'HEAD').trim(), before);
  assert.equal(git('status', '--porcelain'), ` M ${CLASSES}/A.cls\n`);
  const locks = readdirSync(join(repository, '.git'), { recursive: true }).filter((name) => String(name).endsWith('.lock'));
  assert.deepEqual(locks, []);
  git('restore', '--', `${CLASSES}/A.cls`);
  assert.equal(git('status', '--porcelain'), '');
});

// A hook that starts work in the background (an editor's save through a temporary file stands for
// it) leaves it to the user, as git from a terminal does: the deploy reports its commit, and the
// work, begun before git ended, goes on to its end after it instead of stopping half way, also
// when it prints to the output it took over from git.
test('work a pre-commit hook starts in the background finishes after the deploy', async (t) => {
  const saves = folder(t, 'wrenfold-hooks-save-');
  const partial = join(saves, 'notes.tmp');
  const saved = join(saves, 'notes.txt');
  const { repository, git, release } = repositoryWithHook(t, { name: 'pre-commit',
    body: `( printf 'begun ' > '${partial}'; ${HELD}printf 'ended' >> '${partial}'; echo 'notes saved' >&2; `
      + `mv '${partial}' '${saved}' ) &\n` });
  const before = git('rev-parse', 'HEAD').trim();
  const { client, from } = await startDeploy(t, 'hooks-background', repository);
  const { ended } = await endState(client, from, repository);
  assert.equal(ended.kind, 'results', JSON.stringify(ended));
  const commit = git('rev-parse', 'HEAD').trim();
  assert.notEqual(commit, before);
  assert.ok(committedNote(ended, commit), JSON.stringify(ended));
  assert.equal(existsSync(saved), false, 'the deploy waited for the background work');
  release();
  assert.ok(await waitFor(() => existsSync(saved)), 'the background work was stopped');
  assert.equal(readFileSync(saved, 'utf8'), 'begun ended');
  assert.equal(existsSync(partial), false);
  assert.equal(git('status', '--porcelain'), '');
});

// The IDE may close right after the results: the server ends (shutdown, then the end of input)
// while the work the pre-commit and post-commit hooks started in the background still runs. Git
// hands a hook its standard error as its output, so the work's prints go where git's messages
// went: they must not meet a closed pipe there once the server has gone, or the work dies at its
// first print, its temporary file left behind.
test('work the commit hooks start in the background prints and finishes after the server has ended', async (t) => {
  const saves = folder(t, 'wrenfold-hooks-exit-');
  // The work is held until the server has ended (rather than for a fixed time, which a slow run
  // outlasts), so that it prints after the server has gone.
  const job = (name) => `( cd '${saves}'; : > ${name}.tmp; ${HELD}echo done; echo 'still going' >&2; `
    + `mv ${name}.tmp ${name}.txt ) &\n`;
  const { repository, git, released, release } = repositoryWithHook(t, { name: 'pre-commit', body: job('pre') });
  const postCommit = join(repository, '.git', 'hooks', 'post-commit');
  writeFileSync(postCommit, `#!/bin/sh\nWRENFOLD_HOOK_RELEASE='${released}'\n${job('post')}`);
  chmodSync(postCommit, 0o755);
  const before = git('rev-parse', 'HEAD').trim();
  const { client, from } = await startDeploy(t, 'hooks-exit', repository);
  const { ended } = await endState(client, from, repository);
  assert.equal(ended.kind, 'results', JSON.stringify(ended));
  assert.notEqual(git('rev-parse', 'HEAD').trim(), before);
  assert.deepEqual(await client.request('shutdown'), {});
  const { code } = await client.finish();
  assert.equal(code, 0);
  for (const name of ['pre', 'post']) {
    assert.ok(existsSync(join(saves, `${name}.tmp`)), `the ${name}-commit work had ended before the server`);
  }
  release();
  for (const name of ['pre', 'post']) {
    assert.ok(await waitFor(() => existsSync(join(saves, `${name}.txt`))), `the ${name}-commit work died`);
    assert.equal(existsSync(join(saves, `${name}.tmp`)), false);
  }
});

// Whether the process runs (a zombie, ended but not yet reaped, does not).
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

test('a cancel while a hook hangs in the temporary worktree of a new branch ends it at once', async (t) => {
  const { repository, git, mark, pidFile } = repositoryWithHook(t, { name: 'pre-commit',
    body: 'sleep 60\n' });
  const { client, from } = await startDeploy(t, 'hooks-worktree', repository,
    newBranchEndpoint(repository, 'fresh', 'main'));
  assert.ok(await waitFor(() => existsSync(mark)), 'the hook never ran');
  const cancelledAt = Date.now();
  await client.request('workflow/cancel', {});
  const { ended } = await endState(client, from, repository);
  assert.ok(Date.now() - cancelledAt < 20000, 'the cancel waited for the hook');
  const hookPid = Number(readFileSync(pidFile, 'utf8'));
  assert.ok(await waitFor(() => !running(hookPid)), `the hook (process ${hookPid}) still runs`);
  assert.equal(ended.kind, 'error', JSON.stringify(ended));
  assert.equal(ended.message, 'Operation cancelled.');
  assert.equal(git('branch', '--list', 'fresh'), '');
  assert.equal(git('status', '--porcelain'), '');
  assert.equal(git('worktree', 'list', '--porcelain').split('\n').filter((l) => l.startsWith('worktree ')).length, 1);
});

// While the commit's hooks run, the user's editor saves A.cls (a hook appending a line stands for
// it) and a hook puts B.cls back in the index: the edit stays on disk and A is committed as
// deployed; B fails with what git did and keeps its deployed text on disk. Either way the file is
// left as it is, not brought to the form git checks the commit out in.
for (const autocrlf of [false, true]) {
  test(`files a hook edits or puts back during the commit stay as they are${autocrlf ? ' (core.autocrlf=true)' : ''}`, async (t) => {
    const { root: repository, git, write } = gitRepository(t, 'wrenfold-hooks-edit-repo-', 'main');
    write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
    for (const name of ['A', 'B']) {
      write(`${CLASSES}/${name}.cls`, `public class ${name} {}\n`);
      write(`${CLASSES}/${name}.cls-meta.xml`, classSidecar);
    }
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', 'base');
    git('checkout', '-q', '-b', 'source');
    const deployed = (name) => `public class ${name} { Integer changed; }\n`;
    write(`${CLASSES}/A.cls`, deployed('A'));
    write(`${CLASSES}/B.cls`, deployed('B'));
    git('commit', '-q', '--no-gpg-sign', '-am', 'changed');
    git('checkout', '-q', 'main');
    if (autocrlf) git('config', 'core.autocrlf', 'true');
    const hook = join(repository, '.git', 'hooks', 'pre-commit');
    writeFileSync(hook, `#!/bin/sh
printf '// saved meanwhile\\n' >> '${CLASSES}/A.cls'
git reset -q HEAD -- '${CLASSES}/B.cls'
`);
    chmodSync(hook, 0o755);
    const client = await startRepositoryServer(t, 'hooks-edit');
    await compare(client, gitEndpoint(repository, 'source', false), gitEndpoint(repository, 'main', true),
      { ApexClass: ['A', 'B'] });
    const from = client.notifications.length;
    await client.request('workflow/deploy', { selected: [{ metadataType: 'ApexClass', name: 'A' },
      { metadataType: 'ApexClass', name: 'B' }], flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
    const { ended } = await endState(client, from, repository);
    assert.equal(ended.kind, 'results', JSON.stringify(ended));
    const rows = Object.fromEntries(ended.summary.fieldResults.map((r) => [r.name, r]));
    assert.equal(rows.A.status, 'SUCCEEDED', JSON.stringify(rows));
    assert.equal(rows.B.status, 'FAILED', JSON.stringify(rows));
    assert.match(rows.B.message, /A hook of the repository put .*B\.cls back to its text in the parent commit/);
    assert.equal(git('show', `HEAD:${CLASSES}/A.cls`), deployed('A'));
    assert.equal(git('show', `HEAD:${CLASSES}/B.cls`), 'public class B {}\n');
    assert.equal(readFileSync(join(repository, CLASSES, 'A.cls'), 'utf8'), `${deployed('A')}// saved meanwhile\n`);
    assert.equal(readFileSync(join(repository, CLASSES, 'B.cls'), 'utf8'), deployed('B'));
    assert.equal(git('status', '--porcelain'), ` M ${CLASSES}/A.cls\n M ${CLASSES}/B.cls\n`);
  });
}
