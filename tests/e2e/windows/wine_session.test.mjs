// The Windows build (wrenfold.exe) under wine, driven over its standard streams: "initialize" with
// a Windows workspace path, the session log below it, "workflow/getState", "shutdown", frames
// that pass byte for byte (no CR LF translation on the way in or out), and the org list loaded
// through a batch-file `sf` found on the Windows PATH, with the chosen target remembered under
// APPDATA.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import * as rpc from 'vscode-jsonrpc/node.js';
import { parseFrames, request } from '../support/server.mjs';

const binary = process.env.WRENFOLD_WINDOWS_BINARY;
const wine = process.env.WRENFOLD_WINE;

// wine shows the machine's root folder as drive Z:.
const windowsPath = (path) => `Z:${path.replaceAll('/', '\\')}`;

function startWine(env = process.env) {
  const child = spawn(wine, [binary], { stdio: ['pipe', 'pipe', 'pipe'], env });
  const stderr = [];
  child.stderr.on('data', (chunk) => stderr.push(chunk));
  const exited = new Promise((resolve) => {
    child.on('close', (code) => resolve({ code, stderr: Buffer.concat(stderr).toString('utf8') }));
  });
  return { child, exited };
}

// "shutdown", then the end of input: the server exits with code 0 and writes nothing to stderr.
async function shutDownCleanly(connection, child, exited) {
  assert.deepEqual(await connection.sendRequest('shutdown'), {});
  child.stdin.end();
  const exit = await exited;
  connection.dispose();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');
}

test('initialize with a Windows path, the session log, getState, shutdown and exit 0', async (t) => {
  const workspace = mkdtempSync(join(tmpdir(), 'wrenfold-wine-'));
  t.after(() => rmSync(workspace, { recursive: true, force: true }));
  const { child, exited } = startWine();
  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  connection.listen();

  const result = await connection.sendRequest('initialize', {
    protocolVersion: 41, workspaceRoot: windowsPath(workspace), capabilities: { progress: true },
  });
  const logs = `${windowsPath(workspace)}\\tarnwick\\logs\\`;
  assert.ok(result.log.path.startsWith(logs), result.log.path);
  assert.match(result.log.path.slice(logs.length), /^session-\d+-\d+\.jsonl$/);
  assert.deepEqual(await connection.sendRequest('workflow/getState', {}),
    { state: { kind: 'loadingOrgs' } });
  await shutDownCleanly(connection, child, exited);

  const folder = join(workspace, 'tarnwick', 'logs');
  const [name] = readdirSync(folder);
  const text = readFileSync(join(folder, name), 'utf8');
  assert.ok(!text.includes('\r'), 'the session log holds LF line ends only');
  assert.equal(JSON.parse(text.split('\n')[0]).event, 'sessionStarted');
});

test('a frame with CR LF inside a JSON string comes back byte for byte', async () => {
  const { child, exited } = startWine();
  const id = 'line\r\nbreak\n\r';
  child.stdin.end(request(id, 'workflow/noSuchMethod', { text: 'a\r\nb' }));
  const out = [];
  child.stdout.on('data', (chunk) => out.push(chunk));
  const exit = await exited;
  assert.equal(exit.code, 0);
  const bodies = parseFrames(Buffer.concat(out));
  assert.equal(bodies.length, 1);
  const reply = JSON.parse(bodies[0]);
  assert.equal(reply.id, id);
  assert.equal(reply.error.code, -32000); // not initialized: the frame was read whole
});

// A stand-in `sf` as Windows users have it, a batch file, answering the version check and the org
// list as the real CLI does, and noting each call's arguments. cmd.exe reads it: no character of
// the answers may be special to it.
function batchSf(folder, orgs) {
  const calls = join(folder, 'calls.txt');
  const lines = [
    '@echo off',
    `>>"${windowsPath(calls)}" echo %*`,
    'if "%~1"=="version" goto version',
    'if "%~1 %~2"=="org list" goto orgs',
    'echo {"status":1,"name":"UnexpectedCall","message":"not scripted","warnings":[]}',
    'exit /b 1',
    ':version',
    'echo {"cliVersion":"@salesforce/cli/2.70.7","version":"2.70.7"}',
    'exit /b 0',
    ':orgs',
    `echo ${JSON.stringify({ status: 0, result: { nonScratchOrgs: orgs, sandboxes: [] }, warnings: [] })}`,
    'exit /b 0',
  ];
  writeFileSync(join(folder, 'sf.cmd'), `${lines.join('\r\n')}\r\n`);
  return () => readFileSync(calls, 'utf8').trim().split(/\r?\n/);
}

// wine gives its processes the APPDATA of its own user profile, whatever the environment says.
const wineAppData = process.env.WINEPREFIX
  && join(process.env.WINEPREFIX, 'drive_c', 'users', userInfo().username, 'AppData', 'Roaming');

test('the org list comes through a batch-file sf and the chosen target is remembered under APPDATA',
  { skip: !wineAppData && 'WINEPREFIX names no wine prefix of the build' }, async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'wrenfold-wine-'));
  const dataFolder = join(wineAppData, 'tarnwick');
  rmSync(dataFolder, { recursive: true, force: true });
  t.after(() => {
    rmSync(root, { recursive: true, force: true });
    rmSync(dataFolder, { recursive: true, force: true });
  });
  const [workspace, bin] = ['workspace', 'bin'].map((name) => join(root, name));
  for (const folder of [workspace, bin]) mkdirSync(folder);
  const org = (alias, orgId) => ({
    alias, username: `admin@${alias}.example`, orgId, instanceUrl: `https://${alias}.my.salesforce.com`,
    connectedStatus: 'Connected', instanceApiVersion: '65.0',
  });
  const calls = batchSf(bin, [org('prod', '00D000000000001AAA'), org('dev', '00D000000000002AAA')]);
  // wine puts WINEPATH before the Windows PATH it keeps in its own registry.
  const { child, exited } = startWine({ ...process.env, WINEPATH: windowsPath(bin) });
  t.after(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); });
  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  const states = [];
  const waiters = [];
  connection.onNotification('workflow/stateChanged', ({ state }) => {
    states.push(state);
    for (const waiter of waiters.filter((w) => w.predicate(state))) {
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(state);
    }
  });
  const stateWhere = (predicate) => states.find(predicate)
    ?? new Promise((resolve) => waiters.push({ predicate, resolve }));
  connection.listen();

  await connection.sendRequest('initialize', {
    protocolVersion: 41, workspaceRoot: windowsPath(workspace), capabilities: { progress: true },
  });
  assert.deepEqual(await connection.sendRequest('workflow/loadOrgs'), { operationId: 1 });
  const loaded = await stateWhere((s) => s.kind === 'selecting' || s.kind === 'error');
  assert.equal(loaded.kind, 'selecting', JSON.stringify(loaded));
  assert.deepEqual(loaded.orgs.map((o) => [o.alias, o.username]),
    [['dev', 'admin@dev.example'], ['prod', 'admin@prod.example']]);
  assert.deepEqual(calls(), ['"version" "--json"', '"org" "list" "--skip-connection-status" "--json"']);

  assert.deepEqual(await connection.sendRequest('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } }),
    { operationId: null });
  const chosen = await stateWhere((s) => s.kind === 'selecting' && s.target !== null);
  assert.equal(chosen.target.alias, 'prod');
  await shutDownCleanly(connection, child, exited);

  // Both calls logged with the exit code the batch file gave through cmd.exe.
  const logs = join(workspace, 'tarnwick', 'logs');
  const records = readdirSync(logs).flatMap((name) => readFileSync(join(logs, name), 'utf8').trim().split('\n'))
    .map((line) => JSON.parse(line)).filter((r) => r.event === 'cli');
  assert.deepEqual(records.map((r) => [r.exitCode, r.outcome]), [[0, 'ok'], [0, 'ok']]);

  // Written whole: no temporary file is left beside it.
  assert.equal(readFileSync(join(dataFolder, 'last-endpoints.json'), 'utf8'),
    '{"v":1,"source":null,"target":{"kind":"org","alias":"prod"}}\n');
  assert.deepEqual(readdirSync(dataFolder), ['last-endpoints.json']);
});
