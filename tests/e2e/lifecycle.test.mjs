// "initialize" and "shutdown" through the JSON-RPC client library: parameter checks and their
// codes, the reply, the session log that initialisation opens, and the orderly stop; and the end
// of an operation by "workflow/cancel", told only once its `sf` call has ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { request, runRaw, startClient, temporaryWorkspace } from './support/server.mjs';
import { fakeSf, folder, listedOrg, ok } from './support/fake_sf.mjs';

async function rpcError(promise) {
  try {
    await promise;
  } catch (error) {
    return { code: error.code, message: error.message };
  }
  assert.fail('the request succeeded');
}

function sessionLogs(workspace) {
  const folder = join(workspace, 'tarnwick', 'logs');
  return existsSync(folder) ? readdirSync(folder).map((name) => join(folder, name)) : [];
}

test('initialize, a refused second initialize, shutdown: replies, session log and exit 0', async (t) => {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const server = startClient();

  const result = await server.request('initialize', {
    protocolVersion: 41, workspaceRoot: workspace.path, capabilities: { progress: true },
  });
  assert.deepEqual(Object.keys(result), ['serverVersion', 'protocolVersion', 'capabilities', 'log']);
  assert.equal(result.serverVersion, '0.1.4');
  assert.equal(result.protocolVersion, 41);
  assert.deepEqual(result.capabilities, { progress: true });
  assert.deepEqual(Object.keys(result.log), ['level', 'path']);
  assert.equal(result.log.level, 'standard');
  const logName = `session-\\d+-${server.child.pid}\\.jsonl`;
  assert.match(result.log.path, new RegExp(`^${workspace.path}/tarnwick/logs/${logName}$`));

  assert.deepEqual(await rpcError(server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path })),
    { code: -32000, message: 'The server is already initialized.' });
  // The first initialisation stays in force.
  assert.deepEqual(await rpcError(server.request('workflow/noSuchMethod', {})),
    { code: -32601, message: 'Unknown method: workflow/noSuchMethod' });

  assert.deepEqual(await server.request('shutdown'), {});
  const exit = await server.finish();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');

  const records = readFileSync(result.log.path, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(records[0].event, 'sessionStarted');
  assert.deepEqual(Object.keys(records[0]).slice(0, 4), ['localTime', 'ts', 'event', 'op']);
  assert.equal(records[0].protocolVersion, 41);
  assert.equal(records[0].pid, server.child.pid);
});

const refusals = [
  { name: 'protocolVersion as a float', params: { protocolVersion: 41.5 }, code: -32602, message: 'initialize requires a numeric protocolVersion.' },
  { name: 'protocolVersion as a string', params: { protocolVersion: '41' }, code: -32602, message: 'initialize requires a numeric protocolVersion.' },
  { name: 'protocolVersion negative', params: { protocolVersion: -41 }, code: -32602, message: 'initialize requires a numeric protocolVersion.' },
  { name: 'protocolVersion missing', params: {}, code: -32602, message: 'initialize requires a numeric protocolVersion.' },
  { name: 'params not an object', params: [41], code: -32602, message: 'initialize requires a numeric protocolVersion.' },
  { name: 'protocolVersion 40', params: { protocolVersion: 40 }, code: -32000, message: 'Incompatible protocol version 40; server speaks 41.' },
  { name: 'workspaceRoot missing', params: { protocolVersion: 41 }, code: -32602, message: 'initialize requires a workspaceRoot string.' },
  { name: 'workspaceRoot empty', params: { protocolVersion: 41, workspaceRoot: '' }, code: -32602, message: 'initialize requires a workspaceRoot string.' },
  { name: 'workspaceRoot not a string', params: { protocolVersion: 41, workspaceRoot: 7 }, code: -32602, message: 'initialize requires a workspaceRoot string.' },
  { name: 'workspaceRoot holding NUL', params: { protocolVersion: 41, workspaceRoot: '/tmp/ws\u0000/evil' }, code: -32602, message: 'initialize requires a workspaceRoot string.' },
  { name: 'log level with a capital', params: { protocolVersion: 41, workspaceRoot: '/w', capabilities: { log: 'Detailed' } }, code: -32602, message: 'capabilities.log must be one of off, standard, detailed.' },
  { name: 'log level a number', params: { protocolVersion: 41, workspaceRoot: '/w', capabilities: { log: 1 } }, code: -32602, message: 'capabilities.log must be one of off, standard, detailed.' },
  { name: 'log level null', params: { protocolVersion: 41, workspaceRoot: '/w', capabilities: { log: null } }, code: -32602, message: 'capabilities.log must be one of off, standard, detailed.' },
];

test('initialize refusals leave the server uninitialized and a correct initialize then succeeds', async (t) => {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const server = startClient();
  assert.deepEqual(await rpcError(server.request('workflow/getState')),
    { code: -32000, message: 'The server has not been initialized.' });
  for (const r of refusals) {
    assert.deepEqual(await rpcError(server.request('initialize', r.params)), { code: r.code, message: r.message }, r.name);
    assert.deepEqual(await rpcError(server.request('workflow/getState')),
      { code: -32000, message: 'The server has not been initialized.' }, r.name);
  }
  // A refused initialize opens no log.
  assert.deepEqual(sessionLogs(workspace.path), []);
  const result = await server.request('initialize', {
    protocolVersion: 41, workspaceRoot: workspace.path, capabilities: { progress: 'yes', log: 'off' },
  });
  assert.deepEqual(result.capabilities, { progress: false });
  assert.equal(result.log.level, 'off');
  assert.match(result.log.path, /\/tarnwick\/logs\/session-\d+-\d+\.jsonl$/);
  assert.deepEqual(await server.request('shutdown'), {});
  assert.equal((await server.finish()).code, 0);
  // At level off nothing is written, so no file is made.
  assert.deepEqual(sessionLogs(workspace.path), []);
});

test('end of input after initialize stops in order and still answers everything queued', async (t) => {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const requests = [request(0, 'initialize', { protocolVersion: 41, workspaceRoot: workspace.path })];
  for (let id = 1; id <= 50; id += 1) requests.push(request(id, `workflow/m${id}`));
  const result = await runRaw(Buffer.concat(requests));
  assert.equal(result.frames.length, 51);
  assert.deepEqual(JSON.parse(result.frames[50]),
    { jsonrpc: '2.0', id: 50, error: { code: -32601, message: 'Unknown method: workflow/m50' } });
  assert.equal(result.stderr, '');
  assert.equal(result.code, 0);
  assert.equal(sessionLogs(workspace.path).length, 1);
});

test('a frame error after initialize takes the same stop, without a reply', async (t) => {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const result = await runRaw([
    request(0, 'initialize', { protocolVersion: 41, workspaceRoot: workspace.path }),
    Buffer.from('Content-Length: 99999999999\r\n\r\n'),
  ], { closeInput: false });
  assert.equal(result.frames.length, 1);
  assert.equal(JSON.parse(result.frames[0]).result.serverVersion, '0.1.4');
  assert.equal(result.stderr, 'wrenfold: stopping on frame error: invalid Content-Length value: 99999999999\n');
  assert.equal(result.code, 0);
});

test('a client that closes the server output ends the server in order', async (t) => {
  const workspace = temporaryWorkspace();
  t.after(workspace.remove);
  const server = startClient();
  // Wait until the read end is really closed, so that the first reply already fails.
  const closed = new Promise((resolve) => server.child.stdout.once('close', resolve));
  server.child.stdout.destroy();
  await closed;
  server.child.stdin.write(request(0, 'initialize', { protocolVersion: 41, workspaceRoot: workspace.path }));
  server.child.stdin.write(request(1, 'workflow/getState'));
  server.child.stdin.write(request(2, 'workflow/getState'));
  const exit = await server.finish();
  assert.equal(exit.code, 0);
  assert.match(exit.stderr, /^wrenfold: writer stream closed: .+\n$/);
});

test('a log folder planted as a link: no log and nothing written through it; the path still shows', async (t) => {
  const workspace = temporaryWorkspace();
  const elsewhere = temporaryWorkspace();
  t.after(workspace.remove);
  t.after(elsewhere.remove);
  symlinkSync(elsewhere.path, join(workspace.path, 'tarnwick'));
  const server = startClient();
  const result = await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace.path });
  // The session record was due before the reply, so the log has already given up; the client
  // is still told where it was meant to be.
  const expected = new RegExp(`^${workspace.path}/tarnwick/logs/session-\\d+-\\d+\\.jsonl$`);
  assert.match(result.log.path, expected);
  const settings = await server.request('workflow/setLogLevel', { level: 'detailed' });
  assert.deepEqual(settings, { level: 'detailed', path: result.log.path });
  assert.deepEqual(await server.request('shutdown'), {});
  assert.equal((await server.finish()).code, 0);
  assert.deepEqual(readdirSync(elsewhere.path), []);
});

// A process that has ended, or only waits to be reaped, runs no more.
function alive(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] !== 'Z';
  } catch {
    return false;
  }
}

// The org listing hangs in an `sf` that ignores SIGTERM, with a grandchild in its group that
// ignores it too: the server ends them by SIGKILL after its grace. Until then the cancelled
// operation is still the running one, asked or notified, and a second one is refused; then the
// cancel is told, and operations begin again.
test('a cancel is told once its sf call and that call\'s child have ended; nothing begins before', async (t) => {
  const pidFile = join(folder(t, 'wrenfold-cancel-pid-'), 'listing');
  const sf = fakeSf(t, [
    { args_prefix: ['org', 'list'], times: 1, hang: true, ignore_term: true, pid_file: pidFile,
      grandchild: { seconds: 600, ignore_term: true } },
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA')] }) },
  ]);
  const home = folder(t, 'wrenfold-cancel-home-');
  const server = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8' } });
  t.after(() => server.finish());
  await server.request('initialize', { protocolVersion: 41, workspaceRoot: folder(t, 'wrenfold-cancel-ws-') });

  const { operationId } = await server.request('workflow/loadOrgs');
  assert.equal(typeof operationId, 'number');
  const deadline = Date.now() + 30000;
  while (!existsSync(pidFile) || readFileSync(pidFile, 'utf8').trim().split(' ').length < 3) {
    assert.ok(Date.now() < deadline, 'the org listing never ran');
    await new Promise((resolve) => { setTimeout(resolve, 20); });
  }
  const [pid, , grandchild] = readFileSync(pidFile, 'utf8').trim().split(' ').map(Number);
  t.after(() => { for (const p of [pid, grandchild]) if (alive(p)) process.kill(p, 'SIGKILL'); });
  const mark = server.notifications.length;

  // Sent together, answered one after the other well within the grace before SIGKILL. The
  // listing may still write to the org meanwhile: nothing else begins beside it.
  const [cancelled, { state: running }, second, again] = await Promise.all([
    server.request('workflow/cancel', { operationId }), server.request('workflow/getState'),
    server.request('workflow/loadOrgs'), server.request('workflow/cancel', { operationId })]);
  assert.ok(alive(pid) && alive(grandchild), 'the sf call ended before it could be asked about');
  assert.deepEqual(cancelled, { cancelled: true });
  assert.deepEqual(running.activeOperation, { operationId, kind: 'loadOrgs' });
  assert.equal(running.kind, 'loadingOrgs');
  assert.deepEqual(second, { operationId: null });
  assert.deepEqual(again, { cancelled: true });

  const told = server.notification((n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'error', mark)
    .then(() => [pid, grandchild].filter(alive));
  let asked;
  for (;;) {
    const { state } = await server.request('workflow/getState');
    if (!state.activeOperation) {
      asked = { state, left: [pid, grandchild].filter(alive) };
      break;
    }
    assert.deepEqual(state.activeOperation, { operationId, kind: 'loadOrgs' });
    assert.equal(state.kind, 'loadingOrgs');
    await new Promise((resolve) => { setTimeout(resolve, 10); });
  }
  assert.deepEqual(asked.left, [], 'getState said cancelled while an sf call of the operation ran');
  assert.equal(asked.state.kind, 'error');
  assert.equal(asked.state.message, 'Operation cancelled.');
  assert.deepEqual(await told, [], 'the cancel was notified while an sf call of the operation ran');
  for (const state of server.states(mark)) {
    assert.ok(state.kind === 'error' || state.activeOperation, JSON.stringify(state));
  }

  const later = server.notifications.length;
  const next = await server.request('workflow/loadOrgs');
  assert.equal(next.operationId, operationId + 2);
  const listed = await server.settled((s) => s.kind === 'selecting' || s.kind === 'error', later);
  assert.equal(listed.kind, 'selecting', JSON.stringify(listed));
});
