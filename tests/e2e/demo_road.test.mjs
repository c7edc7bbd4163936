// The newcomer's road: the demo compares the two commits of the project it writes and prints
// the review rows as a table, through the real server and without any `sf`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { binary } from './support/server.mjs';

test('the demo prints the rows of its two commits', () => {
  const demo = join(dirname(fileURLToPath(import.meta.url)), 'demo.mjs');
  const output = execFileSync(process.execPath, [demo], {
    encoding: 'utf8',
    env: { PATH: '/usr/bin:/bin', HOME: process.env.HOME ?? '/tmp', LANG: 'C.UTF-8', WRENFOLD_BINARY: binary },
  });
  const rows = output.split('\n').map((line) => line.trim().split(/\s{2,}/)).filter((cells) => cells.length === 4);
  const table = Object.fromEntries(rows.slice(2).map(([type, name, change, verdict]) => [`${type} ${name}`, [change, verdict]]));
  assert.deepEqual(rows[0], ['type', 'name', 'change', 'verdict']);
  assert.deepEqual(table, {
    'CustomField Invoice__c.Amount__c': ['UPDATE', 'deployable'],
    'CustomField Invoice__c.Due_Date__c': ['ADD', 'deployable'],
    'CustomField Invoice__c.Notes__c': ['NO_CHANGE', 'deployable'],
    'CustomObject Invoice__c': ['NO_CHANGE', 'deployable'],
    'ApexClass Greeting': ['NO_CHANGE', 'deployable'],
    'ApexClass InvoiceService': ['UPDATE', 'deployable'],
    'ApexClass TaxRates': ['ADD', 'deployable'],
    'LightningComponentBundle invoiceCard': ['UPDATE', 'deployable'],
    'Layout Invoice__c-Invoice Layout': ['UPDATE', 'deployable'],
  });
  assert.match(output, /note: Dependency discovery is unavailable for a git source\./);
  assert.doesNotMatch(output, /\bsf /, 'no sf call');
});
