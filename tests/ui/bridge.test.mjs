// The page's bridge module against a stand-in for the program's scheme: JSON,
// raw bytes, failures and events.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
globalThis.location = { origin: 'strandel://app' };
globalThis.fetch = async (url, init) => {
  calls.push({ url, init });
  const name = decodeURIComponent(url.slice('strandel://app/ipc/'.length));
  const reply = (status, type, body) => new Response(body, { status, headers: { 'Content-Type': type } });
  if (name === 'json') return reply(200, 'application/json', JSON.stringify({ echo: JSON.parse(init.body) }));
  if (name === 'bytes') return reply(200, 'application/octet-stream', new Uint8Array([0, 255, 128, 10]));
  if (name === 'null') return reply(200, 'application/json', 'null');
  if (name === 'refused') return reply(403, 'text/plain', 'only the program\'s own page is served');
  if (name === 'down') throw new TypeError('Load failed');
  return reply(500, 'application/json', JSON.stringify(`Command ${name} not found`));
};

const { invoke, listen } = await import('../../ui/modules/bridge.js');

test('commands are POSTed with their JSON arguments and answer JSON', async () => {
  assert.deepEqual(await invoke('json', { a: [1, 'x'] }), { echo: { a: [1, 'x'] } });
  assert.equal(calls.at(-1).url, 'strandel://app/ipc/json');
  assert.equal(calls.at(-1).init.method, 'POST');
  assert.deepEqual(await invoke('json'), { echo: {} });
  assert.equal(await invoke('null'), null);
});

test('raw bytes arrive as an ArrayBuffer', async () => {
  const bytes = await invoke('bytes');
  assert.ok(bytes instanceof ArrayBuffer);
  assert.deepEqual([...new Uint8Array(bytes)], [0, 255, 128, 10]);
});

test('failures reject with the message string', async () => {
  await assert.rejects(invoke('load_qrn_settings '), (m) => m === 'Command load_qrn_settings  not found');
  assert.equal(calls.at(-1).url, 'strandel://app/ipc/load_qrn_settings%20');
  await assert.rejects(invoke('refused'), (m) => m === 'only the program\'s own page is served');
  await assert.rejects(invoke('down'), (m) => m === 'Could not reach the native program: Load failed');
});

test('events reach their listeners until they stop listening', () => {
  const seen = [];
  const stop = listen('qrn-update-progress', (p) => seen.push(p));
  listen('other', () => seen.push('wrong'));
  globalThis.__strandelBridge.deliver('qrn-update-progress', { done: 1 });
  listen('qrn-update-progress', () => { throw new Error('a broken listener does not stop the others'); });
  globalThis.__strandelBridge.deliver('qrn-update-progress', { done: 2 });
  stop();
  globalThis.__strandelBridge.deliver('qrn-update-progress', { done: 3 });
  assert.deepEqual(seen, [{ done: 1 }, { done: 2 }]);
});
