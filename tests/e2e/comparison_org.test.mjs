// Comparisons with an org side through the real server and the fake `sf`, whose retrieves answer
// each manifest member from a folder of source files per org: org to org with dependency
// expansion and its call log, the calls that grow with the selection and those that do not, org
// to git and git to org, the production guard, a cancel in a hanging retrieve, a later retrieve
// that takes away what an earlier one wrote, and the request refusals of every side pair.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startClient } from './support/server.mjs';
import { folder, fakeSf } from './support/fake_sf.mjs';


function writeTree(root, files) {
  for (const [relative, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, relative)), { recursive: true });
    writeFileSync(join(root, relative), text);
  }
  return root;
}

// ---- Source files of the two orgs ----

const xml = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n${body}\n`;
const apexMeta = (version = '65.0') => xml('<ApexClass xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + `    <apiVersion>${version}</apiVersion>\n    <status>Active</status>\n</ApexClass>`);
const apexClass = (name, body) => ({
  [`classes/${name}.cls`]: body ?? `public class ${name} {\n}\n`,
  [`classes/${name}.cls-meta.xml`]: apexMeta(),
});
const object = (name) => ({
  [`objects/${name}/${name}.object-meta.xml`]: xml('<CustomObject xmlns="http://soap.sforce.com/2006/04/metadata">\n'
    + `    <label>${name.replace('__c', '')}</label>\n    <pluralLabel>${name.replace('__c', '')}s</pluralLabel>\n`
    + '    <nameField>\n        <label>Name</label>\n        <type>Text</type>\n    </nameField>\n'
    + '    <sharingModel>ReadWrite</sharingModel>\n</CustomObject>'),
});
const picklistField = (objectName, field, label, valueSet) => ({
  [`objects/${objectName}/fields/${field}.field-meta.xml`]: xml(
    '<CustomField xmlns="http://soap.sforce.com/2006/04/metadata">\n'
    + `    <fullName>${field}</fullName>\n    <label>${label}</label>\n    <type>Picklist</type>\n`
    + `    <valueSet>\n        <valueSetName>${valueSet}</valueSetName>\n    </valueSet>\n</CustomField>`),
});
const textField = (objectName, field, label) => ({
  [`objects/${objectName}/fields/${field}.field-meta.xml`]: xml(
    '<CustomField xmlns="http://soap.sforce.com/2006/04/metadata">\n'
    + `    <fullName>${field}</fullName>\n    <label>${label}</label>\n    <length>80</length>\n`
    + '    <type>Text</type>\n</CustomField>'),
});
const globalValueSet = (name) => ({
  [`globalValueSets/${name}.globalValueSet-meta.xml`]: xml(
    '<GlobalValueSet xmlns="http://soap.sforce.com/2006/04/metadata">\n    <customValue>\n'
    + '        <fullName>Open</fullName>\n        <default>true</default>\n        <label>Open</label>\n'
    + `    </customValue>\n    <masterLabel>${name}</masterLabel>\n    <sorted>false</sorted>\n</GlobalValueSet>`),
});
const layout = (name, fields) => ({
  [`layouts/${name}.layout-meta.xml`]: xml('<Layout xmlns="http://soap.sforce.com/2006/04/metadata">\n'
    + '    <layoutSections>\n        <label>Information</label>\n        <layoutColumns>\n'
    + fields.map((f) => `            <layoutItems>\n                <behavior>Edit</behavior>\n`
      + `                <field>${f}</field>\n            </layoutItems>\n`).join('')
    + '        </layoutColumns>\n        <style>OneColumn</style>\n    </layoutSections>\n</Layout>'),
});

const SOURCE_FILES = {
  ...apexClass('InvoiceService', 'public class InvoiceService {\n    public static Integer two() { return 2; }\n}\n'),
  ...apexClass('Greeting'),
  ...apexClass('OnlyInSource'),
  ...object('Invoice__c'),
  ...picklistField('Invoice__c', 'Status__c', 'Invoice Status', 'Invoice_Status'),
  ...textField('Invoice__c', 'Reference__c', 'Reference'),
  ...globalValueSet('Invoice_Status'),
  ...layout('Invoice__c-Invoice Layout', ['Name', 'Status__c', 'Reference__c']),
};
const TARGET_FILES = {
  ...apexClass('InvoiceService', 'public class InvoiceService {\n    public static Integer one() { return 1; }\n}\n'),
  ...apexClass('Greeting'),
  ...object('Invoice__c'),
  ...textField('Invoice__c', 'Reference__c', 'Reference'),
  ...layout('Invoice__c-Invoice Layout', ['Name', 'Reference__c']),
};

// Components the org names in free text, not by developer names: its own names, as it gives them.
const FREE_TEXT_FOLDERS = {
  GlobalValueSetTranslation: ['globalValueSetTranslations', 'globalValueSetTranslation'],
  EntitlementProcess: ['entitlementProcesses', 'entitlementProcess'],
  MilestoneType: ['milestoneTypes', 'milestoneType'],
  ModerationRule: ['moderation', 'rule'],
  KeywordList: ['moderation', 'keywords'],
};
const doc = (type, body) => xml(`<${type} xmlns="http://soap.sforce.com/2006/04/metadata">\n${body}</${type}>`);
const translation = (label, text) => doc('GlobalValueSetTranslation', '    <valueTranslation>\n'
  + `        <masterLabel>${label}</masterLabel>\n        <translation>${text}</translation>\n    </valueTranslation>\n`);
const milestone = (recurrence) => doc('MilestoneType', `    <recurrenceType>${recurrence}</recurrenceType>\n`);
const FREE_TEXT_SOURCE = {
  'globalValueSetTranslations/Colors-es.globalValueSetTranslation-meta.xml': translation('Red', 'Rojo'),
  'globalValueSetTranslations/Colors-pt_BR.globalValueSetTranslation-meta.xml': translation('Red', 'Vermelho'),
  'entitlementProcesses/gold support_v2.entitlementProcess-meta.xml': doc('EntitlementProcess',
    '    <active>true</active>\n    <name>Gold Support</name>\n    <versionNumber>2</versionNumber>\n'),
  'milestoneTypes/First Response.milestoneType-meta.xml': milestone('none'),
  'milestoneTypes/Première réponse.milestoneType-meta.xml': milestone('recursIndependently'),
  'moderation/Customer Hub.Block_Spam.rule-meta.xml': doc('ModerationRule',
    '    <action>Block</action>\n    <active>true</active>\n    <masterLabel>Block Spam</masterLabel>\n'),
  'moderation/Customer Hub.Block_Spam.keywords-meta.xml': doc('KeywordList',
    '    <keywords>\n        <keyword>spam</keyword>\n    </keywords>\n    <masterLabel>Block Spam</masterLabel>\n'),
  'objects/Opportunity/businessProcesses/Bulk Orders.businessProcess-meta.xml': doc('BusinessProcess',
    '    <fullName>Bulk Orders</fullName>\n    <isActive>true</isActive>\n'),
};
// The target translates Colors into Spanish otherwise and already has the first milestone.
const FREE_TEXT_TARGET = {
  'globalValueSetTranslations/Colors-es.globalValueSetTranslation-meta.xml': translation('Red', 'Colorado'),
  'milestoneTypes/First Response.milestoneType-meta.xml': milestone('none'),
};
const FREE_TEXT_PICKS = {
  GlobalValueSetTranslation: ['Colors-es', 'Colors-pt_BR'],
  EntitlementProcess: ['gold support_v2'],
  MilestoneType: ['First Response', 'Première réponse'],
  ModerationRule: ['Customer Hub.Block_Spam'],
  KeywordList: ['Customer Hub.Block_Spam'],
  BusinessProcess: ['Opportunity.Bulk Orders'],
};

// ---- The fake sf ----

const org = (alias, orgId, version) => ({
  alias, username: `admin@${alias}.example`, orgId, instanceUrl: `https://${alias}.my.salesforce.com`,
  connectedStatus: 'Connected', instanceApiVersion: version,
});
const success = (result) => ({ status: 0, result, warnings: [] });
const records = (rows) => success({ records: rows, totalSize: rows.length, done: true });

// The metadata listing of one type in one org's folder, as `org list metadata` gives it.
function listing(root, type, alias) {
  const names = [];
  const add = (fullName, fileName) => names.push({ fullName, fileName, type, id: `01p${String(names.length).padStart(12, '0')}AAA`,
    manageableState: 'unmanaged', createdById: '005000000000001AAA', createdByName: 'Admin',
    lastModifiedById: '005000000000001AAA', lastModifiedByName: 'Admin',
    createdDate: '2025-01-01T00:00:00.000Z', lastModifiedDate: '2025-01-01T00:00:00.000Z' });
  const list = (sub) => (existsSync(join(root, sub)) ? readdirSync(join(root, sub)).sort() : []);
  if (type === 'ApexClass') list('classes').filter((f) => f.endsWith('.cls')).forEach((f) => add(f.slice(0, -4), `classes/${f}`));
  if (type === 'Layout') list('layouts').forEach((f) => add(f.replace('.layout-meta.xml', ''), `layouts/${f}`));
  if (type === 'GlobalValueSet') list('globalValueSets').forEach((f) => add(f.split('.')[0], `globalValueSets/${f}`));
  // The names the org gives in free text, with their Metadata API file names.
  const freeText = FREE_TEXT_FOLDERS[type];
  if (freeText) {
    const [sub, suffix] = freeText;
    list(sub).filter((f) => f.endsWith(`.${suffix}-meta.xml`))
      .forEach((f) => add(f.slice(0, -`.${suffix}-meta.xml`.length), `${sub}/${f.replace('-meta.xml', '')}`));
  }
  if (type === 'BusinessProcess') {
    for (const obj of list('objects')) {
      list(`objects/${obj}/businessProcesses`)
        .forEach((f) => add(`${obj}.${f.replace('.businessProcess-meta.xml', '')}`, `objects/${obj}.object`));
    }
  }
  return names.length === 0 ? { status: 0, result: [], warnings: [`No metadata found for type: ${type} in org: ${alias}.`] }
    : success(names);
}

// Rules for a pair of orgs: `sides` maps an alias to its org entry, folder and group.
function scenario(sides, { extra = [], hangRetrieveOf } = {}) {
  const groups = { nonScratchOrgs: [], sandboxes: [], scratchOrgs: [] };
  for (const side of Object.values(sides)) groups[side.group ?? 'sandboxes'].push(side.entry);
  const rules = [
    ...extra,
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.70.7', version: '2.70.7' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: success(groups) },
  ];
  for (const [alias, side] of Object.entries(sides)) {
    rules.push({ args_prefix: ['project', 'retrieve', 'start'], args_include: ['--target-org', side.entry.username],
      retrieve_from: side.folder, ...(hangRetrieveOf === alias ? { hang: true } : {}) });
    rules.push({ args_prefix: ['project', 'retrieve', 'start'], args_include: ['--target-org', alias],
      retrieve_from: side.folder, ...(hangRetrieveOf === alias ? { hang: true } : {}) });
    for (const type of ['ApexClass', 'Layout', 'GlobalValueSet', ...Object.keys(FREE_TEXT_FOLDERS), 'BusinessProcess']) {
      for (const who of [alias, side.entry.username]) {
        rules.push({ args_prefix: ['org', 'list', 'metadata', '--metadata-type', type], args_include: ['--target-org', who],
          json: listing(side.folder, type, who) });
      }
    }
    if (side.organization) {
      rules.push({ args_prefix: ['data', 'query'], args_containing: ['FROM Organization'],
        args_include: ['--target-org', side.entry.username], json: records([side.organization]) });
    }
    const objects = existsSync(join(side.folder, 'objects')) ? readdirSync(join(side.folder, 'objects')).sort() : [];
    for (const who of [alias, side.entry.username]) {
      rules.push({ args_prefix: ['data', 'query'], args_containing: ['IsCustomizable = true'], args_include: ['--target-org', who],
        json: records(objects.map((o) => ({ attributes: { type: 'EntityDefinition' }, QualifiedApiName: o,
          Label: o.replace('__c', ''), NamespacePrefix: null, IsCustomizable: true }))) });
    }
  }
  rules.push({ args_prefix: ['org', 'list', 'metadata'], json: success([]) });
  rules.push({ args_prefix: ['data', 'query'], json: records([]) });
  return rules;
}

async function startServer(t, sf) {
  const home = folder(t, 'wrenfold-org-home-');
  const workspace = folder(t, 'wrenfold-org-ws-');
  const client = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8' } });
  t.after(() => { if (client.child.exitCode === null) client.child.kill('SIGKILL'); });
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: workspace,
    capabilities: { progress: true, log: 'standard' } });
  return { client, workspace };
}

const stateWhere = (predicate) => (n) => n.method === 'workflow/stateChanged' && predicate(n.params.state);
const idle = (s) => s.kind === 'selecting' && !s.activeOperation;

// Loads the orgs when a side is an org and selects both sides; answers the selection screen.
async function choosePair(client, source, target) {
  let mark = client.notifications.length;
  if (source.kind === 'org' || target.kind === 'org') {
    await client.request('workflow/loadOrgs');
    await client.notification(stateWhere((s) => idle(s) && s.orgs.length > 0), mark);
  }
  mark = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: source });
  await client.notification(stateWhere((s) => idle(s) && s.source), mark);
  mark = client.notifications.length;
  await client.request('workflow/selectTarget', { endpoint: target });
  return (await client.notification(stateWhere((s) => idle(s) && s.target), mark)).params.state;
}

// On the selection screen `state`, picks the given names type after type and compares.
async function pickAndCompare(client, state, picks, options = {}) {
  let mark;
  let current = [];
  for (const [type, names] of Object.entries(picks)) {
    if (state.currentType !== type) {
      mark = client.notifications.length;
      await client.request('workflow/selectMetadataType', { metadataType: type, currentSelection: current });
      state = (await client.notification(stateWhere((s) => idle(s) && s.currentType === type), mark)).params.state;
    }
    current = names;
  }
  mark = client.notifications.length;
  const reply = await client.request('workflow/compare', { currentSelection: current, ...options });
  const ended = (await client.notification(stateWhere((s) => s.kind === 'reviewing' || s.kind === 'error'
    || (s.kind === 'selecting' && s.errorMessage)), mark)).params.state;
  return { reply, ended, mark };
}

// Loads the orgs, selects both sides, picks the given names type after type and compares.
async function compare(client, source, target, picks, options = {}) {
  return pickAndCompare(client, await choosePair(client, source, target), picks, options);
}

const orgSide = (alias) => ({ kind: 'org', alias });
const command = (call) => call.argv.slice(0, 3).join(' ');

function orgPair(t, { sourceFiles = SOURCE_FILES, targetFiles = TARGET_FILES, target = {}, options = {} } = {}) {
  const sides = {
    dev: { entry: org('dev', '00D000000000002AAA', '65.0'), folder: writeTree(folder(t, 'wrenfold-org-dev-'), sourceFiles) },
    prod: { entry: org('prod', '00D000000000001AAA', '64.0'), folder: writeTree(folder(t, 'wrenfold-org-prod-'), targetFiles),
      ...target },
  };
  return { sides, sf: fakeSf(t, scenario(sides, options)) };
}

test('org to org: rows, a required global value set, the call log and the workspace', async (t) => {
  const { sf } = orgPair(t);
  const { client, workspace } = await startServer(t, sf);
  const before = sf.entries().length;
  const { ended } = await compare(client, orgSide('dev'), orgSide('prod'), {
    ApexClass: ['InvoiceService', 'Greeting', 'OnlyInSource'],
    CustomField: ['Invoice__c'],
    Layout: ['Invoice__c-Invoice Layout'],
  });
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  const rows = Object.fromEntries(ended.differences.map((r) => [`${r.metadataType}:${r.name}`, r]));
  const pick = (key) => {
    assert.ok(rows[key], `${key} in ${Object.keys(rows).join(', ')}`);
    const r = rows[key];
    return { change: r.change, deployable: r.deployable, blockReason: r.blockReason, metadataDeploy: r.metadataDeploy,
      summary: r.summary };
  };
  assert.deepEqual(pick('ApexClass:InvoiceService'), { change: 'UPDATE', deployable: true, blockReason: null,
    metadataDeploy: 'FULL', summary: 'Body' });
  assert.deepEqual(pick('ApexClass:Greeting'), { change: 'NO_CHANGE', deployable: true, blockReason: null,
    metadataDeploy: 'FULL', summary: 'No metadata changes' });
  assert.deepEqual(pick('ApexClass:OnlyInSource'), { change: 'ADD', deployable: true, blockReason: null,
    metadataDeploy: 'FULL', summary: 'Missing in target' });
  assert.equal(rows['CustomField:Invoice__c.Status__c'].change, 'ADD');
  assert.equal(rows['CustomField:Invoice__c.Reference__c'].change, 'NO_CHANGE');
  assert.equal(rows['Layout:Invoice__c-Invoice Layout'].change, 'UPDATE');
  // The field names a global value set: it comes with the field, marked as required by it.
  assert.deepEqual(pick('GlobalValueSet:Invoice_Status'), { change: 'ADD', deployable: true, blockReason: null,
    metadataDeploy: 'FULL', summary: 'Required by Invoice__c.Status__c' });
  assert.ok(rows['CustomField:Invoice__c.Status__c'].dependencies
    .some((d) => d.metadataType === 'GlobalValueSet' && d.name === 'Invoice_Status'),
  JSON.stringify(rows['CustomField:Invoice__c.Status__c'].dependencies));
  assert.deepEqual(ended.dependencyWarnings, []);

  // The call log: source retrieves in the source project, then one target retrieve, last, in
  // the target project, at the lower API version of the two orgs.
  const calls = sf.entries().slice(before);
  const retrieves = calls.filter((c) => command(c) === 'project retrieve start');
  const targetOf = (c) => c.argv[c.argv.indexOf('--target-org') + 1];
  assert.ok(retrieves.length >= 2, JSON.stringify(calls.map(command)));
  const last = retrieves.at(-1);
  assert.equal(targetOf(last), 'admin@prod.example');
  assert.ok(retrieves.slice(0, -1).every((c) => targetOf(c) === 'admin@dev.example'));
  const sourceProject = retrieves[0].cwd;
  assert.ok(retrieves.slice(0, -1).every((c) => c.cwd === sourceProject));
  assert.notEqual(last.cwd, sourceProject);
  assert.ok(retrieves.every((c) => c.manifest.includes('<version>64.0</version>')), last.manifest);
  assert.equal(command(calls.at(-1)) === 'project retrieve start' || !calls.slice(calls.indexOf(last) + 1)
    .some((c) => command(c) === 'project retrieve start'), true);

  // The workspace lies under {workspaceRoot}/tarnwick/ and goes once the comparison is replaced.
  const tarnwick = join(workspace, 'tarnwick');
  assert.ok(sourceProject.startsWith(`${tarnwick}/`), sourceProject);
  const live = sourceProject.slice(tarnwick.length + 1).split('/')[0];
  assert.ok(existsSync(join(tarnwick, live)));
  const again = await compare(client, orgSide('dev'), orgSide('prod'), { ApexClass: ['Greeting'] });
  assert.equal(again.ended.kind, 'reviewing');
  assert.ok(!existsSync(join(tarnwick, live)), 'the replaced comparison left its workspace');
  await client.finish();
});

test('org to org: the number of sf calls does not grow with the classes, only the dependency chunks do', async (t) => {
  const counts = {};
  for (const size of [1, 150, 201]) {
    const files = {};
    for (let i = 0; i < size; i += 1) Object.assign(files, apexClass(`Cls${String(i).padStart(3, '0')}`));
    const { sf } = orgPair(t, { sourceFiles: files, targetFiles: files });
    const { client } = await startServer(t, sf);
    const before = sf.entries().length;
    const { ended } = await compare(client, orgSide('dev'), orgSide('prod'), {
      ApexClass: Object.keys(files).filter((f) => f.endsWith('.cls')).map((f) => f.slice(8, -4)),
    });
    assert.equal(ended.kind, 'reviewing', JSON.stringify(ended).slice(0, 500));
    assert.equal(ended.differences.length, size);
    const calls = sf.entries().slice(before);
    const dependencyChunks = calls.filter((c) => c.argv.some((a) => a.includes('FROM MetadataComponentDependency'))).length;
    counts[size] = { others: calls.length - dependencyChunks, dependencyChunks };
    await client.finish();
  }
  assert.equal(counts[1].others, counts[150].others, JSON.stringify(counts));
  assert.equal(counts[150].others, counts[201].others, JSON.stringify(counts));
  assert.equal(counts[1].dependencyChunks, counts[150].dependencyChunks, JSON.stringify(counts));
  assert.equal(counts[201].dependencyChunks, counts[150].dependencyChunks + 1, JSON.stringify(counts));
  assert.ok(counts[201].others < 201, JSON.stringify(counts));
});

test('a cancel in a hanging retrieve ends on the Cancelled screen with no sf child and no workspace', async (t) => {
  const { sf } = orgPair(t, { options: { hangRetrieveOf: 'dev' } });
  const { client, workspace } = await startServer(t, sf);
  await client.request('workflow/loadOrgs');
  await client.notification(stateWhere((s) => idle(s) && s.orgs.length > 0));
  let mark = client.notifications.length;
  await client.request('workflow/selectSource', { endpoint: orgSide('dev') });
  await client.notification(stateWhere((s) => idle(s) && s.source), mark);
  mark = client.notifications.length;
  await client.request('workflow/selectTarget', { endpoint: orgSide('prod') });
  // The check of the orgs' external keys republishes the state once it has answered: awaited
  // here, so that the screen awaited after the cancel is the cancel's own.
  await client.notification(stateWhere((s) => idle(s) && s.target && s.externalKeys === 'present'), mark);
  mark = client.notifications.length;
  const { operationId } = await client.request('workflow/compare', { currentSelection: ['Invoice__c'] });
  // Wait until the retrieve runs, then cancel.
  while (!sf.entries().some((c) => command(c) === 'project retrieve start')) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await client.request('workflow/cancel', { operationId });
  const ended = (await client.notification(stateWhere((s) => s.kind !== 'comparing' && !s.activeOperation), mark))
    .params.state;
  assert.equal(ended.kind, 'error', JSON.stringify(ended));
  assert.equal(ended.message, 'Operation cancelled.');
  // The retrieve is killed with its process group; the operation then removes its workspace.
  const children = () => execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' }).split('\n')
    .map((l) => l.trim().split(/\s+/)).filter((f) => f[1] === String(client.child.pid));
  const left = () => readdirSync(join(workspace, 'tarnwick')).filter((n) => n !== 'logs');
  const end = Date.now() + 15000;
  while ((left().length > 0 || children().length > 0) && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.deepEqual(left(), []);
  assert.deepEqual(children(), []);
  await client.finish();
});

// The real CLI answers a retrieve job the org ended as Failed with status 0 and exit 0: read as
// an empty side, every source component would show as ADD and a deploy would overwrite the
// target. Either side's failure ends on the error screen with the org's reason; nothing is left.
test('a retrieve the org fails ends the comparison on an error naming the side', async (t) => {
  for (const [side, username] of [['source', 'admin@dev.example'], ['target', 'admin@prod.example']]) {
    const sides = {
      dev: { entry: org('dev', '00D000000000002AAA', '65.0'), folder: writeTree(folder(t, 'wrenfold-org-dev-'), SOURCE_FILES) },
      prod: { entry: org('prod', '00D000000000001AAA', '65.0'), folder: writeTree(folder(t, 'wrenfold-org-prod-'), TARGET_FILES) },
    };
    const failing = { args_prefix: ['project', 'retrieve', 'start'], args_include: ['--target-org', username],
      sf_error: 'retrieve_failed' };
    const sf = fakeSf(t, scenario(sides, { extra: [failing] }));
    const { client, workspace } = await startServer(t, sf);
    const { ended } = await compare(client, orgSide('dev'), orgSide('prod'), { ApexClass: ['InvoiceService', 'OnlyInSource'] });
    assert.equal(ended.kind, 'error', JSON.stringify(ended));
    const shown = `${ended.message} ${ended.details ?? ''}`;
    assert.ok(shown.includes(`Salesforce metadata retrieve failed in the ${side} org '${username}': `
      + 'INVALID_CROSS_REFERENCE_KEY: retrieve failed for session [REDACTED]'), shown);
    assert.ok(!shown.includes('AQ4AQretrieveSessionToken'), shown);
    const left = readdirSync(join(workspace, 'tarnwick')).filter((n) => n !== 'logs');
    assert.deepEqual(left, []);
    await client.finish();
  }
});

// ---- A git side beside an org ----

// A repository holding `files` below force-app/main/default on "main", checked out.
function repository(t, files) {
  const root = folder(t, 'wrenfold-org-repo-');
  writeTree(root, {
    'sfdx-project.json': `${JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }] })}\n`,
    ...Object.fromEntries(Object.entries(files).map(([p, text]) => [`force-app/main/default/${p}`, text])),
  });
  const env = { ...process.env, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
    GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };
  execFileSync('git', ['-C', root, 'init', '-q', '-b', 'main'], { env });
  execFileSync('git', ['-C', root, 'add', '-A'], { env });
  execFileSync('git', ['-C', root, 'commit', '-q', '--no-gpg-sign', '-m', 'files'], { env });
  return root;
}
const gitSide = (path) => ({ kind: 'git', path, branch: { name: 'main', kind: 'local', isCurrent: true, create: false, base: null } });
const isCatalogue = (c) => c.argv.some((a) => a.includes('IsCustomizable = true'));
const isOrganizationQuery = (c) => c.argv.some((a) => a.includes('FROM Organization'));

test('org to git: the expansion runs, no object catalogue, no target retrieve', async (t) => {
  const { sf } = orgPair(t);
  const { client } = await startServer(t, sf);
  const target = repository(t, TARGET_FILES);
  const { ended } = await compare(client, orgSide('dev'), gitSide(target),
    { CustomField: ['Invoice__c'], ApexClass: ['InvoiceService'] });
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  const rows = Object.fromEntries(ended.differences.map((r) => [`${r.metadataType}:${r.name}`, r]));
  assert.equal(rows['GlobalValueSet:Invoice_Status'].summary, 'Required by Invoice__c.Status__c');
  assert.equal(rows['ApexClass:InvoiceService'].change, 'UPDATE');
  assert.equal(rows['CustomField:Invoice__c.Reference__c'].change, 'NO_CHANGE');
  assert.equal(ended.targetAllowsBestEffort, false);
  // The calls from the comparison's own org listing on.
  const calls = sf.entries();
  const duringCompare = calls.slice(calls.findLastIndex((c) => command(c) === 'org list --skip-connection-status'));
  assert.ok(duringCompare.some((c) => c.argv.some((a) => a.includes('FROM MetadataComponentDependency'))));
  assert.ok(duringCompare.filter((c) => command(c) === 'project retrieve start')
    .every((c) => c.argv.includes('admin@dev.example')), JSON.stringify(duringCompare.map((c) => c.argv)));
  assert.ok(!duringCompare.some(isCatalogue), 'no object catalogue');
  assert.ok(!duringCompare.some(isOrganizationQuery), 'a git target is classified without a call');
  await client.finish();
});

test('git to org: the catalogue only for object-like types, one target retrieve, a field without its object is blocked', async (t) => {
  // The repository holds a field of an object it does not define, which the target lacks too:
  // nothing in the comparison creates the object, so the field cannot deploy.
  const sourceFiles = { ...SOURCE_FILES, ...textField('Ledger__c', 'Code__c', 'Code') };
  const { sf } = orgPair(t);
  const { client } = await startServer(t, sf);
  const source = repository(t, sourceFiles);
  const cases = [
    { picks: { CustomField: ['Invoice__c', 'Ledger__c'], ApexClass: ['InvoiceService'] }, catalogue: 1 },
    { picks: { ApexClass: ['InvoiceService', 'OnlyInSource'] }, catalogue: 0 },
  ];
  for (const c of cases) {
    const { ended } = await compare(client, gitSide(source), orgSide('prod'), c.picks);
    assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
    // The calls from the compare request on: the listings of the selection screen came before.
    const calls = sf.entries();
    const start = calls.findLastIndex((call) => command(call) === 'org list --skip-connection-status');
    const during = calls.slice(start);
    assert.equal(during.filter(isCatalogue).length, c.catalogue, JSON.stringify(during.map((x) => x.argv.slice(0, 4))));
    const retrieves = during.filter((call) => command(call) === 'project retrieve start');
    assert.equal(retrieves.length, 1);
    assert.ok(retrieves[0].argv.includes('admin@prod.example'));
    assert.ok(!during.some((call) => call.argv.some((a) => a.includes('MetadataComponentDependency'))));
    assert.equal(ended.dependencyWarnings[0], 'Dependency discovery is unavailable for a git source.');
    const rows = Object.fromEntries(ended.differences.map((r) => [`${r.metadataType}:${r.name}`, r]));
    if (c.catalogue) {
      assert.deepEqual([rows['CustomField:Ledger__c.Code__c'].deployable, rows['CustomField:Ledger__c.Code__c'].blockReason],
        [false, 'Target object is missing']);
      assert.equal(rows['CustomField:Invoice__c.Reference__c'].deployable, true);
    }
  }
  await client.finish();
});

// The names the org gives these types hold hyphens, spaces, accents and dots: a comparison with
// an org on either side takes them as the org gives them and shows a row for each.
test('names the org gives in free text give rows org to org and git to org', async (t) => {
  const { sf } = orgPair(t, { sourceFiles: { ...SOURCE_FILES, ...FREE_TEXT_SOURCE },
    targetFiles: { ...TARGET_FILES, ...FREE_TEXT_TARGET } });
  const { client } = await startServer(t, sf);
  const sources = { 'org to org': orgSide('dev'), 'git to org': gitSide(repository(t, FREE_TEXT_SOURCE)) };
  for (const [pair, source] of Object.entries(sources)) {
    const { ended } = await compare(client, source, orgSide('prod'), FREE_TEXT_PICKS);
    assert.equal(ended.kind, 'reviewing', `${pair}: ${JSON.stringify(ended)}`);
    const rows = Object.fromEntries(ended.differences.map((r) => [`${r.metadataType}:${r.name}`, [r.change, r.deployable]]));
    assert.deepEqual(rows, {
      'GlobalValueSetTranslation:Colors-es': ['UPDATE', true],
      'GlobalValueSetTranslation:Colors-pt_BR': ['ADD', true],
      'EntitlementProcess:gold support_v2': ['ADD', true],
      'MilestoneType:First Response': ['NO_CHANGE', true],
      'MilestoneType:Première réponse': ['ADD', true],
      'ModerationRule:Customer Hub.Block_Spam': ['ADD', true],
      'KeywordList:Customer Hub.Block_Spam': ['ADD', true],
      'BusinessProcess:Opportunity.Bulk Orders': ['ADD', true],
    }, pair);
  }
  await client.finish();
});

test('an Apex class the source lacks: a permissions-only row org to org, no row with a git source', async (t) => {
  const { sf } = orgPair(t, { targetFiles: { ...TARGET_FILES, ...apexClass('Vanished') } });
  const { client } = await startServer(t, sf);
  const org = await compare(client, orgSide('dev'), orgSide('prod'), { ApexClass: ['Vanished', 'Greeting'] });
  assert.equal(org.ended.kind, 'reviewing', JSON.stringify(org.ended));
  const vanished = org.ended.differences.find((r) => r.name === 'Vanished');
  assert.ok(vanished, JSON.stringify(org.ended.differences.map((r) => r.name)));
  assert.equal(vanished.metadataDeploy, 'PERMISSIONS_ONLY');
  const git = await compare(client, gitSide(repository(t, SOURCE_FILES)), orgSide('prod'), { ApexClass: ['Vanished', 'Greeting'] });
  assert.equal(git.ended.kind, 'reviewing', JSON.stringify(git.ended));
  assert.deepEqual(git.ended.differences.map((r) => r.name), ['Greeting']);
  await client.finish();
});

// A field file whose name is not UTF-8 is read with U+FFFD in its name, which no API name holds:
// the row shows what the source holds but is not offered for a deploy that would refuse it.
test('a field whose file name is not UTF-8 is shown but not deployable', async (t) => {
  const { sides, sf } = orgPair(t);
  const fields = join(sides.dev.folder, 'objects/Invoice__c/fields');
  writeFileSync(Buffer.concat([Buffer.from(`${fields}/X`), Buffer.from([0xfe]), Buffer.from('__c.field-meta.xml')]),
    Object.values(textField('Invoice__c', 'X__c', 'X'))[0]);
  const { client } = await startServer(t, sf);
  const { ended } = await compare(client, orgSide('dev'), orgSide('prod'), { CustomField: ['Invoice__c'] });
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  const shown = (name) => {
    const row = ended.differences.find((r) => r.metadataType === 'CustomField' && r.name === name);
    assert.ok(row, `${name} in ${JSON.stringify(ended.differences.map((r) => r.name))}`);
    return [row.change, row.deployable, row.blockReason];
  };
  assert.deepEqual(shown('Invoice__c.X\ufffd__c'), ['ADD', false, 'The component name is not a valid API name for its type.']);
  assert.deepEqual(shown('Invoice__c.Status__c'), ['ADD', true, null]);
  await client.finish();
});

test('production guard: the group decides without a query, production blocks Best Effort unless allowed, git needs no call', async (t) => {
  const production = { OrganizationType: 'Enterprise Edition', IsSandbox: false, attributes: { type: 'Organization' } };
  const cases = [
    { name: 'sandbox group', target: { group: 'sandboxes' }, options: {}, allows: true, queries: 0 },
    { name: 'production', target: { group: 'nonScratchOrgs', organization: production }, options: {}, allows: false, queries: 1 },
    { name: 'production, allowed', target: { group: 'nonScratchOrgs', organization: production },
      options: { allowBestEffortOnProduction: true }, allows: true, queries: 1 },
  ];
  for (const c of cases) {
    const { sf } = orgPair(t, { target: c.target });
    const { client } = await startServer(t, sf);
    const { ended } = await compare(client, orgSide('dev'), orgSide('prod'), { ApexClass: ['Greeting'] }, c.options);
    assert.equal(ended.kind, 'reviewing', `${c.name}: ${JSON.stringify(ended)}`);
    assert.equal(ended.targetAllowsBestEffort, c.allows, c.name);
    assert.equal(sf.entries().filter(isOrganizationQuery).length, c.queries, c.name);
    await client.finish();
  }
});

test('a target alias gone when the comparison starts is refused word for word', async (t) => {
  const { sides } = orgPair(t);
  // The target is listed when the pair is chosen and gone when the comparison starts.
  const rules = scenario(sides);
  const listed = rules.findIndex((r) => r.args?.[1] === 'list' && r.args?.[0] === 'org');
  const onlyDev = { ...rules[listed], json: success({ nonScratchOrgs: [], sandboxes: [sides.dev.entry], scratchOrgs: [] }) };
  rules.splice(listed, 0, { ...rules[listed], times: 1 });
  rules.splice(listed + 1, 1, onlyDev);
  const sf = fakeSf(t, rules);
  const { client } = await startServer(t, sf);
  const source = repository(t, SOURCE_FILES);
  const gone = await compare(client, gitSide(source), orgSide('prod'), { ApexClass: ['Greeting'] });
  assert.equal(gone.ended.kind, 'error', JSON.stringify(gone.ended));
  assert.equal(gone.ended.message, 'The selected target Salesforce alias is no longer available.');
  await client.finish();
});

test('an eleven-level chain of dependencies stops after ten iterations with its warning', async (t) => {
  const files = {};
  const chain = Array.from({ length: 12 }, (_, i) => `Link${String(i).padStart(2, '0')}`);
  for (const name of chain) Object.assign(files, apexClass(name));
  const { sides } = orgPair(t, { sourceFiles: files, targetFiles: {} });
  const ids = Object.fromEntries(listing(sides.dev.folder, 'ApexClass', 'dev').result.map((e) => [e.fullName, e.id]));
  // Each link names the next; a query for the first k links answers their k rows. The deepest
  // link a query names picks its rule, so the rules go deepest first.
  const row = (i) => ({ attributes: { type: 'MetadataComponentDependency' }, MetadataComponentId: ids[chain[i]],
    MetadataComponentType: 'ApexClass', MetadataComponentName: chain[i], RefMetadataComponentId: ids[chain[i + 1]],
    RefMetadataComponentType: 'ApexClass', RefMetadataComponentName: chain[i + 1], RefMetadataComponentNamespace: null });
  const links = chain.slice(0, -1).map((name, k) => ({
    args_prefix: ['data', 'query'], args_containing: ['MetadataComponentDependency', `'${ids[name].slice(0, 15)}'`],
    json: records(Array.from({ length: k + 1 }, (_, i) => row(i))),
  })).reverse();
  const sf = fakeSf(t, scenario(sides, { extra: links }));
  const { client } = await startServer(t, sf);
  const { ended } = await compare(client, orgSide('dev'), orgSide('prod'), { ApexClass: [chain[0]] });
  assert.equal(ended.kind, 'reviewing', JSON.stringify(ended));
  assert.ok(ended.dependencyWarnings.includes(
    'Dependency expansion stopped after 10 iterations; remaining dependencies were not followed.'),
  JSON.stringify(ended.dependencyWarnings));
  const retrieves = sf.entries().filter((c) => command(c) === 'project retrieve start');
  // The chain is followed no further: the last link is never retrieved, and the target is
  // retrieved once, last.
  assert.ok(!retrieves.some((c) => c.manifest.includes(`<members>${chain.at(-1)}</members>`)));
  assert.ok(retrieves.at(-1).argv.includes('admin@prod.example'));
  assert.equal(retrieves.filter((c) => c.argv.includes('admin@prod.example')).length, 1);
  await client.finish();
});

test('a retrieve that takes away a field read before fails the comparison and leaves no workspace', async (t) => {
  // The field names a global value set, so a second source retrieve fetches it; that retrieve
  // also takes away the field file the first one wrote.
  const field = 'objects/Invoice__c/fields/Status__c.field-meta.xml';
  const cases = [
    { name: 'org to org', target: () => orgSide('prod') },
    { name: 'org to git', target: () => gitSide(repository(t, TARGET_FILES)) },
  ];
  for (const c of cases) {
    const { sides } = orgPair(t);
    const sourceRetrieve = { args_prefix: ['project', 'retrieve', 'start'],
      args_include: ['--target-org', sides.dev.entry.username], retrieve_from: sides.dev.folder, times: 1 };
    const sf = fakeSf(t, scenario(sides, { extra: [sourceRetrieve, { ...sourceRetrieve, retrieve_removes: [field] }] }));
    const { client, workspace } = await startServer(t, sf);
    const { ended } = await compare(client, orgSide('dev'), c.target(),
      { CustomField: ['Invoice__c'], ApexClass: ['Greeting'] });
    assert.equal(ended.kind, 'error', `${c.name}: ${JSON.stringify(ended)}`);
    // An Operation failure: the screen's general message, the loss itself word for word below it.
    assert.deepEqual([ended.message, ended.details], ['Salesforce operation failed.',
      'Incremental retrieve lost previously downloaded metadata; re-run the comparison.'], c.name);
    // The loop stops at the loss: two source retrieves, the target never retrieved.
    const retrieves = sf.entries().filter((call) => command(call) === 'project retrieve start');
    assert.deepEqual(retrieves.map((call) => call.argv[call.argv.indexOf('--target-org') + 1]),
      ['admin@dev.example', 'admin@dev.example'], c.name);
    assert.match(retrieves[1].manifest, /<members>Invoice_Status<\/members>/, c.name);
    // The temporary workspace is gone by the time the error shows; only the logs stay.
    assert.deepEqual(readdirSync(join(workspace, 'tarnwick')).filter((n) => n !== 'logs'), [], c.name);
    await client.finish();
  }
});

test('request refusals of every side pair come word for word, before any org list, retrieve or workspace', async (t) => {
  const { sf } = orgPair(t);
  const sourceRepo = repository(t, SOURCE_FILES);
  const targetRepo = repository(t, TARGET_FILES);
  const pairs = {
    'org to org': [orgSide('dev'), orgSide('prod')],
    'org to git': [orgSide('dev'), gitSide(targetRepo)],
    'git to org': [gitSide(sourceRepo), orgSide('prod')],
    'git to git': [gitSide(sourceRepo), gitSide(targetRepo)],
  };
  // A session file that brings a Revenue Cloud record kind into the selection beside a class:
  // the pickers never keep one there.
  const session = join(folder(t, 'wrenfold-org-session-'), 'session.json');
  writeFileSync(session, JSON.stringify({ version: 4, capturedAt: 0,
    comparisonManifest: { ApexClass: ['Greeting'], Product2: ['Gadget'] } }));
  const blank = 'Selected source object API names must not be blank.';
  const records = 'Revenue Cloud records are not retrieved as metadata.';
  const failed = 'Salesforce operation failed.';
  // The empty selection of the two other pairs is shown by the selection walk and the git tests.
  const cases = [
    { pair: 'org to git', picks: { ApexClass: [] }, screen: ['selecting', 'Select at least one component.'] },
    { pair: 'git to org', picks: { ApexClass: [] }, screen: ['selecting', 'Select at least one component.'] },
    // Names are checked as white space of any kind, not only ASCII blanks.
    { pair: 'org to org', picks: { ApexClass: ['Greeting', ' '] }, screen: ['error', blank, blank] },
    { pair: 'org to git', picks: { ApexClass: ['Greeting', '\t'] }, screen: ['error', blank, blank] },
    { pair: 'git to org', picks: { ApexClass: ['\u00a0', 'Greeting'] }, screen: ['error', blank, blank] },
    { pair: 'git to git', picks: { ApexClass: ['Greeting', '\u3000\u2003'] }, screen: ['error', blank, blank] },
    // Only an org source lists product bundles; with a git side they never compare.
    { pair: 'org to git', picks: { ProductBundle: ['Gadget'] },
      screen: ['error', failed, 'Product bundles and constraint models are compared between two orgs only.'] },
    ...Object.keys(pairs).map((pair) => ({ pair, importSession: true, picks: { ApexClass: ['Greeting'] },
      screen: ['error', records, records] })),
  ];
  for (const c of cases) {
    const { client, workspace } = await startServer(t, sf);
    const name = `${c.pair} ${JSON.stringify(c.picks)}${c.importSession ? ' with a record kind' : ''}`;
    let state = await choosePair(client, ...pairs[c.pair]);
    if (c.importSession) {
      const mark = client.notifications.length;
      await client.request('workflow/importSession', { path: session });
      state = (await client.notification(stateWhere((s) => idle(s) && s.importSummary), mark)).params.state;
      assert.equal(state.importSummary.imported, 2, `${name}: ${JSON.stringify(state)}`);
    }
    const before = sf.entries().length;
    const { reply, ended } = await pickAndCompare(client, state, c.picks);
    const shown = ended.kind === 'selecting' ? [ended.kind, ended.errorMessage] : [ended.kind, ended.message, ended.details];
    assert.deepEqual(shown, c.screen, name);
    assert.equal(reply.operationId === null, ended.kind === 'selecting', name);
    const late = sf.entries().slice(before).filter((call) => command(call) === 'project retrieve start'
      || command(call) === 'org list --skip-connection-status');
    assert.deepEqual(late.map((call) => call.argv), [], name);
    const tarnwick = join(workspace, 'tarnwick');
    assert.deepEqual(existsSync(tarnwick) ? readdirSync(tarnwick).filter((n) => n !== 'logs') : [], [], name);
    await client.finish();
  }
});
