// The checks a comparison of two orgs makes before anything is retrieved, and the record-field
// check of the chosen pair, through the real server and the real application with the fake `sf`
// first on PATH: the org list is read again when the comparison starts, so an alias that has
// gone or an org listed twice under two aliases is refused there, and two orgs whose external
// key fields differ are told apart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startClient } from './support/server.mjs';
import { folder, fakeSf } from './support/fake_sf.mjs';


const org = (alias, username, orgId) => ({
  alias, username, orgId, instanceUrl: `https://${alias}.my.salesforce.com`,
  connectedStatus: 'Connected', instanceApiVersion: '65.0',
});
const orgList = (orgs, times) => ({
  args: ['org', 'list', '--skip-connection-status', '--json'], ...(times ? { times } : {}),
  json: { status: 0, result: { nonScratchOrgs: orgs }, warnings: [] },
});
const query = (records) => ({ status: 0, result: { records, totalSize: records.length, done: true }, warnings: [] });
const fieldRow = (object, field, dataType) => ({
  attributes: { type: 'FieldDefinition' }, EntityDefinition: { attributes: { type: 'EntityDefinition' }, QualifiedApiName: object },
  QualifiedApiName: field, DataType: dataType,
});

// The version check, the org lists in order, the key fields of each org and the object catalogue.
function scenario(firstOrgs, laterOrgs, keyFields = { dev: [], prod: [] }) {
  return [
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.70.7', version: '2.70.7' } },
    orgList(firstOrgs, 1),
    orgList(laterOrgs),
    ...Object.entries(keyFields).map(([alias, rows]) => ({
      args_prefix: ['data', 'query'], args_include: ['--target-org', alias],
      args_containing: ['FROM FieldDefinition'], json: query(rows),
    })),
    { args_prefix: ['data', 'query'], json: query([
      { QualifiedApiName: 'Account', Label: 'Account', NamespacePrefix: null, IsCustomizable: true },
    ]) },
  ];
}

async function selectPair(t, rules) {
  const sf = fakeSf(t, rules);
  const home = folder(t, 'wrenfold-checks-home-');
  const server = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8' } });
  t.after(() => server.finish());
  await server.request('initialize', { protocolVersion: 41, workspaceRoot: folder(t, 'wrenfold-checks-ws-') });
  const state = (predicate) => server.notification((n) => n.method === 'workflow/stateChanged'
    && predicate(n.params.state));
  await server.request('workflow/loadOrgs');
  await state((s) => s.kind === 'selecting' && !s.activeOperation);
  await server.request('workflow/selectSource', { endpoint: { kind: 'org', alias: 'dev' } });
  await state((s) => s.kind === 'selecting' && !s.activeOperation && s.components.length > 0);
  await server.request('workflow/selectTarget', { endpoint: { kind: 'org', alias: 'prod' } });
  return { server, sf, state };
}

test('an alias the org list no longer holds ends the comparison before anything is retrieved', async (t) => {
  const { server, sf, state } = await selectPair(t, scenario(
    [org('dev', 'admin@dev.example', '00D000000000002AAA'), org('prod', 'admin@prod.example', '00D000000000001AAA')],
    [org('prod', 'admin@prod.example', '00D000000000001AAA')]));
  const { operationId } = await server.request('workflow/compare', { currentSelection: ['Account'] });
  assert.equal(typeof operationId, 'number');
  // The comparison ends on the error screen with the check's text.
  const refused = await state((s) => s.kind === 'error');
  assert.equal(refused.params.state.message, 'The selected source Salesforce alias is no longer available.');
  // Nothing was retrieved: no call other than the listings.
  assert.ok(sf.calls().every((argv) => argv[0] === 'version' || argv[0] === 'data'
    || (argv[0] === 'org' && argv[1] === 'list')), JSON.stringify(sf.calls()));
});

test('org ids that differ only in letter case are one org', async (t) => {
  const { server, state } = await selectPair(t, scenario(
    [org('dev', 'admin@dev.example', '00D000000000002AAA'), org('prod', 'admin@prod.example', '00D000000000001AAA')],
    // By the time the comparison starts, both aliases name one org.
    [org('dev', 'admin@dev.example', '00D000000000001AAA'), org('prod', 'admin@prod.example', '00d000000000001aaa')]));
  await server.request('workflow/compare', { currentSelection: ['Account'] });
  const refused = await state((s) => s.kind === 'error');
  assert.equal(refused.params.state.message, 'Source and target must be different Salesforce orgs.');
});

test('orgs whose external key fields differ get the "differ" record-field verdict', async (t) => {
  const orgs = [org('dev', 'admin@dev.example', '00D000000000002AAA'), org('prod', 'admin@prod.example', '00D000000000001AAA')];
  const { state, sf } = await selectPair(t, scenario(orgs, orgs, {
    dev: [fieldRow('Product2', 'TarnwickExternalId__c', 'Text(255) (External ID)'), fieldRow('Product2', 'Name', 'Text(255)')],
    prod: [fieldRow('Product2', 'Name', 'Text(255)')],
  }));
  const verdict = await state((s) => s.kind === 'selecting' && s.externalKeys !== null && s.externalKeys !== 'checking');
  assert.equal(verdict.params.state.externalKeys, 'missing');
  const fieldQueries = sf.calls().filter((argv) => argv[0] === 'data' && argv[3].includes('FROM FieldDefinition'));
  assert.ok(fieldQueries.some((argv) => argv.at(-2) === 'dev'));
  assert.ok(fieldQueries.some((argv) => argv.at(-2) === 'prod'));
});
