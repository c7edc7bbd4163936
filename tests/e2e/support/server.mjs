// Starts the built server for end-to-end tests, either behind the JSON-RPC client library that
// IDE extensions use, or as a raw byte pipe for inputs no well-behaved client can produce.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as rpc from 'vscode-jsonrpc/node.js';

export const binary = process.env.WRENFOLD_BINARY;
if (!binary) {
  throw new Error('WRENFOLD_BINARY must name the built wrenfold executable');
}

export function temporaryWorkspace() {
  const path = mkdtempSync(join(tmpdir(), 'wrenfold-e2e-'));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

// The server never sees the machine's own `sf` or the user's data folder: an empty PATH folder
// and a private HOME keep tests away from real orgs and real remembered endpoints.
const sealedHome = mkdtempSync(join(tmpdir(), 'wrenfold-e2e-home-'));
process.on('exit', () => rmSync(sealedHome, { recursive: true, force: true }));
const sealedEnvironment = {
  PATH: join(sealedHome, 'bin'),
  HOME: sealedHome,
  XDG_DATA_HOME: join(sealedHome, 'data'),
  LANG: 'C.UTF-8',
};

function start(program = binary, env = sealedEnvironment) {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'pipe'], env });
  const stderr = [];
  child.stderr.on('data', (chunk) => stderr.push(chunk));
  // The server may stop reading before a test has written everything; that is not a failure.
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => {
    child.on('close', (code, signal) => resolve({ code, signal, stderr: Buffer.concat(stderr).toString('utf8') }));
  });
  return { child, exited };
}

// The server as a raw byte pipe that the test drives itself: {child, exited}.
export function startRaw() {
  return start();
}

// The server behind a JSON-RPC client connection.
export function startClient({ program = binary, env = sealedEnvironment } = {}) {
  const { child, exited } = start(program, env);
  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(child.stdout),
    new rpc.StreamMessageWriter(child.stdin),
  );
  const notifications = [];
  const waiters = [];
  connection.onNotification((method, params) => {
    notifications.push({ method, params });
    for (const waiter of [...waiters]) {
      if (waiter.from < notifications.length && waiter.predicate({ method, params })) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve({ method, params, index: notifications.length - 1 });
      }
    }
  });
  connection.listen();
  const client = {
    connection,
    notifications,
    child,
    request: (method, params) => connection.sendRequest(method, params),
    // The first notification at or after position `from` that satisfies the predicate, whether
    // it has arrived already or arrives later; `index` is its position.
    notification(predicate, from = 0) {
      for (let i = from; i < notifications.length; i += 1) {
        if (predicate(notifications[i])) return Promise.resolve({ ...notifications[i], index: i });
      }
      return new Promise((resolve) => waiters.push({ predicate, resolve, from }));
    },
    // The states of the "workflow/stateChanged" notifications among positions [from, to).
    states: (from = 0, to = notifications.length) => notifications.slice(from, to)
      .filter((n) => n.method === 'workflow/stateChanged').map((n) => n.params.state),
    // Ends the client's side of standard input and waits for the process to end.
    async finish() {
      child.stdin.end();
      const result = await exited;
      connection.dispose();
      return result;
    },
    exited,
    // The state of the first "workflow/stateChanged" at or after position `from` that no
    // operation is running in and that satisfies the predicate.
    settled: async (predicate, from = 0) => (await client.notification((n) => n.method === 'workflow/stateChanged'
      && !n.params.state.activeOperation && predicate(n.params.state), from)).params.state,
  };
  return client;
}

// Loads the orgs and selects the source and target endpoints, each step settled.
export async function selectEndpoints(client, source, target) {
  for (const [method, params] of [['workflow/loadOrgs', undefined],
    ['workflow/selectSource', { endpoint: source }], ['workflow/selectTarget', { endpoint: target }]]) {
    const from = client.notifications.length;
    await client.request(method, params);
    await client.settled((s) => s.kind === 'selecting', from);
  }
}

// One frame around a body given as text or bytes.
export function frame(body) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`), bytes]);
}

export function request(id, method, params) {
  const message = { jsonrpc: '2.0', id, method };
  if (params !== undefined) message.params = params;
  return frame(JSON.stringify(message));
}

// Splits standard output into frame bodies, checking that every frame is well formed.
export function parseFrames(bytes) {
  const bodies = [];
  let rest = bytes;
  while (rest.length > 0) {
    const headerEnd = rest.indexOf('\r\n\r\n');
    if (headerEnd < 0) throw new Error(`unterminated frame header in ${rest.toString('utf8')}`);
    const header = rest.subarray(0, headerEnd).toString('ascii');
    const match = /^Content-Length: (\d+)$/.exec(header);
    if (!match) throw new Error(`unexpected frame header ${JSON.stringify(header)}`);
    const length = Number(match[1]);
    const body = rest.subarray(headerEnd + 4, headerEnd + 4 + length);
    if (body.length !== length) throw new Error('truncated frame body');
    bodies.push(body.toString('utf8'));
    rest = rest.subarray(headerEnd + 4 + length);
  }
  return bodies;
}

// Writes the given bytes (then closes standard input unless told not to) and collects
// everything the process writes until it ends.
export async function runRaw(input, { closeInput = true } = {}) {
  const { child, exited } = start();
  const stdout = [];
  child.stdout.on('data', (chunk) => stdout.push(chunk));
  const chunks = Array.isArray(input) ? input : [input];
  for (const chunk of chunks) child.stdin.write(chunk);
  if (closeInput) child.stdin.end();
  const result = await exited;
  const out = Buffer.concat(stdout);
  return { ...result, stdout: out, frames: parseFrames(out) };
}

// A private HOME (with its XDG data folder) and PATH folder for one or more server processes; two
// processes given the same home share the remembered endpoints.
export function privateHome(pathFolders = []) {
  const home = mkdtempSync(join(tmpdir(), 'wrenfold-e2e-home-'));
  const env = {
    PATH: [...pathFolders, join(home, 'bin')].join(':'),
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    LANG: 'C.UTF-8',
  };
  return {
    home,
    env,
    dataFolder: join(home, 'data', 'tarnwick'),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

export const scriptedBinary = process.env.WRENFOLD_SCRIPTED_BINARY;

// A script for the scripted server in a private folder, with its call log beside it.
export function scriptFile(script) {
  const dir = mkdtempSync(join(tmpdir(), 'wrenfold-e2e-script-'));
  const path = join(dir, 'script.json');
  const write = (value) => {
    writeFileSync(`${path}.new`, JSON.stringify(value));
    renameSync(`${path}.new`, path);
  };
  write(script);
  return {
    dir,
    path,
    write,
    // The calls so far, each {op, thread, args}; a line still being written is not one yet.
    calls() {
      try {
        return readFileSync(`${path}.calls.jsonl`, 'utf8').split('\n').slice(0, -1)
          .map((line) => JSON.parse(line));
      } catch {
        return [];
      }
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// The scripted server: the real server whose application service answers from the script.
export function startScripted(script, { env = sealedEnvironment } = {}) {
  if (!scriptedBinary) {
    throw new Error('WRENFOLD_SCRIPTED_BINARY must name the built wrenfold_scripted executable');
  }
  return startClient({ program: scriptedBinary, env: { ...env, WRENFOLD_SCRIPT: script.path } });
}
