// A server started from a shell inside another repository's hook, or with pathspec or config
// settings in its environment, still reads and writes the repository each side names: its git
// runs leave out the inherited variables that would send git to another repository, index or
// object store or read its paths as other pathspecs, and the private repository of the
// .forceignore check also leaves out the settings laid over its own configuration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { CLASSES, classSidecar, compare, deploySelected, gitEndpoint, gitRepository, listing,
  selectSide, startRepositoryServer, writeFiles } from './support/repository_server.mjs';

const BASE = 'public class A {}\n';
const DEPLOYED = 'public class A { Integer changed; }\n';
const shown = (screen) => JSON.stringify(screen).slice(0, 2000);

// What `run` gives, or a failure naming the error screen the server shows instead (the steps
// themselves would wait for their screen for ever).
async function orError(client, run) {
  const from = client.notifications.length;
  const error = client.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === 'error', from).then((n) => {
    throw new Error(`error screen: ${shown(n.params.state)}`);
  });
  return Promise.race([run(), error]);
}

// A repository on "main" (checked out) keeping class A and `files`, and a branch "source" that
// changes A and adds `added`.
function repository(t, tag, files = {}, added = {}) {
  const made = gitRepository(t, `wrenfold-${tag}-repo-`, 'main');
  const { git } = made;
  writeFiles(made.root, {
    'sfdx-project.json': '{"packageDirectories":[{"path":"force-app","default":true}]}\n',
    [`${CLASSES}/A.cls`]: BASE,
    [`${CLASSES}/A.cls-meta.xml`]: classSidecar,
    ...files,
  });
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'base');
  git('checkout', '-q', '-b', 'source');
  writeFiles(made.root, { [`${CLASSES}/A.cls`]: DEPLOYED, ...added });
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'changed');
  git('checkout', '-q', 'main');
  return made;
}

// Another repository for the inherited variables to point at; it must stay as it is.
function decoy(t, tag) {
  const made = gitRepository(t, `wrenfold-${tag}-decoy-`, 'main');
  writeFiles(made.root, { [`${CLASSES}/Decoy.cls`]: BASE, [`${CLASSES}/Decoy.cls-meta.xml`]: classSidecar });
  made.git('add', '-A');
  made.git('commit', '-q', '--no-gpg-sign', '-m', 'decoy');
  return { ...made, head: made.git('rev-parse', 'HEAD'), index: made.git('ls-files', '-s') };
}

test('literal pathspecs, another GIT_DIR and config keys in the environment leave .forceignore as it is', async (t) => {
  const { root, git } = repository(t, 'env-literal', {
    '.forceignore': '**/Ignored*\n',
    [`${CLASSES}/IgnoredB.cls`]: 'public class IgnoredB {}\n',
    [`${CLASSES}/IgnoredB.cls-meta.xml`]: classSidecar,
  });
  const other = decoy(t, 'env-literal');
  const client = await startRepositoryServer(t, 'env-literal', [], { env: {
    GIT_LITERAL_PATHSPECS: '1',
    GIT_DIR: join(other.root, '.git'),
    GIT_CONFIG_COUNT: '1', GIT_CONFIG_KEY_0: 'core.excludesFile', GIT_CONFIG_VALUE_0: '/dev/null',
  } });
  // The ref side and the checked-out side: each read through its own .forceignore.
  for (const side of [gitEndpoint(root, 'source', false), gitEndpoint(root, 'main', true)]) {
    const listed = await orError(client, async () => {
      await selectSide(client, 'workflow/selectSource', side);
      return listing(client, 'ApexClass');
    });
    assert.deepEqual(listed.names, ['A'], `${side.branch.name}: ${shown(listed)}`);
  }
  const { review } = await orError(client, () => compare(client, gitEndpoint(root, 'source', false),
    gitEndpoint(root, 'main', true), { ApexClass: ['A'] }));
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['A UPDATE']);
  const ended = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' }]);
  assert.equal(ended.kind, 'results', shown(ended));
  assert.deepEqual(ended.summary.fieldResults.map((r) => `${r.name} ${r.status}`), ['A SUCCEEDED']);
  assert.equal(git('show', `HEAD:${CLASSES}/A.cls`), DEPLOYED);
  assert.equal(git('status', '--porcelain'), '');
  assert.equal(other.git('rev-parse', 'HEAD'), other.head);
  assert.equal(other.git('ls-files', '-s'), other.index);
});

// A cone sparse checkout of the classes alone, deployed into the checked-out branch by a server
// whose environment names another index file: the repository's own index takes the commit.
test('another GIT_INDEX_FILE in the environment leaves a sparse checked-out branch as git keeps it', async (t) => {
  const LWC = 'force-app/main/default/lwc';
  const lwcMeta = '<?xml version="1.0" encoding="UTF-8"?>\n'
    + '<LightningComponentBundle xmlns="http://soap.sforce.com/2006/04/metadata">\n'
    + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n';
  const { root, git } = repository(t, 'env-index', {
    [`${LWC}/tile/tile.js`]: '// tile\n', [`${LWC}/tile/tile.js-meta.xml`]: lwcMeta,
  }, {
    [`${LWC}/tile/tile.js`]: '// tile, changed\n',
    [`${LWC}/fresh/fresh.js`]: '// fresh\n', [`${LWC}/fresh/fresh.js-meta.xml`]: lwcMeta,
  });
  git('sparse-checkout', 'init', '--cone'); // git 2.30's "set" alone makes no cone
  git('sparse-checkout', 'set', CLASSES);
  const other = decoy(t, 'env-index');
  const client = await startRepositoryServer(t, 'env-index', [], { env: {
    GIT_INDEX_FILE: join(other.root, '.git', 'index'),
  } });
  const { review } = await orError(client, () => compare(client, gitEndpoint(root, 'source', false),
    gitEndpoint(root, 'main', true), { ApexClass: ['A'], LightningComponentBundle: ['tile', 'fresh'] }));
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`).sort(),
    ['A UPDATE', 'fresh ADD', 'tile UPDATE']);
  const ended = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' },
    { metadataType: 'LightningComponentBundle', name: 'tile' },
    { metadataType: 'LightningComponentBundle', name: 'fresh' }]);
  assert.equal(ended.kind, 'results', shown(ended));
  assert.ok(!shown(ended).includes('FAILED'), shown(ended));
  assert.equal(git('show', `HEAD:${LWC}/tile/tile.js`), '// tile, changed\n');
  assert.equal(git('show', `HEAD:${LWC}/fresh/fresh.js`), '// fresh\n');
  assert.equal(git('show', `HEAD:${CLASSES}/A.cls`), DEPLOYED);
  assert.equal(readFileSync(join(root, CLASSES, 'A.cls'), 'utf8'), DEPLOYED);
  assert.ok(!existsSync(join(root, LWC)), 'nothing outside the cone reaches the disk');
  assert.equal(git('status', '--porcelain'), '');
  const tags = git('ls-files', '-v', '--', LWC).trim().split('\n').map((l) => l.slice(0, 2)).join('');
  assert.equal(tags, 'S S S S ');
  assert.equal(other.git('ls-files', '-s'), other.index);
});
