// The selection screen's requests through the real binary and the JSON-RPC client library, with
// the server's own application service in place: refusals and their codes, the screens the
// requests lead to, and a manifest written through a temporary file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startClient, temporaryWorkspace } from './support/server.mjs';

async function rpcError(promise) {
  try {
    await promise;
  } catch (error) {
    return { code: error.code, message: error.message };
  }
  assert.fail('the request succeeded');
}

// Waits (on the client's own events, no fixed delay) for a state change the predicate accepts.
async function stateChange(server, predicate) {
  for (;;) {
    const found = server.notifications.find(
      (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state));
    if (found) return found.params.state;
    await new Promise((resolve) => setImmediate(resolve));
  }
}

test('selection requests: refusals, messages on the selection screen, manifest export', async (t) => {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const server = startClient();
  await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path });

  const started = await server.request('workflow/loadOrgs', {});
  assert.equal(typeof started.operationId, 'number');
  const failed = await stateChange(server, (state) => state.kind === 'error');
  // A failed org listing is the CLI's: the server's own service has no org catalogue yet.
  assert.equal(failed.message, 'Salesforce CLI is unavailable or incompatible. Install or update '
    + 'Salesforce CLI, make sure sf is on the IDE PATH, then retry.');

  // Requests of the selection screen refused elsewhere, as JSON-RPC errors or silent nulls.
  const manifest = join(workspace.path, 'package.xml');
  assert.deepEqual(await rpcError(server.request('workflow/exportManifest', { path: manifest, currentSelection: [] })),
    { code: -32000, message: 'Manifest export is only available on the selection screen.' });
  assert.deepEqual(await rpcError(server.request('workflow/clearManifest', {})),
    { code: -32000, message: 'Clearing the selection is only available on the selection screen.' });
  assert.deepEqual(await server.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } }),
    { operationId: null });
  assert.deepEqual(await server.request('workflow/back', {}), { operationId: null });

  // A compare without sides tells why on the selection screen.
  assert.deepEqual(await server.request('workflow/compare', { currentSelection: ['Account'] }),
    { operationId: null });
  const selecting = await stateChange(server, (state) => state.kind === 'selecting');
  assert.equal(selecting.errorMessage, 'Select a source org or git repository.');

  writeFileSync(manifest, 'the earlier manifest');
  assert.deepEqual(await rpcError(server.request('workflow/exportManifest', { path: manifest, currentSelection: [] })),
    { code: -32000, message: 'Select at least one component to export.' });
  assert.deepEqual(await server.request('workflow/exportManifest', { path: manifest, currentSelection: ['Account'] }),
    { written: true });
  const text = readFileSync(manifest, 'utf8');
  assert.match(text, /<members>Account<\/members>\n {8}<name>CustomObject<\/name>\n {4}<\/types>\n {4}<version>/);
  assert.match(text, /<version>65\.0<\/version>\n<\/Package>\n$/);
  assert.deepEqual(readdirSync(workspace.path).filter((name) => name.endsWith('.tmp')), []);
  assert.deepEqual(await rpcError(server.request('workflow/exportManifest',
    { path: join(workspace.path, 'missing', 'package.xml'), currentSelection: ['Account'] })),
    { code: -32000, message: 'Could not write the manifest file: No such file or directory' });
  assert.deepEqual(await server.request('workflow/clearManifest', {}), { cleared: true });

  const inspected = await server.request('workflow/inspectGitRepo', { path: workspace.path });
  assert.deepEqual(Object.keys(inspected), ['valid', 'reason', 'sfdxProject', 'currentBranch', 'branches', 'canInitialize']);
  assert.equal(inspected.valid, false);

  assert.deepEqual(await server.request('shutdown'), {});
  assert.equal((await server.finish()).code, 0);
});
