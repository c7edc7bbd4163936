// The demo: the server's main job on a repository of its own. It writes a small Salesforce DX
// project with two commits into a temporary folder (no network, no org), starts the server,
// compares the newer commit (source) with the older one (target) over JSON-RPC, and prints the
// review rows as a table. With two org aliases (arguments `--orgs SOURCE TARGET`, or the
// variables WRENFOLD_DEMO_SOURCE_ORG and WRENFOLD_DEMO_TARGET_ORG) it compares those two orgs of
// the `sf` on PATH instead.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import * as rpc from 'vscode-jsonrpc/node.js';

const binary = process.env.WRENFOLD_BINARY;
if (!binary) {
  console.error('demo: WRENFOLD_BINARY must name the built wrenfold executable');
  process.exit(2);
}
const verbose = process.argv.includes('--verbose');
const orgsAt = process.argv.indexOf('--orgs');
const orgPair = orgsAt >= 0
  ? [process.argv[orgsAt + 1], process.argv[orgsAt + 2]]
  : [process.env.WRENFOLD_DEMO_SOURCE_ORG, process.env.WRENFOLD_DEMO_TARGET_ORG];
const compareOrgs = Boolean(orgPair[0] && orgPair[1]);
// The types the demo picks, every listed component of each (an org's lists are cut short).
const TYPES = ['CustomField', 'ApexClass', 'LightningComponentBundle', 'Layout'];
const ORG_LIST_LIMIT = 25;

// ---- The sample repository: two commits of a small project ----

const meta = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n${body}\n`;
const apexMeta = meta('<ApexClass xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + '    <apiVersion>65.0</apiVersion>\n    <status>Active</status>\n</ApexClass>');
const field = (name, label, type, extra = '') => meta(
  '<CustomField xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + `    <fullName>${name}</fullName>\n    <label>${label}</label>\n${extra}`
  + `    <type>${type}</type>\n</CustomField>`);
const layout = (fields) => meta('<Layout xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + '    <layoutSections>\n        <label>Information</label>\n        <layoutColumns>\n'
  + fields.map((f) => `            <layoutItems>\n                <behavior>Edit</behavior>\n`
    + `                <field>${f}</field>\n            </layoutItems>\n`).join('')
  + '        </layoutColumns>\n        <style>OneColumn</style>\n    </layoutSections>\n</Layout>');

const FIRST = {
  'sfdx-project.json': JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
    sourceApiVersion: '65.0' }, null, 2) + '\n',
  'force-app/main/default/classes/InvoiceService.cls':
    'public with sharing class InvoiceService {\n    public static Decimal total(Decimal net) {\n'
    + '        return net * 1.2;\n    }\n}\n',
  'force-app/main/default/classes/InvoiceService.cls-meta.xml': apexMeta,
  'force-app/main/default/classes/Greeting.cls':
    'public class Greeting {\n    public static String hello() { return \'Hello\'; }\n}\n',
  'force-app/main/default/classes/Greeting.cls-meta.xml': apexMeta,
  'force-app/main/default/objects/Invoice__c/Invoice__c.object-meta.xml': meta(
    '<CustomObject xmlns="http://soap.sforce.com/2006/04/metadata">\n    <label>Invoice</label>\n'
    + '    <nameField>\n        <label>Invoice Number</label>\n        <type>Text</type>\n'
    + '    </nameField>\n    <pluralLabel>Invoices</pluralLabel>\n'
    + '    <sharingModel>ReadWrite</sharingModel>\n</CustomObject>'),
  'force-app/main/default/objects/Invoice__c/fields/Amount__c.field-meta.xml':
    field('Amount__c', 'Amount', 'Currency', '    <precision>16</precision>\n    <scale>2</scale>\n'),
  'force-app/main/default/objects/Invoice__c/fields/Notes__c.field-meta.xml':
    field('Notes__c', 'Notes', 'LongTextArea', '    <length>32768</length>\n    <visibleLines>3</visibleLines>\n'),
  'force-app/main/default/layouts/Invoice__c-Invoice Layout.layout-meta.xml': layout(['Name', 'Amount__c']),
  'force-app/main/default/lwc/invoiceCard/invoiceCard.js':
    "import { LightningElement, api } from 'lwc';\nexport default class InvoiceCard extends LightningElement {\n"
    + '    @api recordId;\n}\n',
  'force-app/main/default/lwc/invoiceCard/invoiceCard.html': '<template>\n    <p>Invoice</p>\n</template>\n',
  'force-app/main/default/lwc/invoiceCard/invoiceCard.js-meta.xml': meta(
    '<LightningComponentBundle xmlns="http://soap.sforce.com/2006/04/metadata">\n'
    + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>'),
};
// The second commit changes a class, a field, the layout and the bundle, and adds a class and a
// field; Greeting and Notes__c stay as they were.
const SECOND = {
  'force-app/main/default/classes/InvoiceService.cls':
    'public with sharing class InvoiceService {\n    public static Decimal total(Decimal net, Decimal rate) {\n'
    + '        return net * (1 + rate);\n    }\n}\n',
  'force-app/main/default/classes/TaxRates.cls':
    'public class TaxRates {\n    public static final Decimal STANDARD = 0.2;\n}\n',
  'force-app/main/default/classes/TaxRates.cls-meta.xml': apexMeta,
  'force-app/main/default/objects/Invoice__c/fields/Amount__c.field-meta.xml':
    field('Amount__c', 'Net Amount', 'Currency', '    <precision>18</precision>\n    <scale>2</scale>\n'),
  'force-app/main/default/objects/Invoice__c/fields/Due_Date__c.field-meta.xml':
    field('Due_Date__c', 'Due Date', 'Date'),
  'force-app/main/default/layouts/Invoice__c-Invoice Layout.layout-meta.xml':
    layout(['Name', 'Amount__c', 'Due_Date__c']),
  'force-app/main/default/lwc/invoiceCard/invoiceCard.html':
    '<template>\n    <p>Invoice {recordId}</p>\n</template>\n',
};

function git(folder, args) {
  return execFileSync('git', ['-C', folder, ...args], {
    encoding: 'utf8',
    env: { ...process.env, GIT_AUTHOR_NAME: 'Demo', GIT_AUTHOR_EMAIL: 'demo@example.invalid',
      GIT_COMMITTER_NAME: 'Demo', GIT_COMMITTER_EMAIL: 'demo@example.invalid', GIT_CONFIG_NOSYSTEM: '1' },
  });
}

function writeTree(folder, files) {
  for (const [relative, text] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, relative)), { recursive: true });
    writeFileSync(join(folder, relative), text);
  }
}

// The repository with "before" at the first commit and "main" (checked out) at the second.
function makeRepository(folder) {
  mkdirSync(folder, { recursive: true });
  git(folder, ['init', '-q', '-b', 'main']);
  writeTree(folder, FIRST);
  git(folder, ['add', '-A']);
  git(folder, ['commit', '-q', '--no-gpg-sign', '-m', 'Invoices: first version']);
  git(folder, ['branch', 'before']);
  writeTree(folder, SECOND);
  git(folder, ['add', '-A']);
  git(folder, ['commit', '-q', '--no-gpg-sign', '-m', 'Invoices: tax rate, due date']);
  return folder;
}

// ---- The server ----

const scratch = mkdtempSync(join(tmpdir(), 'wrenfold-demo-'));
const workspace = join(scratch, 'workspace');
mkdirSync(workspace);
const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const connection = rpc.createMessageConnection(
  new rpc.StreamMessageReader(child.stdout),
  new rpc.StreamMessageWriter(child.stdin),
);
const waiters = [];
let latest = null;
connection.onNotification((method, params) => {
  if (verbose) console.log(`<- ${method} ${JSON.stringify(params)}`);
  if (method !== 'workflow/stateChanged') return;
  latest = params.state;
  for (const waiter of [...waiters]) {
    if (waiter.predicate(latest)) {
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(latest);
    }
  }
});
connection.listen();
const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));

async function call(method, params) {
  if (verbose) console.log(`-> ${method} ${JSON.stringify(params ?? null)}`);
  return connection.sendRequest(method, params);
}

// The next state that satisfies the predicate; a state that ends the job otherwise (an error
// screen, or a message on the screen) ends the demo with its text.
// The state may have arrived before the reply to the request that caused it, so the latest one
// is looked at first; each wait names a state the previous step cannot have shown.
function settled(predicate) {
  return new Promise((resolve, reject) => {
    const waiter = {
      predicate: (s) => {
        if (s.kind === 'error' || (s.errorMessage && !s.activeOperation)) {
          reject(new Error(s.message ?? s.errorMessage));
          return true;
        }
        return predicate(s);
      },
      resolve,
    };
    if (latest && waiter.predicate(latest)) {
      resolve(latest);
      return;
    }
    waiters.push(waiter);
  });
}

const gitSide = (path, name, isCurrent) => ({
  kind: 'git', path, branch: { name, kind: 'local', isCurrent, create: false, base: null },
});
const idle = (s) => s.kind === 'selecting' && !s.activeOperation;

function table(rows) {
  const columns = ['type', 'name', 'change', 'verdict'];
  const cells = rows.map((r) => [r.metadataType, r.name, r.change,
    r.deployable ? 'deployable' : `blocked: ${r.blockReason ?? ''}`]);
  const widths = columns.map((c, i) => Math.max(c.length, ...cells.map((row) => row[i].length)));
  const line = (values) => values.map((v, i) => v.padEnd(widths[i])).join('  ').trimEnd();
  return [line(columns), line(widths.map((w) => '-'.repeat(w))), ...cells.map(line)].join('\n');
}

async function run() {
  const init = await call('initialize', { protocolVersion: 41, workspaceRoot: workspace,
    capabilities: { progress: true, log: 'standard' } });
  let source;
  let target;
  if (compareOrgs) {
    [source, target] = orgPair.map((alias) => ({ kind: 'org', alias }));
    await call('workflow/loadOrgs');
    await settled((s) => idle(s) && s.orgs.length > 0);
    console.log(`comparing org ${orgPair[0]} (source) with org ${orgPair[1]} (target)`);
  } else {
    const repository = makeRepository(join(scratch, 'invoices'));
    source = gitSide(repository, 'main', true);
    target = gitSide(repository, 'before', false);
    console.log(`comparing ${repository}: branch main (source) with branch before (target), one commit apart`);
  }
  await call('workflow/selectSource', { endpoint: source });
  let state = await settled((s) => idle(s) && s.source);
  await call('workflow/selectTarget', { endpoint: target });
  state = await settled((s) => idle(s) && s.target);
  // Every component of each type, one type after the other; the last type's pick goes with
  // the compare request.
  let picked = [];
  for (const type of TYPES) {
    if (state.currentType !== type) {
      await call('workflow/selectMetadataType', { metadataType: type, currentSelection: picked });
      state = await settled((s) => idle(s) && s.currentType === type);
    }
    picked = state.components.map((c) => c.apiName).slice(0, compareOrgs ? ORG_LIST_LIMIT : undefined);
  }
  await call('workflow/compare', { currentSelection: picked });
  const review = await settled((s) => s.kind === 'reviewing');
  console.log(`\n${review.sourceAlias} -> ${review.targetAlias}: ${review.differences.length} rows\n`);
  console.log(table(review.differences));
  for (const warning of review.dependencyWarnings) console.log(`\nnote: ${warning}`);
  return init;
}

let failed = false;
let init;
try {
  init = await run();
} catch (error) {
  failed = true;
  console.error(`demo: ${error.message}`);
} finally {
  try {
    await call('shutdown');
  } catch { /* the server may be gone already */ }
  child.stdin.end();
  const code = await exited;
  connection.dispose();
  const log = init?.log?.path;
  if (log && existsSync(log)) {
    // The log lies in the demo's temporary workspace, which goes now: show what it counted.
    const commands = new Map();
    for (const line of readFileSync(log, 'utf8').split('\n').filter(Boolean)) {
      const record = JSON.parse(line);
      if (record.event !== 'cli') continue;
      const name = record.command.split(' ').slice(0, 2).join(' ');
      commands.set(name, (commands.get(name) ?? 0) + 1);
    }
    const counted = [...commands].map(([command, n]) => `${n} × ${command}`).join(', ');
    console.log(`\nsession log (${log}): ${counted || 'no outside command'}`);
  }
  rmSync(scratch, { recursive: true, force: true });
  if (failed || code !== 0) process.exitCode = 1;
}
