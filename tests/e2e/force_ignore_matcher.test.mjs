// The server's .forceignore matcher against the library the Salesforce CLI reads the file with
// (`ignore` 5.3.2, given the CLI's defaults and the file's text in one `add`), on a fixed table of
// lines and paths. The one difference allowed: a line the library cannot compile makes the CLI
// leave out nothing at all, while the server applies the file's other lines and names that one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import ignore from 'ignore';
import { FILES, PATHS, cliText, pathBytes, pathText } from './support/force_ignore_table.mjs';

const PROBE = process.env.WRENFOLD_IGNORE_PROBE;

const compiles = (line) => {
  try {
    ignore().add(line);
    return true;
  } catch {
    return false;
  }
};

test('the server leaves out what the CLI leaves out, on every line and path of the table', { skip: !PROBE }, () => {
  const request = FILES.map((file) => ({
    text: Buffer.from(cliText(file), 'utf8').toString('hex'),
    paths: PATHS.map((path) => pathBytes(path).toString('hex')),
  }));
  const run = spawnSync(PROBE, { input: JSON.stringify(request), maxBuffer: 1 << 26 });
  assert.equal(run.status, 0, run.stderr.toString());
  const answers = JSON.parse(run.stdout.toString());
  const wrong = [];
  FILES.forEach((file, i) => {
    const lines = cliText(file).split(/\r?\n/);
    const refused = lines.filter((line) => !compiles(line));
    assert.deepEqual(answers[i].uncompilable, refused, `the lines of ${JSON.stringify(file)} it cannot compile`);
    // The declared reading: the other lines apply.
    const matcher = ignore().add(lines.filter((line) => compiles(line)).join('\n'));
    PATHS.forEach((path, k) => {
      const expected = matcher.ignores(pathText(path));
      if (answers[i].ignored[k] !== expected) {
        wrong.push(`${JSON.stringify(file)} on ${JSON.stringify(pathText(path))}: CLI ${expected}`);
      }
    });
  });
  assert.deepEqual(wrong, []);
});
