// The real application behind the real server, with the fake `sf` first on PATH: the org list
// loads through the version check and `sf org list` with its progress stages, a machine without
// `sf` ends on the error screen with the failure in the session log, and a chosen pair of orgs
// is listed and remembered for the next process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as rpc from 'vscode-jsonrpc/node.js';
import { binary } from './support/server.mjs';
import { folder, fakeSf } from './support/fake_sf.mjs';


function startServer(env, t) {
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'pipe'], env });
  // A failed step must not leave the server waiting for input until the test run times out.
  t?.after(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); });
  const stderr = [];
  child.stderr.on('data', (chunk) => stderr.push(chunk));
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => child.on('close', (code) => resolve({ code, stderr: Buffer.concat(stderr).toString('utf8') })));
  const connection = rpc.createMessageConnection(new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  const notifications = [];
  const waiters = [];
  connection.onNotification((method, params) => {
    notifications.push({ method, params });
    for (const waiter of [...waiters]) {
      if (waiter.predicate({ method, params })) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve({ method, params });
      }
    }
  });
  connection.listen();
  return {
    notifications,
    request: (method, params) => connection.sendRequest(method, params),
    // Resolves with the first notification, past or future, that satisfies the predicate.
    notification(predicate) {
      const found = notifications.find(predicate);
      if (found) return Promise.resolve(found);
      return new Promise((resolve) => waiters.push({ predicate, resolve }));
    },
    async stop() {
      assert.deepEqual(await connection.sendRequest('shutdown'), {});
      child.stdin.end();
      const exit = await exited;
      connection.dispose();
      return exit;
    },
  };
}

function environment(t, path) {
  const home = folder(t, 'wrenfold-app-home-');
  return { PATH: path, HOME: home, XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8' };
}

const org = (alias, username, orgId) => ({
  alias, username, orgId, instanceUrl: `https://${alias}.my.salesforce.com`,
  connectedStatus: 'Connected', instanceApiVersion: '65.0',
});

test('loadOrgs runs the version check and the org list, reporting both stages, and ends on the selection screen', async (t) => {
  const sf = fakeSf(t, [
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.70.7', version: '2.70.7' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: { status: 0, result: {
        nonScratchOrgs: [org('prod', 'admin@prod.example', '00D000000000001AAA'),
          org('Beta', 'admin@beta.example', '00D000000000003AAA')],
        sandboxes: [org('dev', 'admin@dev.example', '00D000000000002AAA'),
          // The same org listed in a second group is shown once.
          org('prod', 'admin@prod.example', '00D000000000001AAA')],
      }, warnings: [] } },
  ]);
  const workspace = folder(t, 'wrenfold-app-ws-');
  const server = startServer(environment(t, `${sf.dir}:/usr/bin:/bin`), t);
  await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true } });

  const { operationId } = await server.request('workflow/loadOrgs');
  const selecting = await server.notification((n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'selecting');
  // Merged by alias and sorted without regard to case.
  assert.deepEqual(selecting.params.state.orgs.map((o) => [o.alias, o.username]),
    [['Beta', 'admin@beta.example'], ['dev', 'admin@dev.example'], ['prod', 'admin@prod.example']]);
  const stages = server.notifications.filter((n) => n.method === 'workflow/progress').map((n) => n.params);
  assert.deepEqual(stages.map((p) => p.stage), ['checkingCli', 'listingOrgs']);
  for (const p of stages) assert.equal(p.operationId, operationId);
  assert.deepEqual(sf.calls(), [['version', '--json'], ['org', 'list', '--skip-connection-status', '--json']]);
  assert.equal((await server.request('workflow/getState')).state.kind, 'selecting');

  const exit = await server.stop();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');
});

test('without sf on PATH the org list ends on the error screen and the log holds the prerequisite failure', async (t) => {
  const empty = folder(t, 'wrenfold-app-nosf-');
  const workspace = folder(t, 'wrenfold-app-ws-');
  const server = startServer(environment(t, empty), t);
  const init = await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true } });

  await server.request('workflow/loadOrgs');
  const ended = await server.notification((n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'error');
  assert.equal(ended.params.state.message,
    'Salesforce CLI is unavailable or incompatible. Install or update Salesforce CLI, make sure sf is on the IDE PATH, then retry.');
  assert.equal(ended.params.state.details,
    'Salesforce CLI could not be started or did not return a valid version response.');
  const stages = server.notifications.filter((n) => n.method === 'workflow/progress').map((n) => n.params.stage);
  assert.deepEqual(stages, ['checkingCli']);

  const exit = await server.stop();
  assert.equal(exit.code, 0);
  const records = readFileSync(init.log.path, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  const failures = records.filter((r) => r.event === 'failure').map((r) => r.message);
  assert.deepEqual(failures, ['Salesforce CLI could not be started or did not return a valid version response.']);
});

test('a failing org list reaches the screen and the log with its secrets masked', async (t) => {
  const secret = '00D5g000004abcd!AQ4AQFsecretvalue';
  const sf = fakeSf(t, [
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.70.7' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'], exit: 1,
      json: { status: 1, name: 'AuthError', code: 'AuthError',
        message: `Refresh failed: {"accessToken":"${secret}","instanceUrl":"https://x.my.salesforce.com"}`,
        context: 'OrgList', warnings: [] } },
  ]);
  const workspace = folder(t, 'wrenfold-app-ws-');
  const server = startServer(environment(t, `${sf.dir}:/usr/bin:/bin`), t);
  const init = await server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true } });
  await server.request('workflow/loadOrgs');
  const ended = await server.notification((n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'error');
  const exit = await server.stop();
  assert.equal(exit.code, 0);
  assert.ok(ended.params.state.details.length > 0);
  assert.ok(!JSON.stringify(ended.params.state).includes(secret), JSON.stringify(ended.params.state));
  const log = readFileSync(init.log.path, 'utf8');
  assert.ok(log.includes('"event":"failure"'));
  assert.ok(!log.includes(secret));
});


test('the chosen source lists its components through sf, and the chosen pair is restored by the next process', async (t) => {
  const sf = fakeSf(t, [
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.70.7', version: '2.70.7' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: { status: 0, result: {
        nonScratchOrgs: [org('prod', 'admin@prod.example', '00D000000000001AAA')],
        sandboxes: [org('dev', 'admin@dev.example', '00D000000000002AAA'), org('Beta', 'admin@beta.example', '00D000000000003AAA')],
      }, warnings: [] } },
    { args: ['org', 'list', 'metadata', '--metadata-type', 'Flow', '--target-org', 'dev', '--json'],
      json: { status: 0, result: [
        { fullName: 'Invoice_Approval', namespacePrefix: null, manageableState: 'unmanaged' },
        // Managed components are not offered.
        { fullName: 'pkg__Renewal', namespacePrefix: 'pkg', manageableState: 'installed' },
      ], warnings: [] } },
    { args_prefix: ['data', 'query'],
      json: { status: 0, result: { records: [
        { QualifiedApiName: 'Account', Label: 'Account', NamespacePrefix: null, IsCustomizable: true },
        { QualifiedApiName: 'Invoice__c', Label: 'Invoice', NamespacePrefix: null, IsCustomizable: true },
      ], totalSize: 2, done: true }, warnings: [] } },
  ]);
  const workspace = folder(t, 'wrenfold-app-ws-');
  // Both processes share one HOME, as two sessions of one user do.
  const env = environment(t, `${sf.dir}:/usr/bin:/bin`);
  const dataFolder = join(env.XDG_DATA_HOME, 'tarnwick');
  const remembered = join(dataFolder, 'last-endpoints.json');
  const orgs = [['Beta', 'admin@beta.example', '00D000000000003AAA'], ['dev', 'admin@dev.example', '00D000000000002AAA'],
    ['prod', 'admin@prod.example', '00D000000000001AAA']].map(([alias, username, orgId]) => ({ alias, username, orgId }));
  const endpointOf = (alias) => ({ ...orgs.find((o) => o.alias === alias), kind: 'org' });
  const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);
  const initialize = (server) => server.request('initialize', { protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true } });

  const first = startServer(env, t);
  await initialize(first);
  assert.deepEqual(await first.request('workflow/loadOrgs'), { operationId: 1 });
  const loaded = await first.notification(stateWhere((s) => s.kind === 'selecting'));
  assert.deepEqual(loaded.params.state.orgs, orgs);
  assert.deepEqual([loaded.params.state.source, loaded.params.state.target], [null, null]);
  assert.deepEqual(first.notifications.filter((n) => n.method === 'workflow/progress').map((n) => [n.params.operationId, n.params.stage]),
    [[1, 'checkingCli'], [1, 'listingOrgs']]);

  // The type first, then the source: its listing for that type comes through sf.
  assert.deepEqual(await first.request('workflow/selectMetadataType', { metadataType: 'Flow', currentSelection: [] }), { operationId: null });
  assert.deepEqual(await first.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'dev' } }), { operationId: 2 });
  const listed = await first.notification(stateWhere((s) => s.kind === 'selecting' && s.components.length > 0));
  assert.equal(listed.params.state.currentType, 'Flow');
  assert.deepEqual(listed.params.state.source, endpointOf('dev'));
  assert.equal(listed.params.state.target, null);
  assert.deepEqual(listed.params.state.components, [{ apiName: 'Invoice_Approval', label: 'Invoice_Approval' }]);
  assert.ok(first.notifications.some((n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'loadingComponents'
    && n.params.state.activeOperation?.operationId === 2));
  const listing = first.notifications.filter((n) => n.method === 'workflow/progress' && n.params.operationId === 2);
  assert.deepEqual(listing.map((n) => n.params), [{ operationId: 2, stage: 'listingMetadata', detail: 'Flow', message: 'Loading Flow…' }]);
  assert.equal(readFileSync(remembered, 'utf8'), '{"v":1,"source":{"kind":"org","alias":"dev"},"target":null}\n');

  assert.deepEqual(await first.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } }), { operationId: null });
  const chosen = await first.notification(stateWhere((s) => s.kind === 'selecting' && s.target !== null));
  assert.deepEqual(chosen.params.state.target, endpointOf('prod'));
  // The record-field check of the new pair may query field definitions beside these calls.
  const isFieldQuery = (argv) => argv[0] === 'data' && argv.some((a) => a.includes('FROM FieldDefinition'));
  assert.deepEqual(sf.calls().filter((argv) => !isFieldQuery(argv)), [['version', '--json'],
    ['org', 'list', '--skip-connection-status', '--json'],
    ['org', 'list', 'metadata', '--metadata-type', 'Flow', '--target-org', 'dev', '--json']]);
  let exit = await first.stop();
  assert.equal(exit.code, 0);
  assert.equal(exit.stderr, '');

  // Written whole into the owner-only data folder: no temporary file is left beside it.
  const saved = '{"v":1,"source":{"kind":"org","alias":"dev"},"target":{"kind":"org","alias":"prod"}}\n';
  assert.equal(readFileSync(remembered, 'utf8'), saved);
  assert.deepEqual(readdirSync(dataFolder), ['last-endpoints.json']);
  assert.equal(statSync(dataFolder).mode & 0o777, 0o700);

  // A second process restores the pair once its org list is loaded, and lists the source.
  const second = startServer(env, t);
  await initialize(second);
  assert.deepEqual(await second.request('workflow/loadOrgs'), { operationId: 1 });
  const restored = await second.notification(stateWhere((s) => s.kind === 'selecting' && s.source !== null && s.components.length > 0));
  assert.deepEqual(restored.params.state.source, endpointOf('dev'));
  assert.deepEqual(restored.params.state.target, endpointOf('prod'));
  assert.equal(restored.params.state.currentType, 'CustomField');
  assert.deepEqual(restored.params.state.components, [{ apiName: 'Account', label: 'Account' }, { apiName: 'Invoice__c', label: 'Invoice' }]);
  const queries = sf.calls().slice(3).filter((argv) => argv[0] === 'data' && !isFieldQuery(argv));
  assert.equal(queries.length, 1);
  assert.deepEqual(queries[0].slice(-3), ['--target-org', 'dev', '--json']);
  exit = await second.stop();
  assert.equal(exit.code, 0);
  // What was restored is not written back.
  assert.equal(readFileSync(remembered, 'utf8'), saved);

  // A damaged file remembers nothing: the selection screen stays without sides.
  writeFileSync(remembered, '{"v":1,"source":{"kind":"org","alias":"dev"},');
  const third = startServer(env, t);
  await initialize(third);
  assert.deepEqual(await third.request('workflow/loadOrgs'), { operationId: 1 });
  await third.notification(stateWhere((s) => s.kind === 'selecting'));
  // A refused compare publishes from the main thread, so its screen reaches the client after the
  // restoring step queued behind the org list; a restored pair would make the refusal another one.
  assert.deepEqual(await third.request('workflow/compare', { currentSelection: [] }), { operationId: null });
  const refused = await third.notification(stateWhere((s) => typeof s.errorMessage === 'string'));
  assert.equal(refused.params.state.errorMessage, 'Select a source org or git repository.');
  assert.deepEqual([refused.params.state.source, refused.params.state.target], [null, null]);
  exit = await third.stop();
  assert.equal(exit.code, 0);
});
