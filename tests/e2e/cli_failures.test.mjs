// The real server over the fake `sf` when the CLI fails: session tokens the CLI prints in its JSON
// message, on standard error or as plain text never reach a frame or the session log, and the
// real CLI's failure shapes (an unknown org, an unreachable org, an expired session, a Node too
// old to run it, a command it does not have) end on the error screen with the right message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { privateHome, startClient } from './support/server.mjs';
import { folder, fakeSf } from './support/fake_sf.mjs';


// The server with the fake first on PATH, a private HOME, and every byte it writes kept.
async function startServer(t, sfDir, capabilities = {}) {
  const home = privateHome([sfDir, '/usr/bin', '/bin']);
  t.after(home.remove);
  const workspace = folder(t, 'wrenfold-clifail-ws-');
  const server = startClient({ env: home.env });
  t.after(() => { if (server.child.exitCode === null && server.child.signalCode === null) server.child.kill('SIGKILL'); });
  const written = [];
  server.child.stdout.on('data', (chunk) => written.push(chunk));
  const init = await server.request('initialize', {
    protocolVersion: 41, workspaceRoot: workspace, capabilities: { progress: true, ...capabilities },
  });
  return { server, init, written: () => Buffer.concat(written).toString('utf8') };
}

const versionRule = { args: ['version', '--json'], json: { architecture: 'linux-x64', cliVersion: '@salesforce/cli/2.150.6', nodeVersion: 'node-v22.23.5' } };
const orgListArgs = ['org', 'list', '--skip-connection-status', '--json'];

// Starts an operation and resolves with the error screen it ends on. The screen it starts from
// may be republished while the operation begins, so only an error screen after the operation's
// own loading screen counts.
async function failedOperation(server, method, params) {
  const from = server.notifications.length;
  const { operationId } = await server.request(method, params);
  assert.equal(typeof operationId, 'number');
  const loading = await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind !== 'error' && n.params.state.activeOperation?.operationId === operationId, from);
  const ended = await server.notification((n) => n.method === 'workflow/stateChanged'
    && n.params.state.kind === 'error' && !n.params.state.activeOperation, loading.index + 1);
  return ended.params.state;
}

test('session tokens printed by a failing CLI reach no frame and no session log', async (t) => {
  const forms = {
    'bare session id': '00D5g000004abcdEAA!AQ4AQFsecret.value_1',
    'bearer token': 'Bearer tokBearer1234',
    'frontdoor sid': 'https://x.my.salesforce.com/secur/frontdoor.jsp?sid=tokSid1234&retURL=%2F',
    'cookie sid': 'Cookie: sid=tokCookie1234',
    'session header': 'x-sfdc-session: tokHeader1234',
  };
  const tokens = ['AQ4AQFsecret.value_1', 'tokBearer1234', 'tokSid1234', 'tokCookie1234', 'tokHeader1234'];
  const placements = {
    // The CLI's own failure answer quotes it in its message.
    message: (form) => ({ exit: 1, json: { name: 'AuthError', message: `Request failed: ${form}`, exitCode: 1, context: 'OrgList', stack: `AuthError: ${form}`, cause: 'undefined', warnings: [], code: 'AuthError', status: 1, commandName: 'OrgList' } }),
    // A failure answer without a message: the details come from standard error.
    stderr: (form) => ({ exit: 1, json: { status: 1, result: {}, warnings: [] }, stderr: `request failed\n${form}\n` }),
    // Plain text where JSON belongs, on both streams.
    'plain text': (form) => ({ exit: 1, stdout: `Error: ${form}\n`, stderr: `Error: ${form}\n` }),
    // Nothing on standard output: the failure quotes standard error's first line.
    'no output': (form) => ({ exit: 1, stdout: '', stderr: `\n${form} was refused\n` }),
  };
  const cases = [];
  for (const [formName, form] of Object.entries(forms)) {
    for (const [placementName, placement] of Object.entries(placements)) {
      cases.push({ name: `${formName} in ${placementName}`, placement: placementName, rule: { args: orgListArgs, times: 1, ...placement(form) } });
    }
  }
  const sfDir = fakeSf(t, [versionRule, ...cases.map((c) => c.rule)]).dir;
  // The detailed level writes every argument as well.
  const { server, init, written } = await startServer(t, sfDir, { log: 'detailed' });

  for (const c of cases) {
    const screen = await failedOperation(server, 'workflow/loadOrgs');
    assert.equal(screen.message, 'Salesforce operation failed.', c.name);
    // The failure text is there, with the token hidden, wherever the CLI's words are quoted.
    if (c.placement !== 'plain text') assert.match(screen.details, /\[REDACTED\]/, `${c.name}: ${screen.details}`);
  }
  assert.deepEqual(await server.request('shutdown'), {});
  const exit = await server.finish();
  assert.equal(exit.code, 0);

  const frames = written();
  const log = readFileSync(init.log.path, 'utf8');
  assert.equal(log.split('\n').filter((line) => line.includes('"event":"failure"')).length, cases.length);
  for (const token of tokens) {
    assert.ok(!frames.includes(token), `a frame holds ${token}`);
    assert.ok(!log.includes(token), `the session log holds ${token}`);
  }
});

// Lists the orgs (one, "dev"), picks the Flow type, then the source "dev", whose listing fails
// as the rule says; resolves with the error screen and the fake's calls.
async function failingListing(t, failure) {
  const sfDir = fakeSf(t, [
    versionRule,
    { args: orgListArgs, json: { status: 0, result: { nonScratchOrgs: [{ alias: 'dev', username: 'admin@dev.example', orgId: '00D000000000002AAA', instanceUrl: 'https://dev.my.salesforce.com', instanceApiVersion: '65.0' }] }, warnings: [] } },
    { args: ['org', 'list', 'metadata', '--metadata-type', 'Flow', '--target-org', 'dev', '--json'], ...failure },
  ]).dir;
  const { server, init } = await startServer(t, sfDir);
  await server.request('workflow/loadOrgs');
  await server.notification((n) => n.method === 'workflow/stateChanged' && n.params.state.kind === 'selecting');
  await server.request('workflow/selectMetadataType', { metadataType: 'Flow', currentSelection: [] });
  const screen = await failedOperation(server, 'workflow/selectSource', { endpoint: { kind: 'org', alias: 'dev' } });
  assert.deepEqual(await server.request('shutdown'), {});
  assert.equal((await server.finish()).code, 0);
  return { screen, log: readFileSync(init.log.path, 'utf8') };
}

const signInAgain = 'Use the + button next to the Source or Target dropdown to sign in again, then retry.';

test('the real CLI failure shapes end on the error screen with their own message', async (t) => {
  const cases = [
    {
      name: 'an alias the CLI does not know (exit 2, "Parsing --target-org")',
      failure: { sf_error: 'org_not_found' },
      message: `No local authorization was found for the org 'dev'. ${signInAgain}`,
      details: 'NamedOrgNotFoundError: Parsing --target-org \n\tNo authorization information found for dev.\nSee more help with --help',
    },
    {
      name: 'an org that cannot be reached (exit 10, "fetch failed")',
      failure: { sf_error: 'fetch_failed' },
      message: 'Salesforce operation failed.',
      details: 'TypeError: fetch failed',
    },
    {
      name: 'an expired session (exit 1, INVALID_SESSION_ID)',
      failure: { sf_error: 'expired_session' },
      message: `The Salesforce session for the org 'dev' could not be refreshed: its stored authorization may no longer be valid. ${signInAgain}`,
      details: 'INVALID_SESSION_ID: Session expired or invalid',
    },
    {
      name: 'a Node too old for the CLI (exit 1, no JSON)',
      failure: { sf_error: 'node_crash' },
      message: 'Salesforce operation failed.',
      details: 'Salesforce CLI returned no JSON (exit code 1, timed out: false). CLI standard error: /usr/lib/sf/node_modules/undici/lib/interceptor/decompress.js:78',
    },
    {
      // Its warning is all the CLI says, and the cause.
      name: 'a command the CLI does not have (exit 127, "is not a sf command")',
      failure: { sf_error: 'unknown_command' },
      message: 'Salesforce operation failed.',
      details: 'Salesforce CLI returned no JSON (exit code 127, timed out: false). CLI standard error: '
        + '\u203a   Warning: org list metadata is not a sf command.',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t2) => {
      const { screen, log } = await failingListing(t2, c.failure);
      assert.equal(screen.message, c.message);
      assert.ok(screen.details.includes(c.details), screen.details);
      assert.ok(log.includes('"event":"failure"'));
    });
  }
});
