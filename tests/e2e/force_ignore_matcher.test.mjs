// The server's .forceignore matcher against the library the Salesforce CLI reads the file with
// (`ignore` 5.3.2, given the CLI's defaults and the file's text in one `add`), on a fixed table of
// lines and paths. The one difference allowed: a line the library cannot compile makes the CLI
// leave out nothing at all, while the server applies the file's other lines and names that one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import ignore from 'ignore';
import { DRAWN_PATHS, FILES, PATHS, cliText, drawnLines, pathBytes, pathText } from './support/force_ignore_table.mjs';

const PROBE = process.env.WRENFOLD_IGNORE_PROBE;

const compiles = (line) => {
  try {
    ignore().add(line);
    return true;
  } catch {
    return false;
  }
};

// Each file against each path: the verdicts and the lines that cannot compile.
function differences(files, paths) {
  const request = files.map((file) => ({
    text: Buffer.from(cliText(file), 'utf8').toString('hex'),
    paths: paths.map((path) => pathBytes(path).toString('hex')),
  }));
  const run = spawnSync(PROBE, { input: JSON.stringify(request), maxBuffer: 1 << 26 });
  assert.equal(run.status, 0, run.stderr.toString());
  const answers = JSON.parse(run.stdout.toString());
  const wrong = [];
  files.forEach((file, i) => {
    const lines = cliText(file).split(/\r?\n/);
    const refused = lines.filter((line) => !compiles(line));
    if (JSON.stringify(answers[i].uncompilable) !== JSON.stringify(refused)) {
      wrong.push(`${JSON.stringify(file)}: cannot compile ${JSON.stringify(refused)}, server ${JSON.stringify(answers[i].uncompilable)}`);
    }
    // The declared reading: the other lines apply.
    const matcher = ignore().add(lines.filter((line) => compiles(line)).join('\n'));
    paths.forEach((path, k) => {
      const expected = matcher.ignores(pathText(path));
      if (answers[i].ignored[k] !== expected) {
        wrong.push(`${JSON.stringify(file)} on ${JSON.stringify(pathText(path))}: CLI ${expected}`);
      }
    });
  });
  return wrong;
}

test('the server leaves out what the CLI leaves out, on every line and path of the table', { skip: !PROBE }, () => {
  assert.deepEqual(differences(FILES, PATHS), []);
});

test('the server leaves out what the CLI leaves out, on lines drawn from the rewrite\'s pieces', { skip: !PROBE }, () => {
  const drawn = drawnLines(1500);
  // Alone, and in files of a few lines, where a later line may take a path back.
  const files = [...drawn, ...Array.from({ length: 300 }, (_, i) => drawn.slice(i * 5, i * 5 + 5).join('\n'))];
  assert.deepEqual(differences(files, DRAWN_PATHS), []);
});
