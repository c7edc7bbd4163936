// A selection exported as package.xml and imported again through the real server gives the same
// selection back, names with XML's special characters included; a name XML cannot carry is
// refused with the writer's sentence and leaves the earlier file alone. The org listings come
// from a scripted application service; the manifest is written and read by the server itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { privateHome, scriptFile, startScripted, temporaryWorkspace } from './support/server.mjs';

const ORGS = [
  { alias: 'dev', username: 'admin@dev.example', orgId: '00D000000000002AAA', kind: 'sandbox' },
  { alias: 'prod', username: 'admin@prod.example', orgId: '00D000000000001AAA' },
];
const OBJECTS = [{ apiName: 'Account', label: 'Account' }, { apiName: 'Invoice__c', label: 'Invoice' }];
const CLASSES = [{ apiName: 'InvoiceService', label: 'InvoiceService' },
  { apiName: 'R&D_<Tool>"\'', label: 'odd' }, { apiName: 'Bad\u0001Name', label: 'control' }];

async function rpcError(promise) {
  try {
    await promise;
  } catch (error) {
    return { code: error.code, message: error.message };
  }
  assert.fail('the request succeeded');
}

const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);

test('exportManifest then importManifest gives the selection back', async (t) => {
  const script = scriptFile({
    answers: [
      { op: 'loadOrgs', result: ORGS },
      { op: 'listTypeComponents', when: { side: 'dev', type: 'CustomField' }, result: OBJECTS },
      { op: 'listTypeComponents', when: { side: 'dev', type: 'ApexClass' }, result: CLASSES },
    ],
  });
  const home = privateHome();
  const workspace = temporaryWorkspace();
  t.after(() => { script.remove(); home.remove(); workspace.remove(); });
  const client = startScripted(script, { env: home.env });
  t.after(() => client.child.kill());
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path });

  await client.request('workflow/loadOrgs');
  await client.notification(stateWhere((s) => s.kind === 'selecting'));
  await client.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'dev' } });
  await client.notification(stateWhere((s) => s.kind === 'selecting' && s.components.length === 2));
  const from = client.notifications.length;
  await client.request('workflow/selectMetadataType',
    { metadataType: 'ApexClass', currentSelection: ['Account', 'Invoice__c'] });
  await client.notification(stateWhere((s) => s.kind === 'selecting' && s.currentType === 'ApexClass'
    && s.components.length === 3), from);

  const path = join(workspace.path, 'package.xml');
  assert.deepEqual(await client.request('workflow/exportManifest',
    { path, currentSelection: ['InvoiceService', 'R&D_<Tool>"\''] }), { written: true });
  const written = readFileSync(path, 'utf8');
  assert.match(written, /<members>R&amp;D_&lt;Tool&gt;&quot;&apos;<\/members>/);
  const exported = (await client.request('workflow/getState')).state.manifest;
  assert.deepEqual(exported.ApexClass, ['InvoiceService', 'R&D_<Tool>"\'']);

  // A name XML cannot carry: the writer's sentence, and the earlier file stays as it was.
  assert.deepEqual(await rpcError(client.request('workflow/exportManifest',
    { path, currentSelection: ['Bad\u0001Name'] })), {
    code: -32000,
    message: "The manifest cannot hold the name 'Bad Name': it contains a character XML does not allow.",
  });
  assert.equal(readFileSync(path, 'utf8'), written);

  assert.deepEqual(await client.request('workflow/clearManifest', {}), { cleared: true });
  const cleared = (await client.request('workflow/getState')).state;
  assert.deepEqual(cleared.manifest, {});

  const before = client.notifications.length;
  const { operationId } = await client.request('workflow/importManifest', { path });
  assert.equal(typeof operationId, 'number');
  const imported = await client.notification(stateWhere((s) => s.kind === 'selecting' && s.importSummary), before);
  assert.deepEqual(imported.params.state.manifest, exported);
  assert.deepEqual(await client.request('shutdown'), {});
  assert.equal((await client.finish()).code, 0);
});
