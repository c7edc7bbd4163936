// The fake `sf`'s .forceignore matcher: the library the Salesforce CLI reads the file with
// (`ignore` 5.3.2, installed for the end-to-end tests), fed as the CLI feeds it. The first line of
// standard input is the file's bytes as hex (JSON); each later line a path relative to the file's
// folder, its bytes as hex (JSON); each answer a line "1" (left out) or "0". A file the library
// cannot compile leaves nothing out, as for the CLI.
'use strict';
const path = require('node:path');
const readline = require('node:readline');
const ignore = require(path.join(__dirname, '..', 'e2e', 'node_modules', 'ignore'));

const DEFAULTS = ['**/*.dup', '**/.*', '!.sf', '**/.sf/**', '!**/.sf/orgs', '!**/.sf/orgs/**',
  '**/.sf/orgs/*/**', '!**/.sf/orgs/*/remoteMetadata', '!**/.sf/orgs/*/remoteMetadata/**',
  '**/package2-descriptor.json', '**/package2-manifest.json'];

let matcher;
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const text = Buffer.from(JSON.parse(line), 'hex').toString('utf8');
  if (matcher === undefined) {
    try {
      matcher = ignore().add(`${DEFAULTS.join('\n')}\n${text}`);
    } catch {
      matcher = null;
    }
    return;
  }
  let leftOut = false;
  try {
    leftOut = matcher !== null && matcher.ignores(text);
  } catch {
    leftOut = false;
  }
  process.stdout.write(leftOut ? '1\n' : '0\n');
});
