// Computes the rows of `ReplacementReference` in replacement_reference_test.cpp beside it: for
// each (entry of sfdx-project.json's "replacements", absolute path of a file in the project on
// disk), whether the Salesforce CLI would change the file's text as it deploys it. Run by hand,
// never by the build: the rows are pasted into the test so they stay pinned to the CLI's answers.
//
//   mkdir -p /tmp/mm && cd /tmp/mm && npm init -y && npm install minimatch@9
//   node tests/integration/replacement_paths_reference.mjs /tmp/mm
//
// It reproduces the CLI's check with the glob library the CLI uses (minimatch 9.x, default
// options, the platform's own rules, so the "C:/" rows run as on Windows):
//   - an entry names a file when `filename` is a string and the file's path, with "/" between
//     its folders, ends with it; or when `glob` is a string and minimatch(file, "**/" + glob);
//     a `filename` or `glob` that is not a string names nothing;
//   - a named file changes when the entry's `regexToReplace` matches in the text, when its
//     `stringToReplace` occurs in the text, or when it has neither (the CLI then writes the
//     value between every two characters).
// Each file below holds "TOKEN". A row's note marks where the binary blocks although the CLI
// leaves the file alone, and why.
import { createRequire } from 'node:module';
import path from 'node:path';

const folder = process.argv[2];
if (!folder) {
    console.error('usage: node replacement_paths_reference.mjs <folder holding minimatch 9>');
    process.exit(2);
}
const require = createRequire(path.join(path.resolve(folder), 'package.json'));
const { minimatch } = require('minimatch');
const version = require('minimatch/package.json').version;
if (!version.startsWith('9.')) {
    console.error(`minimatch ${version} found; the CLI uses 9.x`);
    process.exit(2);
}

const TEXT = 'TOKEN';
const R = '/home/dev/r'; // the project folder, named "r"
const CLASSES = `${R}/force-app/main/default/classes`;
const A = `${CLASSES}/A.cls`;

const s = (member) => JSON.stringify({ ...member, stringToReplace: 'TOKEN' });
const rows = [
    // filename: a plain suffix of the absolute path
    [s({ filename: 'force-app/main/default/classes/A.cls' }), A],
    [s({ filename: 'Constants.cls' }), `${CLASSES}/AppConstants.cls`],
    [s({ filename: 'es/Rep23.cls' }), `${CLASSES}/Rep23.cls`],
    [s({ filename: 'A.cls' }), `${CLASSES}/BA.cls`],
    [s({ filename: '' }), A],
    [s({ filename: '' }), `${R}/force-app/main/default/lwc/c/c.js`],
    [s({ filename: '/force-app/main/default/classes/PagedResult.cls' }), `${CLASSES}/PagedResult.cls`],
    [s({ filename: 'r/force-app/main/default/classes/A.cls' }), A],
    [s({ filename: A }), A],
    [s({ filename: 'A.cls' }), `${CLASSES}/A.cls-meta.xml`],
    [s({ filename: 'other/force-app/main/default/classes/A.cls' }), A],
    [s({ filename: './force-app/main/default/classes/A.cls' }), A,
        'a leading "./" is taken as the project folder'],
    [s({ filename: 'force-app/main/default/classes/A.cls' }),
        'C:/Users/dev/r/force-app/main/default/classes/A.cls'],
    // glob: matched against the absolute path after "**/"
    [s({ glob: 'force-app/**/*.cls' }), A],
    [s({ glob: '/force-app/**/*.cls' }), A],
    [s({ glob: 'force-app//main/**/*.cls' }), A],
    [s({ glob: 'x/../force-app/**/*.cls' }), A],
    [s({ glob: '*/../A.cls' }), A],
    [s({ glob: 'r/force-app/**/*.cls' }), A],
    [s({ glob: 'dev/r/**/*.cls' }), A],
    [s({ glob: '*/A.cls' }), A],
    [s({ glob: '{,x}/A.cls' }), A],
    [s({ glob: 'force-app/**/*.{cls,trigger}' }), `${R}/force-app/main/default/triggers/T.trigger`],
    [s({ glob: 'force-app/**/*.{cls,trigger}' }), `${CLASSES}/A.cls-meta.xml`],
    [s({ glob: 'lwc/**' }), `${R}/force-app/main/default/lwc/c/c.js`],
    [s({ glob: 'classes/?.cls' }), A],
    [s({ glob: 'classes/?.cls' }), `${CLASSES}/\u{e9}.cls`],
    [s({ glob: 'classes/?.cls' }), `${CLASSES}/\u{1F600}.cls`],
    [s({ glob: 'classes/??.cls' }), `${CLASSES}/\u{1F600}.cls`],
    [s({ glob: '*.cls' }), `${CLASSES}/.cls`],
    [s({ glob: 'force-app/**/*.cls' }), `/home/dev/.work/r/force-app/main/default/classes/A.cls`],
    [s({ glob: '.work/r/**/*.cls' }), `/home/dev/.work/r/force-app/main/default/classes/A.cls`],
    [s({ glob: 'classes/*' }), `${CLASSES}/.hidden`],
    [s({ glob: 'force-app/**/*.cls' }), `${R}/force-app/main/.x/A.cls`],
    [s({ glob: 'A.cls/' }), A],
    [s({ glob: 'default/classes' }), `${CLASSES}/`],
    [s({ glob: 'default/classes' }), `${CLASSES}/x`],
    [s({ glob: '' }), A],
    [s({ glob: 'force-app/**/*.cls' }), 'C:/Users/dev/r/force-app/main/default/classes/A.cls'],
    [s({ glob: 'r/force-app/**/*.cls' }), 'C:/Users/dev/r/force-app/main/default/classes/A.cls'],
    [s({ glob: './force-app/**/*.cls' }), A, 'a leading "./" is taken as the project folder'],
    [s({ glob: '${a,b}.cls' }), `${CLASSES}/a.cls`, 'after "$" a brace is not read here'],
    [s({ glob: '${a,b}.cls' }), `${CLASSES}/\${a,b}.cls`],
    [s({ glob: '{a}.cls' }), `${CLASSES}/{a}.cls`],
    [s({ glob: '{a,{b,c}}.cls' }), `${CLASSES}/c.cls`],
    [s({ glob: '{1..3}.cls' }), `${CLASSES}/2.cls`],
    [s({ glob: '[AB].cls' }), A],
    [s({ glob: '[AB].cls' }), `${CLASSES}/C.cls`, 'character classes are not read here'],
    [s({ glob: '+(A|B).cls' }), `${CLASSES}/C.cls`, 'pattern groups are not read here'],
    // members that are not strings name nothing; an entry with no string to find replaces
    [s({ filename: null }), A],
    [s({ filename: 5 }), `${CLASSES}/A5`],
    [s({ glob: null }), `${CLASSES}/null`],
    [s({ glob: null, filename: 'A.cls' }), A],
    [JSON.stringify({ filename: 'A.cls' }), A],
    [JSON.stringify({ glob: '**/*.cls', replaceWithEnv: 'X' }), A],
    [JSON.stringify({ filename: 'A.cls', stringToReplace: 'OTHER' }), A],
    [JSON.stringify({ filename: 'A.cls', regexToReplace: 'OTHER' }), A,
        'the binary blocks every file a regex entry names; the CLI changes only where the regex matches'],
];

const windows = (file) => /^[A-Za-z]:\//.test(file);

function cliChanges(entry, file, text) {
    const options = windows(file) ? { platform: 'win32' } : {};
    const named =
        (typeof entry.filename === 'string' && file.endsWith(entry.filename)) ||
        (typeof entry.glob === 'string' && minimatch(file, '**/' + entry.glob, options));
    if (!named) {
        return false;
    }
    if (entry.regexToReplace !== undefined) {
        return new RegExp(entry.regexToReplace, 'g').test(text);
    }
    if (entry.stringToReplace === undefined) {
        return true;
    }
    return text.includes(entry.stringToReplace);
}

const cpp = (text) => {
    if (/[^\x20-\x7e]/.test(text) || text.includes(')"')) {
        return JSON.stringify(text).replace(/[^\x20-\x7e]/gu, (c) =>
            c.codePointAt(0) > 0xffff
                ? `\\U${c.codePointAt(0).toString(16).padStart(8, '0')}`
                : `\\u${c.codePointAt(0).toString(16).padStart(4, '0')}`);
    }
    return `R"(${text})"`;
};

console.log(`// minimatch ${version}`);
for (const [entry, file, note] of rows) {
    const cli = cliChanges(JSON.parse(entry), file, TEXT);
    const extra = note ? `, ${JSON.stringify(note)}` : '';
    console.log(`{${cpp(entry)}, ${cpp(file)}, ${cli}${extra}},`);
}
