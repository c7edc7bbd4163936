// A git older than the oldest the server works with (2.30) is named by its version when a
// repository is first inspected, rather than failing later at the first option it lacks. The git
// below the floor is the real one answering `git version` as an older release would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { folder } from './support/fake_sf.mjs';
import { gitEndpoint, gitFolder, gitRepository, startRepositoryServer, writeFiles } from './support/repository_server.mjs';

// A folder holding a `git` that answers `version` with `answer` and runs the real git otherwise.
function gitAnswering(t, answer) {
  const dir = folder(t, 'wrenfold-old-git-');
  const real = join(gitFolder ?? '/usr/bin', 'git');
  writeFileSync(join(dir, 'git'), `#!/bin/sh\nif [ "$1" = version ]; then echo '${answer}'; exit 0; fi\n`
    + `exec '${real}' "$@"\n`);
  chmodSync(join(dir, 'git'), 0o755);
  return dir;
}

test('a git below 2.30 is named by its version when a repository is inspected', async (t) => {
  const { root, git } = gitRepository(t, 'wrenfold-floor-repo-', 'main');
  writeFiles(root, { 'sfdx-project.json': '{"packageDirectories":[{"path":"force-app","default":true}]}\n' });
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'base');
  const cases = [
    { answer: 'git version 2.25.1', valid: false,
      reason: 'The git on PATH is version 2.25.1, and this needs git 2.30 or later. Install a newer git, '
        + 'make it the first on PATH, and try again.' },
    { answer: 'git version 2.30.2', valid: true, reason: null },
    { answer: 'git version 2.45.1.windows.1', valid: true, reason: null },
  ];
  for (const c of cases) {
    // Inspection runs no sf: the PATH holds the git alone.
    const client = await startRepositoryServer(t, 'floor', [], {
      env: { PATH: [gitAnswering(t, c.answer), '/usr/bin', '/bin'].join(':') } });
    const inspected = await client.request('workflow/inspectGitRepo', { path: root });
    assert.equal(inspected.valid, c.valid, c.answer);
    assert.equal(inspected.reason ?? null, c.reason, c.answer);
    // A second inspection answers the same.
    assert.deepEqual(await client.request('workflow/inspectGitRepo', { path: root }), inspected, c.answer);
  }
  assert.equal(execFileSync('git', ['-C', root, 'status', '--porcelain']).toString(), '');
});

test('a git below 2.30 is named by its version when a repository side is chosen, not at its first newer option', async (t) => {
  const { root, git } = gitRepository(t, 'wrenfold-floor-side-', 'main');
  writeFiles(root, { 'sfdx-project.json': '{"packageDirectories":[{"path":"force-app","default":true}]}\n' });
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'base');
  const client = await startRepositoryServer(t, 'floor', [], {
    env: { PATH: [gitAnswering(t, 'git version 2.25.1'), '/usr/bin', '/bin'].join(':') } });
  const from = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: gitEndpoint(root, 'main', true) });
  const screen = await client.settled((s) => s.kind === 'error' || s.kind === 'selecting', from);
  assert.equal(screen.kind, 'error', JSON.stringify(screen));
  assert.equal(screen.details, 'The git on PATH is version 2.25.1, and this needs git 2.30 or later. Install a '
    + 'newer git, make it the first on PATH, and try again.');
});
