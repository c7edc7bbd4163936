// JSON-RPC envelopes before initialisation, as raw frames: parse and request errors, ids echoed
// unchanged, notifications unanswered, and "shutdown" as the last frame ever read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { frame, request, runRaw } from './support/server.mjs';

const parseError = '{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Could not parse the JSON-RPC message."}}';
const missingMethod = (id) => `{"jsonrpc":"2.0","id":${id},"error":{"code":-32600,"message":"The request is missing the method field."}}`;
const notInitialized = (id) => `{"jsonrpc":"2.0","id":${id},"error":{"code":-32000,"message":"The server has not been initialized."}}`;

const cases = [
  { name: 'empty body', body: '', reply: parseError },
  { name: 'not JSON', body: 'hello', reply: parseError },
  { name: 'trailing text', body: '{"id":1,"method":"x"} x', reply: parseError },
  { name: 'two values', body: '{} {}', reply: parseError },
  { name: 'number out of range', body: '{"id":1e400,"method":"x"}', reply: parseError },
  { name: 'invalid UTF-8 in a string', body: Buffer.from([0x22, 0xff, 0x22]), reply: parseError },
  { name: 'unparseable notification is still answered', body: '{"method":"x"', reply: parseError },
  { name: '127 nested arrays are read', body: '['.repeat(127) + ']'.repeat(127), reply: missingMethod('null') },
  { name: '128 nested arrays are refused', body: '['.repeat(128) + ']'.repeat(128), reply: parseError },
  { name: '128 nested objects are refused', body: '{"a":'.repeat(127) + '{}' + '}'.repeat(127), reply: parseError },
  { name: 'a million open brackets', body: '['.repeat(1_000_000), reply: parseError },
  { name: 'empty array', body: '[]', reply: missingMethod('null') },
  { name: 'a number', body: '5', reply: missingMethod('null') },
  { name: 'method not a string', body: '{"id":3,"method":7}', reply: missingMethod(3) },
  { name: 'notification without method', body: '{"params":{}}', reply: missingMethod('null') },
  { name: 'string id', body: '{"id":"a-1","method":"workflow/loadOrgs"}', reply: notInitialized('"a-1"') },
  { name: 'object id', body: '{"id":{"b":[1,{"c":null}],"a":2},"method":"workflow/x"}', reply: notInitialized('{"b":[1,{"c":null}],"a":2}') },
  { name: 'null id', body: '{"id":null,"method":"workflow/x"}', reply: notInitialized('null') },
  { name: 'negative id', body: '{"id":-7,"method":"workflow/x"}', reply: notInitialized(-7) },
  { name: 'large id', body: '{"id":18446744073709551615,"method":"workflow/x"}', reply: notInitialized('18446744073709551615') },
  { name: 'method names are exact', body: '{"id":1,"method":"Shutdown"}', reply: notInitialized(1) },
  { name: 'notification gets no reply', body: '{"jsonrpc":"2.0","method":"workflow/loadOrgs"}', reply: null },
];

for (const c of cases) {
  test(`envelope: ${c.name}`, async () => {
    const result = await runRaw(frame(c.body));
    assert.deepEqual(result.frames, c.reply === null ? [] : [c.reply]);
    assert.equal(result.stderr, '');
    assert.equal(result.code, 0);
  });
}

test('envelope: shutdown before initialize answers {} and nothing after it is read', async () => {
  const result = await runRaw(
    [request(1, 'workflow/getState'), request('s', 'shutdown'), request(2, 'initialize', {}), Buffer.from('garbage')],
    { closeInput: false },
  );
  assert.deepEqual(result.frames, [notInitialized(1), '{"jsonrpc":"2.0","id":"s","result":{}}']);
  assert.equal(result.stderr, '');
  assert.equal(result.code, 0);
});

test('envelope: shutdown as a notification also stops the server', async () => {
  const result = await runRaw([frame('{"method":"shutdown"}'), request(1, 'workflow/getState')], { closeInput: false });
  assert.deepEqual(result.frames, []);
  assert.equal(result.code, 0);
});
