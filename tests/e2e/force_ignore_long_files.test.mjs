// The server's .forceignore matcher against the library the Salesforce CLI reads the file with
// (`ignore` 5.3.2, its defaults first), on long files: many lines sharing a folder's name and
// differing in a short run of letters, runs that overlap one another, and the drawn lines all in
// one file, where the last line that matches decides among hundreds. The paths are asked in order
// of one matcher, so that a folder's verdict, once kept, decides for the paths after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import ignore from 'ignore';
import { DRAWN_PATHS, cliText, drawnLines } from './support/force_ignore_table.mjs';

const PROBE = process.env.WRENFOLD_IGNORE_PROBE;

const compiles = (line) => {
  try {
    ignore().add(line);
    return true;
  } catch {
    return false;
  }
};

// The paths on which the server and the library (given the lines it can compile) disagree.
function differences(contents, paths) {
  const text = cliText(contents);
  const run = spawnSync(PROBE, {
    input: JSON.stringify([{
      text: Buffer.from(text, 'utf8').toString('hex'),
      paths: paths.map((path) => Buffer.from(path, 'utf8').toString('hex')),
    }]),
    maxBuffer: 1 << 26,
  });
  assert.equal(run.status, 0, run.stderr.toString());
  const [answer] = JSON.parse(run.stdout.toString());
  const matcher = ignore().add(text.split(/\r?\n/).filter(compiles).join('\n'));
  const wrong = paths.filter((path, k) => answer.ignored[k] !== matcher.ignores(path))
    .map((path) => `${path}: CLI ${matcher.ignores(path)}`);
  return { wrong, leftOut: answer.ignored.filter(Boolean).length };
}

// A project's paths, some in folders the lines below name, in several letter cases.
const PROJECT = [
  'sfdx-project.json', 'README.md', 'force-app/main/default/classes/A.cls',
  'force-app/main/default/classes/A.cls-meta.xml', 'force-app/main/default/lwc/widget/widget.js',
  'force-app/main/default/objects/Thing__c/fields/Name__c.field-meta.xml', 'force-app/x5a/A.cls',
  'force-app/main/x5b/B.cls', 'force-app/main/X55C/c.cls', 'force-app/main/x55d/d.cls', 'force-app/x5/e.cls',
  'force-app/a/b/c/x99a/f.cls', 'force-app/a/x99a', 'force-app/x10a/x1b/g.cls', 'other/x5a/h.cls',
  'force-app/x1a', 'force-app/x1a/', 'force-app/main/nxmxtx4/i.cls', 'force-app/NAMBTC42/j.cls',
  'force-app/nxmxtx42k.cls', 'force-app/main/abcd/k.cls', 'force-app/abce/l.cls', 'force-app/bcde.md',
  'force-app/aab/m.cls', 'force-app/aaab.cls', 'force-app/b/n.cls', 'force-app/xab/bc/o.cls',
  'force-app/main/default/classes/keep/p.cls', 'force-app/main/default/classes/Keep7.cls',
];

test('lines sharing the package directory differ by a short run: each leaves out its folders', { skip: !PROBE }, () => {
  const lines = [];
  for (let i = 0; i < 100; ++i) {
    lines.push(`force-app/**/x${i}[a-c]/`);
  }
  lines.push('!force-app/**/x99a/', '!**/x1b/');
  const { wrong, leftOut } = differences(lines.join('\n'), PROJECT);
  assert.deepEqual(wrong, []);
  assert.ok(leftOut >= 4, `${leftOut} left out`);
});

test('runs that overlap one another and lines with no run of their own', { skip: !PROBE }, () => {
  const lines = ['**/abcd/**', '**/bc*', '**/*cde*', '**/b/**', '**/aab*', '!**/xab/**', 'force-app/*/', '!force-app/main/',
    '**/classes/*', '!**/classes/[Kk]eep*', '*.md', '**/n?m?t?4/**', '**/n?m?t?42/**', '**/n?m?t?42*'];
  for (let i = 0; i < 300; ++i) {
    lines.push(`**/n?m?t?${i + 1000}/**`);
  }
  const { wrong, leftOut } = differences(lines.join('\n'), PROJECT);
  assert.deepEqual(wrong, []);
  assert.ok(leftOut >= 10, `${leftOut} left out`);
});

test('the drawn lines all in one file: the last of them that matches decides', { skip: !PROBE }, () => {
  const drawn = drawnLines(1500);
  for (const lines of [drawn, drawn.slice(0, 400), drawn.slice(700, 1000)]) {
    assert.deepEqual(differences(lines.join('\n'), [...DRAWN_PATHS, ...PROJECT]).wrong, []);
  }
});
