// The yardstick of the .forceignore matcher benchmark (ignore_rules_bench.cpp): the library the
// Salesforce CLI reads a .forceignore with (`ignore` 5.3.2, as pinned for the end-to-end tests),
// timed over the same text and paths. Reads a JSON file {"text", "paths", "rounds", "budget_ms"};
// each round gives a fresh matcher the whole text in one `add` and asks `ignores` about the paths
// in order, as the CLI does, until all are asked or the asks have taken `budget_ms` (a file whose
// every path costs the library seconds). Prints the fastest round's times in milliseconds, wall
// and processor (all of node's threads), how many paths it asked and how many it left out.
// Usage: node bench/ignore_reference.mjs <input.json>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../tests/e2e/'));
const ignore = require('ignore');

const input = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const rounds = Math.max(1, input.rounds ?? 1);
const budget = input.budget_ms ?? Infinity;
const wall = () => Number(process.hrtime.bigint()) / 1e6;
const processor = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e3;
};
let best = null;
for (let round = 0; round < rounds; ++round) {
  const started = [wall(), processor()];
  const matcher = ignore().add(input.text);
  const added = [wall(), processor()];
  let leftOut = 0;
  let asked = 0;
  for (const path of input.paths) {
    if (matcher.ignores(path)) {
      ++leftOut;
    }
    if (++asked % 16 === 0 && wall() - added[0] > budget) {
      break;
    }
  }
  const ended = [wall(), processor()];
  const times = {
    add_ms: added[0] - started[0],
    ask_ms: ended[0] - added[0],
    total_ms: ended[0] - started[0],
    add_cpu_ms: added[1] - started[1],
    ask_cpu_ms: ended[1] - added[1],
    asked,
    left_out: leftOut,
  };
  if (best === null || times.total_ms < best.total_ms) {
    best = times;
  }
}
process.stdout.write(`${JSON.stringify({ version: require('ignore/package.json').version, ...best })}\n`);
