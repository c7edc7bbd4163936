// Temporary folders and private copies of the fake `sf` for the end-to-end tests.
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const fakeSfDir = process.env.WRENFOLD_FAKE_SF_DIR;

// A new folder below the system's temporary folder, removed when the test ends. The server may
// still be running then (hooks run in the order they were added), and a background `sf` call of
// it may be writing below the folder: the removal tries again instead of failing the test, whose
// later hooks (the one that stops the server) would then never run.
export function folder(t, prefix) {
  const path = mkdtempSync(join(tmpdir(), prefix));
  t.after(() => rmSync(path, { recursive: true, force: true, maxRetries: 10, retryDelay: 50 }));
  return path;
}

// A private copy of the fake `sf` (a link in a folder of its own, so that its scenario and call
// log are this test's), answering by `rules`. `entries()` reads the call log's records, `calls()`
// only their argument lists; both are empty before the first call.
export function fakeSf(t, rules, prefix = 'wrenfold-sf-') {
  const dir = folder(t, prefix);
  symlinkSync(join(fakeSfDir, 'sf'), join(dir, 'sf'));
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify({ rules }));
  const log = join(dir, 'calls.jsonl');
  return {
    dir,
    entries: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean)
      .map((line) => JSON.parse(line)) : []),
    calls() { return this.entries().map((entry) => entry.argv); },
  };
}
