// The demo: starts the server, runs initialize, loads the orgs of the machine's own `sf` (or shows
// why it cannot) and shuts down, through the JSON-RPC client library, printing every message it
// sends and receives.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as rpc from 'vscode-jsonrpc/node.js';

const binary = process.env.WRENFOLD_BINARY;
if (!binary) {
  console.error('demo: WRENFOLD_BINARY must name the built wrenfold executable');
  process.exit(2);
}

const workspace = mkdtempSync(join(tmpdir(), 'wrenfold-demo-'));
const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const connection = rpc.createMessageConnection(
  new rpc.StreamMessageReader(child.stdout),
  new rpc.StreamMessageWriter(child.stdin),
);
let settled;
const loadEnded = new Promise((resolve) => { settled = resolve; });
connection.onNotification((method, params) => {
  console.log(`<- notification ${method} ${JSON.stringify(params)}`);
  const kind = params?.state?.kind;
  if (method === 'workflow/stateChanged' && !params.state.activeOperation && kind !== 'loadingOrgs') {
    settled(params.state);
  }
});
connection.listen();

async function call(method, params) {
  console.log(`-> ${method} ${JSON.stringify(params ?? null)}`);
  try {
    const result = await connection.sendRequest(method, params);
    console.log(`<- result ${JSON.stringify(result)}`);
    return result;
  } catch (error) {
    console.log(`<- error ${error.code} ${error.message}`);
    return undefined;
  }
}

const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
try {
  await call('workflow/getState');
  const init = await call('initialize', {
    protocolVersion: 41,
    workspaceRoot: workspace,
    capabilities: { progress: true, log: 'standard' },
  });
  await call('initialize', { protocolVersion: 41, workspaceRoot: workspace });
  if (init) {
    await call('workflow/loadOrgs');
    const state = await loadEnded;
    console.log(state.kind === 'selecting'
      ? 'orgs loaded from the Salesforce CLI on PATH'
      : 'the org list could not be loaded (see the failure in the session log below)');
  }
  await call('shutdown');
  child.stdin.end();
  const code = await exited;
  connection.dispose();
  console.log(`server exited with status ${code}`);
  if (init?.log?.path) {
    console.log(`session log ${init.log.path}:`);
    process.stdout.write(readFileSync(init.log.path, 'utf8'));
  }
  if (code !== 0 || !init) process.exitCode = 1;
} finally {
  rmSync(workspace, { recursive: true, force: true });
}
