// What an org gets and what it sends, as the CLI's answers list it: a class the CLI leaves out of
// a deploy that otherwise succeeds is no success, and a component an org sent whose files the CLI
// did not write is named as such, on either side, never as one the org lacks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { selectEndpoints, startClient } from './support/server.mjs';
import { fakeSf, folder, listedOrg, ok, records } from './support/fake_sf.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const sidecar = `<?xml version="1.0" encoding="UTF-8"?>\n<ApexClass xmlns="${NS}">\n    <apiVersion>65.0</apiVersion>\n    <status>Active</status>\n</ApexClass>\n`;
const apexClass = (name, body = `public class ${name} {}\n`) => ({
  [`classes/${name}.cls`]: body, [`classes/${name}.cls-meta.xml`]: sidecar });
const CLASSES = ['Svc', 'Ignored', 'Held', 'Gone'];

function rules(deploy = { leave_out: ['ApexClass:Ignored'] }) {
  return [
    { args: ['org', 'list', '--skip-connection-status', '--json'],
      json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA'), listedOrg('prod', '00D000000000001AAA')] }) },
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['ApexClass'],
      json: ok(CLASSES.map((fullName) => ({ fullName, type: 'ApexClass' }))) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    // The source org sends all four classes; the CLI writes no file of Gone. The target org
    // sends Held, of which the CLI writes nothing either.
    { args_prefix: ['project', 'retrieve', 'start'], args_include: [listedOrg('dev').username],
      retrieve: { ...apexClass('Svc'), ...apexClass('Ignored'), ...apexClass('Held', 'public class Held { Integer n; }\n'),
        ...apexClass('Gone') },
      retrieve_unwritten: ['classes/Gone.cls', 'classes/Gone.cls-meta.xml'] },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve: apexClass('Held'),
      retrieve_unwritten: ['classes/Held.cls', 'classes/Held.cls-meta.xml'] },
    // The deploy succeeds, and its lists name every component of the package but Ignored.
    { args_prefix: ['project', 'deploy', 'start'], deploy_from_source: deploy },
    { args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
      json: records([{ attributes: { type: 'Organization' }, OrganizationType: 'Developer Edition', IsSandbox: false }]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ];
}

test('org to org: a class the CLI left out of a successful deploy fails with the reason, and what an org sent unwritten is named', async (t) => {
  const sf = fakeSf(t, rules());
  const home = folder(t, 'wrenfold-left-out-home-');
  const server = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8' } });
  t.after(() => server.finish());
  await server.request('initialize', { protocolVersion: 41, workspaceRoot: folder(t, 'wrenfold-left-out-ws-') });
  const mark = () => server.notifications.length;
  const { settled } = server;
  await selectEndpoints(server, { kind: 'org', alias: 'dev' }, { kind: 'org', alias: 'prod' });
  let from = mark();
  await server.request('workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: [] });
  await settled((s) => s.kind === 'selecting' && CLASSES.every((name) => s.components.some((c) => c.apiName === name)), from);
  from = mark();
  await server.request('workflow/compare', { currentSelection: CLASSES });
  const review = await settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
  assert.equal(review.kind, 'reviewing', JSON.stringify(review));

  // Gone has no row and is not called missing from the source; Held is not offered as missing in
  // the target, since the target org has it.
  const gone = 'ApexClass Gone was not compared: The source org sent it, but the Salesforce CLI did not write its files.';
  const held = 'ApexClass Held was not compared: The target org sent it, but the Salesforce CLI did not write its files.';
  assert.ok(review.dependencyWarnings.includes(gone), JSON.stringify(review.dependencyWarnings));
  assert.ok(review.dependencyWarnings.includes(held), JSON.stringify(review.dependencyWarnings));
  assert.ok(!review.dependencyWarnings.some((w) => w.includes('not found in the source')), JSON.stringify(review.dependencyWarnings));
  // (A selected class keeps its row for the class access of permission sets, as ever.)
  const metadataRows = review.differences.filter((r) => r.metadataDeploy !== 'PERMISSIONS_ONLY');
  assert.deepEqual(metadataRows.map((r) => [r.name, r.change, r.deployable, r.blockReason ?? null]).sort(), [
    ['Held', 'ADD', false, held], ['Ignored', 'ADD', true, null], ['Svc', 'ADD', true, null]]);

  from = mark();
  await server.request('workflow/deploy', { selected: [{ metadataType: 'ApexClass', name: 'Ignored' },
    { metadataType: 'ApexClass', name: 'Svc' }], flsMode: 'NONE', deployMode: 'BEST_EFFORT' });
  let next = await settled((s) => ['selectingTests', 'results', 'error'].includes(s.kind), from);
  if (next.kind === 'selectingTests') {
    from = mark();
    await server.request('workflow/confirmTests', { sessionId: next.sessionId, tests: [], deployMode: 'BEST_EFFORT' });
    next = await settled((s) => s.kind === 'results' || s.kind === 'error', from);
  }
  assert.equal(next.kind, 'results', JSON.stringify(next));
  assert.deepEqual(next.summary.fieldResults.map((r) => [r.name, r.status, r.message]), [
    ['Ignored', 'FAILED', 'The Salesforce CLI left this component out of the deploy: the org did not get it.'],
    ['Svc', 'SUCCEEDED', 'Component deployed successfully.']]);
});

// A validation the org passed with its tests offers a quick deploy of the validated job. When the
// CLI left a component out, that job lacks it: its row fails, and no quick deploy is offered, as
// for a validation with a failed component, so none can report the missing class deployed.
test('a validation the CLI left a class out of offers no quick deploy; the same validation complete offers one', async (t) => {
  for (const leaveOut of [[], ['ApexClass:Ignored']]) {
    // The target org holds the test class the validation runs.
    const testListing = { args_prefix: ['org', 'list', 'metadata'], args_include: ['ApexClass', listedOrg('prod').username],
      json: ok([...CLASSES, 'SvcTest'].map((fullName) => ({ fullName, type: 'ApexClass' }))) };
    const sf = fakeSf(t, [testListing, ...rules({ leave_out: leaveOut, run_tests: ['SvcTest'] })]);
    const home = folder(t, 'wrenfold-left-out-home-');
    const server = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
      XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8' } });
    t.after(() => server.finish());
    await server.request('initialize', { protocolVersion: 41, workspaceRoot: folder(t, 'wrenfold-left-out-ws-') });
    const mark = () => server.notifications.length;
    const { settled } = server;
    await selectEndpoints(server, { kind: 'org', alias: 'dev' }, { kind: 'org', alias: 'prod' });
    let from = mark();
    await server.request('workflow/selectMetadataType', { metadataType: 'ApexClass', currentSelection: [] });
    await settled((s) => s.kind === 'selecting' && CLASSES.every((name) => s.components.some((c) => c.apiName === name)), from);
    from = mark();
    await server.request('workflow/compare', { currentSelection: CLASSES });
    const review = await settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
    assert.equal(review.kind, 'reviewing', JSON.stringify(review));

    from = mark();
    await server.request('workflow/deploy', { selected: [{ metadataType: 'ApexClass', name: 'Ignored' },
      { metadataType: 'ApexClass', name: 'Svc' }], flsMode: 'NONE', deployMode: 'VALIDATE_ONLY' });
    const tests = await settled((s) => ['selectingTests', 'results', 'error'].includes(s.kind), from);
    assert.equal(tests.kind, 'selectingTests', JSON.stringify(tests));
    assert.deepEqual(tests.candidates.map((c) => c.name), ['SvcTest']);
    from = mark();
    await server.request('workflow/confirmTests', { sessionId: tests.sessionId, tests: ['SvcTest'],
      deployMode: 'VALIDATE_ONLY' });
    const results = await settled((s) => s.kind === 'results' || s.kind === 'error', from);
    assert.equal(results.kind, 'results', JSON.stringify(results));
    const deploy = sf.calls().find((argv) => argv[0] === 'project' && argv[1] === 'deploy');
    assert.ok(deploy.includes('--dry-run') && deploy.includes('RunSpecifiedTests'), JSON.stringify(deploy));
    assert.deepEqual(results.summary.testsSummary, { run: 1, failed: 0 });

    const validated = 'Component would deploy successfully.';
    if (leaveOut.length === 0) {
      assert.deepEqual(results.summary.fieldResults.map((r) => [r.name, r.status, r.message]), [
        ['Ignored', 'SUCCEEDED', validated], ['Svc', 'SUCCEEDED', validated]]);
      assert.equal(results.summary.quickDeployAvailable, true);
      continue;
    }
    assert.deepEqual(results.summary.fieldResults.map((r) => [r.name, r.status, r.message]), [
      ['Ignored', 'FAILED', 'The Salesforce CLI left this component out of the validation: the org did not check it.'],
      ['Svc', 'SUCCEEDED', validated]]);
    assert.equal(results.summary.quickDeployAvailable, false);
    assert.deepEqual(await server.request('workflow/quickDeploy', {}), { operationId: null });
    assert.ok(!sf.calls().some((argv) => argv[0] === 'project' && argv[1] === 'deploy' && argv[2] === 'quick'));
  }
});
