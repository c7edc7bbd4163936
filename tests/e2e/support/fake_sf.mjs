// Temporary folders and private copies of the fake `sf` for the end-to-end tests.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const fakeSfDir = process.env.WRENFOLD_FAKE_SF_DIR;
// The fake's small client (built with the tests): where it is given, each private copy of the fake
// is that client, and a resident answerer started here answers its calls without starting Python
// for each (tests/fake_sf/resident.py); the answers are the Python fake's own either way.
const fakeSfClient = process.env.WRENFOLD_FAKE_SF_CLIENT;

// A new folder below the system's temporary folder, removed when the test ends. The server may
// still be running then (hooks run in the order they were added), and it or a background `sf`
// call of it may be writing below the folder. The removal tries again, and should the folder
// still not go it is removed once the test process exits: the hook never throws, since a hook
// that throws skips the later ones, among them the one that stops the server, which would then
// keep the test process waiting for ever.
export function folder(t, prefix) {
  const path = mkdtempSync(join(tmpdir(), prefix));
  const remove = () => rmSync(path, { recursive: true, force: true, maxRetries: 10, retryDelay: 50 });
  t.after(() => {
    try {
      remove();
    } catch {
      process.once('exit', () => {
        try { remove(); } catch { /* left for the system's temporary-folder clean-up */ }
      });
    }
  });
  return path;
}

// The Salesforce CLI version the fake answers as (its version and its REST shapes); CTest runs the
// test files that make REST calls once more with WRENFOLD_FAKE_SF_VERSION=2.146.3, the CLI that
// refuses --json on `api request rest`.
export const cliVersion = process.env.WRENFOLD_FAKE_SF_VERSION || '2.150.6';

// Where only some cases of a file make REST calls, CTest runs just those once more (their names
// match WRENFOLD_REST_CASES, set in CMakeLists.txt), and the first run checks that no other case
// of the file makes one: such a case fails the file's run, naming itself.
const restCases = process.env.WRENFOLD_REST_CASES ? new RegExp(process.env.WRENFOLD_REST_CASES) : null;
const isRestCall = (argv) => argv[0] === 'api' && argv[1] === 'request' && argv[2] === 'rest';
function checkNoRestCall(t, calls) {
  try {
    if (calls().some(isRestCall)) {
      console.error(`"${t.name}" makes a REST call but is not among the cases run against sf 2.146.3: ` +
        "add it to the file's E2E_REST_CASES_<file name> in CMakeLists.txt");
      process.exitCode = 1;
    }
  } catch (error) {
    console.error(`"${t.name}": the sf call log could not be read: ${error.message}`);
    process.exitCode = 1;
  }
}

// A private copy of the fake `sf` (a link in a folder of its own, so that its scenario and call
// log are this test's), answering by `rules`. `entries()` reads the call log's records, `calls()`
// only their argument lists; both are empty before the first call. A test may read while a call
// is being logged: only lines ended by their newline are whole records.
export function fakeSf(t, rules, prefix = 'wrenfold-sf-') {
  // Added before the folder's removal, which runs after it.
  if (restCases && !restCases.test(t.name)) t.after(() => checkNoRestCall(t, () => sf.calls()));
  const dir = folder(t, prefix);
  if (fakeSfClient) {
    symlinkSync(fakeSfClient, join(dir, 'sf'));
    // It ends by itself once the folder is gone or this process has ended; until its socket is
    // there, the client answers with the Python fake.
    const resident = spawn('/usr/bin/python3', ['-S', join(fakeSfDir, 'resident.py'), dir], { stdio: 'ignore' });
    resident.on('error', () => {});
    resident.unref();
    t.after(() => { resident.kill(); });
  } else {
    symlinkSync(join(fakeSfDir, 'sf'), join(dir, 'sf'));
  }
  // The node of the tests runs the fake's .forceignore matcher, wherever the server's PATH leads.
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify({ cli_version: cliVersion, node: process.execPath, rules }));
  const log = join(dir, 'calls.jsonl');
  const sf = {
    dir,
    entries: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').slice(0, -1)
      .map((line) => JSON.parse(line)) : []),
    calls() { return this.entries().map((entry) => entry.argv); },
  };
  return sf;
}

// A `--json` answer of a command that succeeded, and of a `data query` returning `rows`.
export const ok = (result) => ({ status: 0, result, warnings: [] });
export const records = (rows, done = true) => ok({ records: rows, totalSize: rows.length, done });

// An org of `org list`, connected, as the real CLI lists it.
export const listedOrg = (alias, orgId) => ({ alias, username: `admin@${alias}.example`, orgId,
  instanceUrl: `https://${alias}.my.salesforce.com`, connectedStatus: 'Connected', instanceApiVersion: '65.0' });

// The rules of the org `alias`, asked for by its alias or its username: a retrieve copies the
// files below `root`, and a listing of a type in `listings` (type to full names) names those.
export const orgFolderRules = (alias, root, listings = {}) => [alias, listedOrg(alias).username].flatMap((who) => [
  { args_prefix: ['project', 'retrieve', 'start'], args_include: ['--target-org', who], retrieve_from: root },
  ...Object.entries(listings).map(([type, names]) => ({ args_prefix: ['org', 'list', 'metadata', '--metadata-type', type],
    args_include: ['--target-org', who], json: ok(names.map((fullName) => ({ fullName, type }))) })),
]);

// A component success of a DeployResult, newly created unless `fields` say otherwise (`changed`,
// `created`, or a `fileName` of its own).
export const componentSuccess = (type, fullName, fields = {}) => ({ changed: false, componentType: type, created: true,
  createdDate: '2026-12-12T10:00:04.000Z', deleted: false, fileName: `${type}/${fullName}`, fullName,
  problemType: null, success: true, ...fields });

// The DeployResult a finished `project deploy start` or `deploy report` carries in `result`, as
// the real CLI prints it: "Succeeded" with no failures, "SucceededPartial" with both, "Failed"
// with failures alone, and `success` true only without failures. `fields` replace any of its
// fields (`checkOnly` for a validation).
export function deployResult(successes, failures = [], fields = {}) {
  const empty = [];
  return {
    checkOnly: false, completedDate: '2026-12-12T10:00:05.000Z', createdBy: '005000000000001AAA',
    createdByName: 'Fake User', createdDate: '2026-12-12T10:00:00.000Z',
    details: { componentFailures: failures, componentSuccesses: successes,
      runTestResult: { codeCoverage: empty, codeCoverageWarnings: empty, failures: empty, flowCoverage: empty,
        flowCoverageWarnings: empty, numFailures: 0, numTestsRun: 0, successes: empty, totalTime: 0 } },
    done: true, id: '0Af5g00000ABCDEFGH', ignoreWarnings: false, lastModifiedDate: '2026-12-12T10:00:05.000Z',
    numberComponentErrors: failures.length, numberComponentsDeployed: successes.length,
    numberComponentsTotal: successes.length + failures.length, numberTestErrors: 0, numberTestsCompleted: 0,
    numberTestsTotal: 0, rollbackOnError: false, runTestsEnabled: false, startDate: '2026-12-12T10:00:01.000Z',
    status: failures.length ? (successes.length ? 'SucceededPartial' : 'Failed') : 'Succeeded',
    success: failures.length === 0, files: [], zipSize: 811, zipFileCount: 4,
    deployUrl: 'http://127.0.0.1:18080//lightning/setup/DeployStatus/page',
    ...fields,
  };
}
