// The real server over a git repository side: a clone of the dreamhouse-lwc sample chosen as the
// source lists its Apex classes and layouts from the repository (never through `sf`), and a
// repository without sfdx-project.json shows the repository's own error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { privateHome, startClient } from './support/server.mjs';
import { cloneSample, noSampleReason, sampleBundle } from './support/samples.mjs';
import { folder } from './support/fake_sf.mjs';

const gitSide = (path) => ({
  kind: 'git', path, branch: { name: 'main', kind: 'local', isCurrent: true, create: false, base: null },
});
const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);

async function startServer(t) {
  const home = privateHome(['/usr/bin', '/bin']);
  t.after(home.remove);
  const client = startClient({ env: home.env });
  t.after(() => { if (client.child.exitCode === null) client.child.kill('SIGKILL'); });
  const workspace = folder(t, 'wrenfold-git-ws-');
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true } });
  return client;
}

test('a clone of the sample lists its Apex classes and layouts as the git source', { skip: sampleBundle ? false : noSampleReason }, async (t) => {
  const clone = cloneSample(join(folder(t, 'wrenfold-git-sample-'), 'dreamhouse'));
  const client = await startServer(t);

  // The source first: its objects are listed from the repository.
  let mark = client.notifications.length;
  const { operationId } = await client.request('workflow/selectSource', { endpoint: gitSide(clone) });
  assert.equal(typeof operationId, 'number');
  const objects = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.components.length > 0), mark);
  assert.equal(objects.params.state.currentType, 'CustomField');
  assert.deepEqual(objects.params.state.components.map((c) => c.apiName), ['Broker__c', 'Property__c']);

  mark = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: [] });
  const classes = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.currentType === 'ApexClass'
    && s.components.length > 0), mark);
  assert.equal(classes.params.state.currentType, 'ApexClass');
  assert.deepEqual(classes.params.state.components.map((c) => c.apiName), ['FileUtilities', 'FileUtilitiesTest',
    'GeocodingService', 'GeocodingServiceTest', 'PagedResult', 'PropertyController', 'SampleDataController',
    'TestPropertyController', 'TestSampleDataController']);
  const stages = client.notifications.slice(mark).filter((n) => n.method === 'workflow/progress').map((n) => n.params.stage);
  assert.deepEqual(stages, ['listingObjects']);

  mark = client.notifications.length;
  await client.request('workflow/selectMetadataType', { metadataType: 'Layout', currentSelection: [] });
  const layouts = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.currentType === 'Layout'
    && s.components.length > 0), mark);
  assert.deepEqual(layouts.params.state.components.map((c) => c.apiName),
    ['Broker__c-Broker Layout', 'Property__c-Property Layout']);

  const exit = await client.finish();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');
});

test('a repository without sfdx-project.json shows the repository error', async (t) => {
  const repository = folder(t, 'wrenfold-git-plain-');
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  writeFileSync(join(repository, 'README.md'), 'no project here\n');
  const env = { ...process.env, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
    GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };
  execFileSync('git', ['-C', repository, 'add', '-A'], { env });
  execFileSync('git', ['-C', repository, 'commit', '-q', '--no-gpg-sign', '-m', 'first'], { env });
  const client = await startServer(t);

  const mark = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: gitSide(repository) });
  const text = 'The source repository is not an SFDX project (missing sfdx-project.json).';
  const shown = await client.notification(stateWhere((s) => JSON.stringify(s).includes(text)), mark);
  assert.ok(['selecting', 'error'].includes(shown.params.state.kind), shown.params.state.kind);

  const exit = await client.finish();
  assert.equal(exit.code, 0);
});
