// A fixed table of .forceignore lines and paths, shared by the checks that hold a matcher against
// the library the Salesforce CLI reads .forceignore with (`ignore` 5.3.2, its defaults first).
export const CLI_DEFAULTS = ['**/*.dup', '**/.*', '!.sf', '**/.sf/**', '!**/.sf/orgs', '!**/.sf/orgs/**',
  '**/.sf/orgs/*/**', '!**/.sf/orgs/*/remoteMetadata', '!**/.sf/orgs/*/remoteMetadata/**',
  '**/package2-descriptor.json', '**/package2-manifest.json'];

// The text the library is given for a file's contents: one `add` of the defaults, then the file.
export const cliText = (contents) => `${CLI_DEFAULTS.join('\n')}\n${contents}`;

const BOM = '\uFEFF';

// Each a whole file; most of one line.
export const FILES = [
  '**/classes/[D]rop.*', '**/classes/[!D]rop.*', '**/classes/[^D]rop.*', '**/classes/[d]ROP.cls',
  '**/[a-ä]pfel/*', '**/[z-ä]pfel/*', '**/[À-ÿ]pfel/*', '**/[Ä-ö]pfel/*', '**/[a-z]pfel/*', '**/[A-z]pfel/**',
  '**/????.cls', '**/[ab][cd][ab][cd][ab][cd][ab].cls', '**/[ab][cd].cls', '**/a?b.cls', 'classes[/]A.cls',
  'classes/[/]A.cls', '??.cls', '?.cls', '**/[]a].cls', '**/[\\]a].cls', '**/[]]x.cls', '**/[[:upper:]]*.cls',
  '**/[[:alpha:]].cls', '**/[a-]x.cls', '**/[-a]x.cls', '**/[0-9].cls', '**/[9-0].cls', '**/[z-a].cls',
  '**/[z-!].cls', '**/[ö-ä].cls', '**/[a-😀].cls', '**/[😀-😁].cls', '**/[😀].cls', '**/😀.cls', '**/[ä].cls',
  '**/[Ä].cls', '\\1/', '\\d.cls', '**/\\d.cls', '**/\\w.cls', '**/\\W.cls', '**/\\s.cls', '**/\\b.cls',
  '\\*.cls', '**/\\*.cls', 'star\\*', '\\ lead.cls', '\\!imp.cls', '!imp.cls', '\\#hash.cls', '#hash.cls',
  'docs/**/', 'docs/**', 'docs/', 'docs', '/docs', 'docs/ ', 'docs/\t', 'docs/x ', '!/**', '**/[?].cls',
  '**/[*].cls', '**/[a?].cls', '**/[a*]b.cls', '*', '**', '***', '***/a.cls', '/**', '/*', '*/', '**/',
  '/classes', 'classes/', '/classes/', 'classes', 'a/**/b', 'a/**/**/b', 'a/**', '**/b/**', 'a/*/c',
  '**/K.cls', '**/k.cls', '**/s.cls', '**/S.cls', '**/ss.cls', '**/ẞ.cls', '**/ß.cls', '**/ſ.cls', '**/A.CLS',
  '**/[A-Z].cls', '**/[a-z].cls', '**/[^a-z].cls', '**/trail  ', '**/trail\\ ', '**/trail\\  ', '**/trail \\ ',
  '#comment', '', '   ', '\\', 'a\\', 'a\\\\', '**/*.cls\t', '**/\\w*.cls', '**/*\\', 'x\\\\*', '\\\\(a',
  '\\\\)', '\\\\+.cls', '\\\\{2}', '\\\\.cls', 'a\\[b].cls', '\\[a].cls', '[a\\].cls', '[a\\\\].cls', '[a',
  '**/[a', 'a]', '{a}', '$x', '^x', 'a|b', '(a)', 'a+b', 'a.cls', '\\x41.cls', '\\u0041.cls', '\\cA',
  '\\k.cls', '\\0', '\\8', '\\.cls', '[\\d].cls', '[\\w-z].cls', '[\\b].cls', '**/*.{cls}', 'a{1,2}',
  `${BOM}**/A.cls`, `${BOM}!**/A.cls`, `${BOM}#x`, 'n?m?t?12/**', '*.cls\r', 'out/\n!out/keep.txt',
  'out/*\n!out/keep.txt', 'out/**\n!out/keep.txt\n!out/sub/', '**/a.cls\n!**/a.cls', `**/a.cls\n${BOM}!**/a.cls`,
  '*\n!*/\n!*.cls', '**/[ö-ä].cls\n**/*.md', '!.sf/**', '!**/.hidden', '!**/.hidden/**\n!**/.hidden',
  '!x.dup', '**/*.md\r\n!**/keep.md', 'classes\\/A.cls', '**/cl*es/', 'clas*/A.cls', '**/\\[a\\].cls',
  // Groups and back-references, which only an escaped backslash before "(" makes.
  '\\\\(a\\\\)\\1.cls', 'x\\\\(a\\\\|b\\\\)\\1', '\\\\(b*\\\\)\\1x', '\\\\(a\\\\)\\2',
  'x\\\\(\\\\(a\\\\)\\\\)\\2', '\\\\(a\\\\)\\\\{2}', '\\1\\\\(a\\\\)',
];

// Paths as bytes (hex) where they are no UTF-8; otherwise text.
export const PATHS = [
  'classes/Drop.cls', 'classes/drop.cls', 'classes/Xrop.cls', 'classes/!rop.cls', 'classes/^rop.cls', 'classes/A.cls',
  'classes/a.cls', 'classes/B.cls', 'classes/]x.cls', 'classes/x.cls', 'force-app/main/default/classes/A.cls',
  'force-app/main/default/classes/A.cls-meta.xml', 'àpfel/x', 'Àpfel/x', 'apfel/x', 'Apfel/x', 'zpfel/x', 'öpfel/x',
  'Öpfel/x', '_pfel/x', 'abcä.cls', 'abcd.cls', 'ab.cls', 'abc.cls', 'a\tb.cls', 'a b.cls', 'axb.cls', 'acacaca.cls',
  'ac.cls', 'a.cls', 'A.cls', 'ä.cls', 'Ä.cls', '😀.cls', 'x/😀/y.cls', '😀😀.cls', '\u212A.cls', 'k.cls', 'K.cls',
  'ſ.cls', 's.cls', 'S.cls', 'ß.cls', 'ẞ.cls', 'ss.cls', '1/a.cls', 'd/a.cls', '5.cls', '*.cls', 'star*', 'starx',
  ' lead.cls', 'lead.cls', '!imp.cls', 'imp.cls', '#hash.cls', 'trail', 'trail ', 'trail  ', 'x/trail', 'a\\b.cls',
  'docs', 'docs/readme.md', 'docs/x/y/z.md', 'docs/x /a', 'a/docs/b', 'sub/docs', '?.cls', '[a].cls', 'a].cls',
  'out/keep.txt', 'out/other.txt', 'out/sub/keep.txt', 'out/sub/a/b.txt', 'a/b', 'a/b/c', 'a/x/y/b', 'a/x/c',
  'a', 'b', 'x/b/y', '.sf/orgs/x/remoteMetadata/a', '.sf/orgs/x/other', '.sf/config.json', '.sf/orgs/x',
  'a/.sf/orgs/x/remoteMetadata/b', '.hidden', 'a/.hidden/b', 'x.dup', 'X.DUP', 'package2-descriptor.json',
  'sub/package2-manifest.json', 'n1m2t312/file', 'n1m2t312', 'readme.md', 'keep.md', 'x/keep.md', '(a)', 'a+b',
  '\\+.cls', '\\\\.cls', 'x\\y', '{a}', '$x', '^x', 'a|b', 'AB.cls', '\u0001', '\u0000x', '0', '8', '8.cls',
  '\\(a', ')', 'cls', 'b.cls', 'a.cls/x', 'clazzes/A.cls', 'classes/sub/A.cls', 'abc/classes/A.cls',
  '\\a\\a\\.cls', 'x\\a\\a\\', 'x\\a\\b\\', 'x\\b\\b\\', '\\bb\\bb\\x', '\\b\\b\\x', '\\\\x',
  'x\\\\a\\\\a', '\\a\\\\a\\', '\\a\\', '\u0001\\a\\',
  { hex: '61 62 ff 2e 63 6c 73' }, { hex: 'e2 82 2e 63 6c 73' }, { hex: 'ed a0 80 78 2e 63 6c 73' },
  { hex: 'f0 9f 98 2e 63 6c 73' }, { hex: 'c3 28 2e 63 6c 73' }, { hex: 'f4 90 80 80 2e 63 6c 73' },
];

export const pathBytes = (path) => (typeof path === 'string'
  ? Buffer.from(path, 'utf8') : Buffer.from(path.hex.replaceAll(' ', ''), 'hex'));
// The name as Node reads it: each ill-formed sequence one U+FFFD.
export const pathText = (path) => pathBytes(path).toString('utf8');

// Lines drawn from the pieces the library's rewrite treats apart, by a fixed seed: the same lines
// every run.
const PIECES = ['*', '**', '***', '?', '/', '/', '[', ']', '!', '^', '\\', 'a', 'A', 'b', 'c', 'ä', 'Ä', '😀',
  '-', 'z', '0', '9', ' ', '\t', '.', '#', BOM, '(', ')', '{', '}', '+', '|', '$', '\\\\', '[!', '[^', '[]',
  'k', '\u212A', 'ſ', 's', '\\d', '\\w', '\\1', '\\*', '\\ ', '\\!', '\\#', '\\[', '\\]', 'cls', '.cls', 'x',
  '\\b', '\\s', '\\c', '\\x4', '\\u00e', '{2}', '{1,', ',', ':', '=', '\r'];

export function drawnLines(count, seed = 20261216) {
  let state = seed;
  const next = (n) => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return (state >>> 8) % n;
  };
  const lines = [];
  for (let i = 0; i < count; ++i) {
    let line = next(4) === 0 ? '!' : '';
    const length = 1 + next(7);
    for (let k = 0; k < length; ++k) {
      line += PIECES[next(PIECES.length)];
    }
    lines.push(line);
  }
  return lines;
}

// Paths for the drawn lines: names made of the same letters.
export const DRAWN_PATHS = ['a', 'A', 'b', 'a/b', 'ab', 'a b', 'a\tb', 'aä', 'aÄ', 'a😀', '😀', 'k', 'K', '\u212A',
  'ſ', 's', 'S', 'x.cls', 'a/x.cls', 'a/b/c.cls', 'z', '0', '9', '-', '!', '^', '#', '*', '?', '[', ']', '(', ')',
  '{', '}', '+', '|', '$', '\\', 'a\\b', 'abc', 'a/b/c', 'cls', '.cls', 'a.cls', 'zz/a', '0/9', 'a-z', '1',
  '\u0001', '\u0004', 'a,b', 'a:b', 'a=b', '{2}', 'aa', 'aaa', 'x/y/z/a', ' ', 'a ', ' a', 'c/a/b/x.cls'];
