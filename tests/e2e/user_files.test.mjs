// Files the user names over the wire that are no plain file, or whose name holds a NUL: a FIFO
// given to an import once hung the server's main thread for good, and a NUL cut a name short so
// that another file was written or read. Each is refused at once with its reason, and the server
// goes on answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { privateHome, scriptFile, startScripted, temporaryWorkspace } from './support/server.mjs';

const ORGS = [{ alias: 'dev', username: 'admin@dev.example', orgId: '00D000000000002AAA' }];
const OBJECTS = [{ apiName: 'Account', label: 'Account' }];

async function rpcError(promise) {
  try {
    await promise;
  } catch (error) {
    return { code: error.code, message: error.message };
  }
  assert.fail('the request succeeded');
}

const selectingWith = (message) => (n) => n.method === 'workflow/stateChanged'
  && n.params.state.kind === 'selecting' && n.params.state.errorMessage === message;

test('a FIFO or a name holding a NUL is refused at once by imports and exports', async (t) => {
  const script = scriptFile({
    answers: [
      { op: 'loadOrgs', result: ORGS },
      { op: 'listTypeComponents', when: { side: 'dev', type: 'CustomField' }, result: OBJECTS },
    ],
  });
  const home = privateHome();
  const workspace = temporaryWorkspace();
  t.after(() => { script.remove(); home.remove(); workspace.remove(); });
  const client = startScripted(script, { env: home.env });
  t.after(() => client.child.kill());
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path });
  await client.request('workflow/loadOrgs');
  await client.notification((n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'selecting');
  await client.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'dev' } });
  await client.notification((n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'selecting'
    && n.params.state.components.length === 1);

  const fifo = join(workspace.path, 'scenario.json');
  execFileSync('mkfifo', [fifo]);

  let from = client.notifications.length;
  assert.deepEqual(await client.request('workflow/importSession', { path: fifo }), { operationId: null });
  await client.notification(selectingWith('Could not read the session scenario file: not a regular file'), from);

  from = client.notifications.length;
  const { operationId } = await client.request('workflow/importManifest', { path: fifo });
  assert.equal(typeof operationId, 'number');
  await client.notification(selectingWith('Could not read the manifest file: not a regular file'), from);

  // Cut at the NUL, these names would be "package.xml" and "session.json" in the workspace. The
  // manifest export keeps the ticked name even so, which gives the session something to export.
  const before = readdirSync(workspace.path).sort();
  assert.deepEqual(await rpcError(client.request('workflow/exportManifest',
    { path: join(workspace.path, 'package.xml\u0000.txt'), currentSelection: ['Account'] })), {
    code: -32000,
    message: 'Could not write the manifest file: path contains an interior NUL',
  });
  assert.deepEqual(await rpcError(client.request('workflow/exportSession',
    { path: join(workspace.path, 'session.json\u0000.txt') })), {
    code: -32000,
    message: 'Could not write the session file: path contains an interior NUL',
  });
  assert.deepEqual(readdirSync(workspace.path).sort(), before);
  assert.equal(existsSync(join(workspace.path, 'package.xml')), false);

  from = client.notifications.length;
  assert.deepEqual(await client.request('workflow/importSession',
    { path: join(workspace.path, 'scenario.json\u0000') }), { operationId: null });
  await client.notification(
    selectingWith('Could not read the session scenario file: path contains an interior NUL'), from);

  assert.deepEqual(await client.request('shutdown'), {});
  assert.equal((await client.finish()).code, 0);
});
