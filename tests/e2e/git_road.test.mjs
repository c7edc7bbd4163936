// Repository sides that real projects give through the real server: a FIFO where the index has a
// class, a class kept outside main/default, and a class kept twice, each compared git to git.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startClient } from './support/server.mjs';
import { folder, fakeSf } from './support/fake_sf.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const sidecar = `<?xml version="1.0" encoding="UTF-8"?>\n<ApexClass xmlns="${NS}"><apiVersion>65.0</apiVersion></ApexClass>\n`;
const identity = { GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
  GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };

// A project on "main" whose classes live at the given paths (relative to the repository), with
// a branch "before" at its first commit.
function project(t, classes) {
  const repository = folder(t, 'wrenfold-road-repo-');
  const git = (...args) => execFileSync('git', ['-C', repository, ...args], { env: { ...process.env, ...identity } })
    .toString();
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  writeFileSync(join(repository, 'sfdx-project.json'), '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  for (const [path, body] of Object.entries(classes)) {
    mkdirSync(join(repository, path, '..'), { recursive: true });
    writeFileSync(join(repository, path), body);
    writeFileSync(join(repository, `${path}-meta.xml`), sidecar);
  }
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'first');
  git('branch', 'before');
  return { repository, git };
}

const side = (path, name, isCurrent) => ({
  kind: 'git', path, branch: { name, kind: 'local', isCurrent, create: false, base: null },
});

// Starts the server, selects both sides, picks the listed classes and compares; the review.
async function compareClasses(t, source, target) {
  const sf = fakeSf(t, [], 'wrenfold-road-sf-');
  const home = folder(t, 'wrenfold-road-home-');
  const client = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8' } });
  t.after(() => client.finish());
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: folder(t, 'wrenfold-road-ws-') });
  const settled = async (predicate, from) => (await client.notification((n) => n.method === 'workflow/stateChanged'
    && !n.params.state.activeOperation && predicate(n.params.state), from)).params.state;
  let from = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: source });
  await settled((s) => s.kind === 'selecting' && s.source?.branch?.name === source.branch.name, from);
  from = client.notifications.length;
  await client.request('workflow/selectTarget', { endpoint: target });
  await settled((s) => s.kind === 'selecting' && s.target?.branch?.name === target.branch.name, from);
  from = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: [] });
  const listed = await settled((s) => s.kind === 'selecting' && s.currentType === 'ApexClass', from);
  const names = listed.components.map((c) => c.apiName);
  from = client.notifications.length;
  await client.request('workflow/compare', { currentSelection: names });
  const review = await settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review));
  return { names, review };
}

test('a FIFO where the target branch has a class blocks that row alone, with the reason', async (t) => {
  const classes = 'force-app/main/default/classes';
  const { repository } = project(t, { [`${classes}/Good.cls`]: 'public class Good {}\n',
    [`${classes}/Pipe.cls`]: 'public class Pipe {}\n' });
  writeFileSync(join(repository, classes, 'Good.cls'), 'public class Good { Integer changed; }\n');
  rmSync(join(repository, classes, 'Pipe.cls'));
  execFileSync('mkfifo', [join(repository, classes, 'Pipe.cls')]);
  const { review } = await compareClasses(t, side(repository, 'before', false), side(repository, 'main', true));
  const reason = 'ApexClass Pipe was not compared: The repository entry at this metadata path is not a regular file: '
    + `${classes}/Pipe.cls`;
  const pipe = review.differences.find((r) => r.name === 'Pipe');
  assert.ok(pipe, JSON.stringify(review.differences));
  assert.equal(pipe.deployable, false);
  assert.equal(pipe.blockReason, reason);
  assert.ok(review.dependencyWarnings.includes(reason), JSON.stringify(review.dependencyWarnings));
  const good = review.differences.find((r) => r.name === 'Good');
  assert.ok(good && good.deployable, JSON.stringify(review.differences));
});

test('classes kept outside main/default are listed and compared; a class kept twice is named', async (t) => {
  const { repository, git } = project(t, {
    'force-app/main/default/classes/Home.cls': 'public class Home {}\n',
    'force-app/main/setup/classes/Setup.cls': 'public class Setup {}\n',
  });
  writeFileSync(join(repository, 'force-app/main/setup/classes/Setup.cls'), 'public class Setup { Integer x; }\n');
  mkdirSync(join(repository, 'force-app/main/setup/classes'), { recursive: true });
  writeFileSync(join(repository, 'force-app/main/setup/classes/Home.cls'), 'public class Home { Integer copy; }\n');
  writeFileSync(join(repository, 'force-app/main/setup/classes/Home.cls-meta.xml'), sidecar);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'setup');
  const { names, review } = await compareClasses(t, side(repository, 'main', true), side(repository, 'before', false));
  assert.deepEqual(names, ['Home', 'Setup']);
  const setup = review.differences.find((r) => r.name === 'Setup');
  assert.ok(setup && setup.change === 'UPDATE', JSON.stringify(review.differences));
  // The copy in main/default is the one compared: Home is unchanged against "before".
  assert.equal(review.differences.find((r) => r.name === 'Home')?.change ?? 'NO_CHANGE', 'NO_CHANGE');
  assert.ok(review.dependencyWarnings.includes('ApexClass Home is kept twice in the source repository: '
    + 'force-app/main/default/classes/Home.cls is used, force-app/main/setup/classes/Home.cls is left out.'),
  JSON.stringify(review.dependencyWarnings));
});
