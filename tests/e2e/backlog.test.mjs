// A client that pipelines requests and stops reading its replies: the server stops reading
// requests once the replies it holds pass 64 MiB, and then delivers every reply, in order, when
// the client reads again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseFrames, request, startRaw } from './support/server.mjs';

const MiB = 1024 * 1024;

// Bytes the process has read so far, standard input above all.
function bytesRead(pid) {
  const line = readFileSync(`/proc/${pid}/io`, 'utf8').split('\n').find((l) => l.startsWith('rchar:'));
  return Number(line.split(/\s+/)[1]);
}

test('replies pile up to a bound while the client does not read, then all arrive in order', { skip: process.platform !== 'linux' && 'reads /proc' }, async () => {
  // Each reply echoes its 1 MiB id, so 160 requests owe the client 160 MiB.
  const count = 160;
  const ids = Array.from({ length: count }, (_, i) => `${String(i).padStart(4, '0')}${'x'.repeat(MiB)}`);
  const { child, exited } = startRaw();
  child.stdout.pause();
  for (const id of ids) child.stdin.write(request(id, 'workflow/getState'));

  // Wait until the server stops reading: two equal readings a while apart.
  let previous = -1;
  let current = bytesRead(child.pid);
  for (let i = 0; i < 120 && current !== previous; i += 1) {
    await sleep(500);
    previous = current;
    current = bytesRead(child.pid);
  }
  assert.equal(current, previous, 'the server went on reading');
  assert.ok(current < 120 * MiB, `read ${current} bytes of ${count} MiB of requests while its replies went unread`);

  const chunks = [];
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  child.stdout.resume();
  child.stdin.end();
  const result = await exited;
  assert.equal(result.code, 0);
  assert.equal(result.stderr, '');
  const replies = parseFrames(Buffer.concat(chunks)).map((body) => JSON.parse(body));
  assert.equal(replies.length, count);
  replies.forEach((reply, i) => {
    assert.equal(reply.id, ids[i], `reply ${i}`);
    assert.equal(reply.error.message, 'The server has not been initialized.');
  });
});
