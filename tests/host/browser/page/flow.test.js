// How the browser host keeps up with pages that ask faster than they read: a
// page that reads every answer gets every answer, however many it asks for at
// once; a page that stops reading is slowed down, not fed the host's memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';
import { startHost, connect } from './host.js';

let host;
before(async () => {
  host = await startHost();
});
after(async () => {
  await host?.stop();
});

// The host's resident memory, in bytes.
function residentBytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^VmRSS:\s+(\d+) kB/m)[1]) * 1024;
}

// Settles with the answers, or fails as soon as the socket closes.
function answeredWhileOpen(client, calls) {
  const closed = new Promise((_, reject) => {
    client.ws.once('close', (code) => reject(new Error(`the host closed the socket: ${code}`)));
  });
  return Promise.race([Promise.all(calls), closed]);
}

// Under a sanitizer every byte costs several times as much: the floods are a
// fifth as long there, still many times what the host holds at once.
const flood = process.env.QUOREL_SANITIZE ? 0.2 : 1;

test('a burst of 50,000 calls is answered in full on an open socket', async () => {
  const client = await connect(host);
  const calls = [];
  const count = 50000 * flood;
  for (let i = 0; i < count; i++) calls.push(client.call('QuorelRuntime', 'ping'));
  const answers = await answeredWhileOpen(client, calls);
  assert.equal(answers.length, count);
  assert.ok(answers.every((a) => a.result && Object.keys(a.result).length === 0));
  assert.equal(client.ws.readyState, WebSocket.OPEN);
  client.close();
});

test('a page that stops reading is slowed down, and gets every answer once it reads again', async (t) => {
  const reader = await connect(host);
  const value = 'x'.repeat(500 * 1000);
  await reader.call('QuorelDataSync', 'setInUserDefaults', { key: 'big', value });
  const other = await connect(host);
  // Calls are answered in order on one thread: an answer to another page marks
  // the point by which the host has done what it took from this one.
  const barrier = () => other.call('QuorelDataSync', 'getFromUserDefaults', { key: 'none' });
  await barrier();
  const before = residentBytes(host.child.pid);

  reader.ws.pause();
  const calls = [];
  const count = 500 * flood;
  for (let i = 0; i < count; i++) {
    calls.push(reader.call('QuorelDataSync', 'getFromUserDefaults', { key: 'big' }));
  }
  await barrier();
  await barrier();
  const grown = residentBytes(host.child.pid) - before;
  t.diagnostic(`the host grew by ${Math.round(grown / 1048576)} MB while the page did not read`);
  // 500 answers of 500 kB would be 250 MB; the host holds what a few dozen take.
  // Under a sanitizer freed memory stays reserved for a while (AddressSanitizer's
  // quarantine), so the process's size says nothing about what the host holds.
  if (!process.env.QUOREL_SANITIZE) {
    assert.ok(grown < 120 * 1024 * 1024, `the host grew by ${Math.round(grown / 1048576)} MB`);
  }

  reader.ws.resume();
  const answers = await answeredWhileOpen(reader, calls);
  assert.equal(answers.length, count);
  assert.ok(answers.every((a) => a.result.value.length === value.length));
  reader.close();
  other.close();
});
