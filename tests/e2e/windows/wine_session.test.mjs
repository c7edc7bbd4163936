// The Windows build (wrenfold.exe) under wine, driven over its standard streams: "initialize" with
// a Windows workspace path, the session log below it, "workflow/getState", "shutdown", and frames
// that pass byte for byte (no CR LF translation on the way in or out).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as rpc from 'vscode-jsonrpc/node.js';
import { parseFrames, request } from '../support/server.mjs';

const binary = process.env.WRENFOLD_WINDOWS_BINARY;
const wine = process.env.WRENFOLD_WINE;

// wine shows the machine's root folder as drive Z:.
const windowsPath = (path) => `Z:${path.replaceAll('/', '\\')}`;

function startWine() {
  const child = spawn(wine, [binary], { stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = [];
  child.stderr.on('data', (chunk) => stderr.push(chunk));
  const exited = new Promise((resolve) => {
    child.on('close', (code) => resolve({ code, stderr: Buffer.concat(stderr).toString('utf8') }));
  });
  return { child, exited };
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
  assert.deepEqual(await connection.sendRequest('shutdown'), {});
  child.stdin.end();
  const exit = await exited;
  connection.dispose();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');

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

test('the remembered endpoints under APPDATA', { skip: 'selecting orgs needs the fake sf (python) or git, which do not run under wine here; covered by the Linux suite' }, () => {});

