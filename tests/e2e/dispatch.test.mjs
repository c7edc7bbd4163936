// The "workflow/..." methods through the JSON-RPC client library: the state a client reads and
// the state changes it is sent, names outside the method table, and a representative set of
// parameter refusals with their exact sentences.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startClient, temporaryWorkspace } from './support/server.mjs';

async function rpcError(promise) {
  try {
    await promise;
  } catch (error) {
    return { code: error.code, message: error.message };
  }
  assert.fail('the request succeeded');
}

// Waits for a notification satisfying the predicate. The client library allows one catch-all
// handler, which the support module owns, so this looks at what it recorded until it is there.
async function notificationWhere(server, predicate) {
  for (;;) {
    const found = server.notifications.find(predicate);
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

async function initializedServer(t, capabilities = { progress: true }) {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const server = startClient();
  const result = await server.request('initialize', {
    protocolVersion: 41, workspaceRoot: workspace.path, capabilities,
  });
  return { server, result };
}

async function stop(server) {
  assert.deepEqual(await server.request('shutdown'), {});
  const exit = await server.finish();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');
}

test('getState answers the state, and a request that changes the screen is followed by stateChanged', async (t) => {
  const { server, result } = await initializedServer(t);
  assert.deepEqual(result.capabilities, { progress: true });

  assert.deepEqual(await server.request('workflow/getState', {}), { state: { kind: 'loadingOrgs' } });

  const { operationId } = await server.request('workflow/loadOrgs');
  assert.equal(typeof operationId, 'number');
  // The application behind this build cannot list orgs yet, so the operation ends on the
  // error screen; the client learns that only through the notification.
  const ended = await notificationWhere(server,
    (n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'error');
  const changes = server.notifications.filter((n) => n.method === 'workflow/stateChanged');
  const endedAt = changes.indexOf(ended);
  for (const earlier of changes.slice(0, endedAt)) {
    // Anything delivered before the end announces the running operation.
    assert.deepEqual(earlier.params.state.activeOperation, { operationId, kind: 'loadOrgs' });
  }
  assert.deepEqual(Object.keys(ended.params), ['state']);
  assert.equal(ended.params.state.activeOperation, undefined);
  assert.deepEqual(await server.request('workflow/getState'), { state: ended.params.state });
  await stop(server);
});

test('a method name outside the table is answered -32601 with the name as sent', async (t) => {
  const { server } = await initializedServer(t, {});
  for (const name of ['workflow/getstate', 'workflow/getState ', 'workflow/getState/', 'Workflow/getState']) {
    assert.deepEqual(await rpcError(server.request(name, {})), { code: -32601, message: `Unknown method: ${name}` });
  }
  await stop(server);
});

test('requests answered at once', async (t) => {
  const { server, result } = await initializedServer(t, {});
  assert.deepEqual(await server.request('workflow/setLogLevel', { level: 'detailed' }),
    { level: 'detailed', path: result.log.path });
  assert.deepEqual(await server.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'target' } }),
    { operationId: null });
  assert.deepEqual(await server.request('workflow/backToReview'), { operationId: null });
  for (const operationId of [-3, 2.5, '7', null]) {
    const reply = await server.request('workflow/cancel', { operationId });
    assert.deepEqual(Object.keys(reply), ['cancelled']);
    assert.equal(typeof reply.cancelled, 'boolean');
  }
  assert.deepEqual(
    await rpcError(server.request('workflow/componentSource', { sessionId: 0, metadataType: 'ApexClass', name: 'A' })),
    { code: -32000, message: 'There is no active comparison session for this request.' });
  assert.deepEqual(
    await rpcError(server.request('workflow/setComponentBody', { sessionId: 0, metadataType: 'ApexClass', name: 'A', body: null })),
    { code: -32000, message: 'There is no active comparison session for this request.' });
  await stop(server);
});

const refusals = [
  ['workflow/selectSource', {}, "Parameter 'endpoint' must be an object."],
  ['workflow/selectSource', { endpoint: 'org' }, "Parameter 'endpoint.kind' must be org, git or github."],
  ['workflow/selectSource', { endpoint: { kind: 'github' } }, 'GitHub endpoints are not yet supported.'],
  ['workflow/selectSource', { endpoint: { kind: 'org', alias: '' } }, "An org endpoint must carry a non-empty 'alias'."],
  ['workflow/selectTarget', { endpoint: { kind: 'git', path: '/r' } }, "A git endpoint must carry a 'branch' object."],
  ['workflow/selectTarget', { endpoint: { kind: 'git', path: '/r', branch: null } }, "A git branch must carry a non-empty 'name'."],
  ['workflow/selectTarget', { endpoint: { kind: 'git', path: '/r', branch: { name: 'm', kind: 'Local' } } }, "A git branch 'kind' must be local or remote."],
  ['workflow/selectMetadataType', { metadataType: 'apexclass', currentSelection: [] }, "Parameter 'metadataType' must be a selectable metadata type id."],
  ['workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: ['a', 1] }, "Parameter 'currentSelection' must contain only strings."],
  ['workflow/compare', { currentSelection: [], layoutMode: 'Whole' }, "Parameter 'layoutMode' must be one of whole, elements."],
  ['workflow/compare', { currentSelection: [], allowBestEffortOnProduction: 'yes' }, "Parameter 'allowBestEffortOnProduction' must be a boolean."],
  ['workflow/deploy', { selected: [] }, "Parameter 'flsMode' must be one of NONE, ADDITIVE, ALL."],
  ['workflow/deploy', { selected: [{ metadataType: 'ApexClass' }], flsMode: 'ALL' }, "Each 'selected' entry must have a known 'metadataType' and a 'name' string."],
  ['workflow/deploy', { selected: [], flsMode: 'ALL', deployMode: 'best_effort' }, "Parameter 'deployMode' must be one of BEST_EFFORT, VALIDATE_ONLY, ALL_OR_NOTHING."],
  ['workflow/confirmTargetHealth', { action: 'fix', findings: [] }, "Parameter 'findings' must be a non-empty array of non-negative integers."],
  ['workflow/confirmTargetHealth', { action: 'skip' }, "Parameter 'action' must be one of fix, recheck, deploy."],
  ['workflow/confirmTests', { sessionId: -1, tests: [] }, "Parameter 'sessionId' must be a number."],
  ['workflow/confirmTests', { sessionId: '3', tests: [] }, "Parameter 'sessionId' must be a number."],
  ['workflow/confirmFlsContainers', { containers: [{ kind: 'PROFILE' }] }, "Each container must have an 'apiName' string."],
  ['workflow/setLogLevel', { level: 'OFF' }, "Parameter 'level' must be one of off, standard, detailed."],
  ['workflow/exportSession', { path: '/s.json', selected: null, flsMode: 'ALL' }, "Parameters 'selected' and 'flsMode' must be sent together or not at all."],
  ['workflow/exportManifest', { path: '/m.xml' }, "Parameter 'currentSelection' must be an array of strings."],
  ['workflow/importManifest', { path: 5 }, "Parameter 'path' must be a string."],
  ['workflow/createOrgAlias', { side: 'left', alias: 'a', instanceUrl: 'https://x' }, "Parameter 'side' must be source or target."],
  ['workflow/createOrgAlias', { side: 'source', alias: 'a' }, "Parameter 'instanceUrl' must be a string."],
  ['workflow/componentSource', { sessionId: 1, metadataType: 'NoSuchType', name: 'A' }, "Parameter 'metadataType' must be a known metadata type id."],
  ['workflow/setComponentBody', { sessionId: 1, metadataType: 'ApexClass', name: 'A' }, "Parameter 'body' must be a string or null."],
];

test('parameter refusals through the binary carry -32602 and the exact sentence', async (t) => {
  const { server } = await initializedServer(t, {});
  for (const [method, params, message] of refusals) {
    assert.deepEqual(await rpcError(server.request(method, params)), { code: -32602, message }, `${method} ${JSON.stringify(params)}`);
  }
  // None of them reached the workflow.
  assert.deepEqual(await server.request('workflow/getState'), { state: { kind: 'loadingOrgs' } });
  assert.deepEqual(server.notifications, []);
  await stop(server);
});
