// Framing faults as raw bytes on standard input: each one stops the server in order (exit 0)
// with exactly one "stopping on frame error" line, after answering the frames before it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { frame, request, runRaw } from './support/server.mjs';

const stop = (text) => `wrenfold: stopping on frame error: ${text}\n`;
const ping = request(1, 'workflow/getState');
const notInitialized = '{"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"The server has not been initialized."}}';

const cases = [
  { name: 'empty input', input: Buffer.alloc(0), stderr: '', frames: [] },
  { name: 'clean end after a frame', input: ping, stderr: '', frames: [notInitialized] },
  { name: 'LF-only header lines', input: Buffer.from('Content-Length: 2\n\n{}'), stderr: '',
    frames: ['{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"The request is missing the method field."}}'] },
  { name: 'missing Content-Length', input: Buffer.from('Content-Type: x\r\n\r\n{}'),
    stderr: stop('frame header did not contain Content-Length'), frames: [] },
  { name: 'stray blank line after a frame', input: Buffer.concat([ping, Buffer.from('\r\n'), ping]),
    stderr: stop('frame header did not contain Content-Length'), frames: [notInitialized] },
  { name: 'negative length', input: Buffer.from('Content-Length: -12\r\n\r\n'),
    stderr: stop('invalid Content-Length value: -12'), frames: [] },
  { name: 'empty value', input: Buffer.from('Content-Length:\r\n\r\n'),
    stderr: stop('invalid Content-Length value: '), frames: [] },
  { name: 'length past 64 MiB', input: Buffer.from('Content-Length: +067108865\r\n\r\n'),
    stderr: stop('invalid Content-Length value: 67108865'), frames: [] },
  { name: 'length past 64 bits', input: Buffer.from('Content-Length: 18446744073709551616\r\n'),
    stderr: stop('invalid Content-Length value: 18446744073709551616'), frames: [] },
  { name: 'header line of 8193 bytes',
    input: Buffer.from(`X-Pad: ${'p'.repeat(8193 - 9)}\r\nContent-Length: 2\r\n\r\n{}`),
    stderr: stop('header line of 8193 bytes exceeded the 8192-byte limit'), frames: [] },
  { name: 'header line of 8192 bytes',
    input: Buffer.concat([Buffer.from(`X-Pad: ${'p'.repeat(8192 - 9)}\r\n`), ping]),
    stderr: '', frames: [notInitialized] },
  { name: 'invalid UTF-8 in the header', input: Buffer.from([0x43, 0xff, 0x0d, 0x0a]),
    stderr: stop('stream did not contain valid UTF-8'), frames: [] },
  { name: 'binary garbage', input: Buffer.from([0x00, 0x01, 0x9c, 0xfe, 0x0a, 0x0a]),
    stderr: stop('stream did not contain valid UTF-8'), frames: [] },
  { name: 'end inside a header line', input: Buffer.from('Content-Len'),
    stderr: stop('stream ended before the framed payload completed'), frames: [] },
  { name: 'end before the blank line', input: Buffer.from('Content-Length: 2\r\n'),
    stderr: stop('stream ended before the framed payload completed'), frames: [] },
  { name: 'end inside the body', input: Buffer.from('Content-Length: 67108864\r\n\r\n{"id":'),
    stderr: stop('stream ended before the framed payload completed'), frames: [] },
];

for (const c of cases) {
  test(`framing: ${c.name}`, async () => {
    const result = await runRaw(c.input);
    assert.equal(result.stderr, c.stderr);
    assert.deepEqual(result.frames, c.frames);
    assert.equal(result.code, 0);
  });
}

test('framing: an endless header line is refused while the client keeps writing', async () => {
  // 32 MiB of one line, never closed: the server must answer without waiting for its end.
  const line = Buffer.alloc(32 * 1024 * 1024, 0x61);
  const result = await runRaw([line], { closeInput: false });
  assert.equal(result.stderr, stop('header line of 8193 bytes exceeded the 8192-byte limit'));
  assert.equal(result.code, 0);
});

test('framing: frames after a framing fault are never read', async () => {
  const result = await runRaw(Buffer.concat([ping, Buffer.from('Content-Length: x\r\n\r\n'), ping, ping]));
  assert.deepEqual(result.frames, [notInitialized]);
  assert.equal(result.stderr, stop('invalid Content-Length value: x'));
});

test('framing: replies are compact JSON in frames with only a Content-Length header', async () => {
  const body = Buffer.from('{"jsonrpc":"2.0","id":"é","method":"x"}');
  const result = await runRaw(frame(body));
  const expected = '{"jsonrpc":"2.0","id":"é","error":{"code":-32000,"message":"The server has not been initialized."}}';
  assert.equal(result.stdout.toString('utf8'), `Content-Length: ${Buffer.byteLength(expected)}\r\n\r\n${expected}`);
});
