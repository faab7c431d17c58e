// The local bridge's door: who may open the socket, what a session may send,
// and what the HTTP side serves. No browser needed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import WebSocket from 'ws';
import { startHost, upgradeStatus, connect } from './host.js';

let host;
let other;
before(async () => {
  host = await startHost();
  other = await startHost();
});
after(async () => {
  await host?.stop();
  await other?.stop();
});

test('the upgrade is refused with 403 unless host, origin and token are all ours', async () => {
  const ok = { host: `127.0.0.1:${host.port}`, origin: host.origin, path: `/bridge?token=${host.token}` };
  const cases = [
    ['foreign origin', { ...ok, origin: 'http://evil.example' }, 403],
    ['origin of another port', { ...ok, origin: `http://127.0.0.1:${host.port + 1}` }, 403],
    ['missing origin', { ...ok, origin: undefined }, 403],
    ['"null" origin', { ...ok, origin: 'null' }, 403],
    ['wrong host', { ...ok, host: `evil.example:${host.port}` }, 403],
    ['host without our port', { ...ok, host: '127.0.0.1' }, 403],
    ['missing token', { ...ok, path: '/bridge' }, 403],
    ['empty token', { ...ok, path: '/bridge?token=' }, 403],
    ['wrong token', { ...ok, path: `/bridge?token=${'0'.repeat(64)}` }, 403],
    ['token one character short', { ...ok, path: `/bridge?token=${host.token.slice(0, -1)}` }, 403],
    ["another instance's token", { ...ok, path: `/bridge?token=${other.token}` }, 403],
    ['everything right', ok, 101],
    ['localhost form', { ...ok, host: `localhost:${host.port}`, origin: `http://localhost:${host.port}` }, 101],
  ];
  for (const [name, request, status] of cases) {
    assert.equal(await upgradeStatus(host.port, request), status, name);
  }
  // Still serving after all that.
  const client = await connect(host);
  assert.deepEqual((await client.call('QuorelRuntime', 'ping')).result, {});
  client.close();
});

test('a refused upgrade that carries the right token never puts the token in the log', async () => {
  const ok = { host: `127.0.0.1:${host.port}`, origin: host.origin, path: `/bridge?token=${host.token}` };
  const refusals = [
    ['foreign origin', { ...ok, origin: 'http://evil.example' }],
    ['missing origin', { ...ok, origin: undefined }],
    ['rebound host', { ...ok, host: `evil.example:${host.port}` }],
    ['token in a fragment', { ...ok, path: `/bridge#token=${host.token}`, origin: 'http://evil.example' }],
    ['page address with its fragment', { ...ok, path: `/#token=${host.token}`, host: 'evil.example' }],
  ];
  for (const [name, request] of refusals) {
    assert.equal(await upgradeStatus(host.port, request), 403, name);
  }
  // The last refusal's line, with or without its fragment.
  const log = await host.logged(/refused \/(#\S*)?: the Host header does not name this host/);
  assert.match(log, /refused \/bridge: the Origin is not this host's page/);
  assert.match(log, /refused \/bridge: the Host header does not name this host/);
  assert.ok(!log.includes(host.token), 'the token is in the log');
});

test('the token is at least 128 bits and new for every launch', () => {
  assert.match(host.token, /^[0-9a-f]{32,}$/);
  assert.notEqual(host.token, other.token);
});

test('a malformed message gets an error answer and the connection stays up', async () => {
  const client = await connect(host);
  for (const text of ['{not json', '[1,2]', '42', '{"id": 7}']) {
    const answer = await (text === '{"id": 7}'
      ? new Promise((resolve) => {
        client.ws.once('message', (d) => resolve(JSON.parse(d.toString())));
        client.ws.send(text);
      })
      : client.sendRaw(text));
    assert.equal(answer.error?.code, 'MALFORMED_MESSAGE', text);
  }
  const unknown = await client.call('QuorelNoSuchPlugin', 'x');
  assert.equal(unknown.error.code, 'UNKNOWN_PLUGIN');
  const badOptions = await client.call('QuorelRuntime', 'writeCacheFile', []);
  assert.equal(badOptions.error.code, 'BAD_OPTIONS');
  assert.deepEqual((await client.call('QuorelRuntime', 'ping')).result, {});
  client.close();
});

test('an oversized frame closes that session only', async () => {
  const client = await connect(host);
  const closed = new Promise((resolve) => client.ws.once('close', (code) => resolve(code)));
  client.ws.send('x'.repeat((1 << 20) + 1));
  // 1009 (too big) as a rule; 1006 when the host's close frame is lost because
  // it drops the connection while the client is still sending the frame.
  assert.ok([1009, 1006].includes(await closed));
  const fresh = await connect(host);
  assert.deepEqual((await fresh.call('QuorelRuntime', 'ping')).result, {});
  fresh.close();
});

test('sessions are limited', async () => {
  const open = [];
  for (let i = 0; i < 8; i++) open.push(await connect(host));
  await assert.rejects(connect(host), /refused: 403/);
  for (const c of open) c.close();
  await Promise.all(open.map((c) => new Promise((r) => (c.ws.readyState === WebSocket.CLOSED ? r() : c.ws.once('close', r)))));
  // Closed sessions free their places.
  let client;
  for (let attempt = 0; !client; attempt++) {
    client = await connect(host).catch((e) => {
      if (attempt > 50) throw e;
      return null;
    });
  }
  client.close();
});

function rawGet(port, path, hostHeader = `127.0.0.1:${port}`) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(`GET ${path} HTTP/1.1\r\nHost: ${hostHeader}\r\nConnection: close\r\n\r\n`);
    });
    let data = '';
    socket.on('data', (d) => { data += d; });
    socket.on('end', () => {
      const [head, ...body] = data.split('\r\n\r\n');
      resolve({ status: Number(head.split(' ')[1]), head: head.toLowerCase(), body: body.join('\r\n\r\n') });
    });
    socket.on('error', reject);
  });
}

test('static files come only from the web root, with a CSP and no CORS', async () => {
  const page = await rawGet(host.port, '/');
  assert.equal(page.status, 200);
  assert.match(page.body, /<title>Quorel<\/title>/);
  assert.match(page.head, new RegExp(`content-security-policy:.*connect-src ws://127\\.0\\.0\\.1:${host.port} ws://localhost:${host.port}`));
  assert.match(page.head, /script-src 'self'/);
  assert.doesNotMatch(page.head, /access-control-allow/);
  for (const path of ['/../../../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/..%2f..%2fetc/passwd',
    '//etc/passwd', '/./index.html', '/nope.js', '/web/../index.html']) {
    const r = await rawGet(host.port, path);
    assert.equal(r.status, 404, path);
    assert.doesNotMatch(r.body, /root:/);
  }
  assert.equal((await rawGet(host.port, '/', `evil.example:${host.port}`)).status, 403);
});
