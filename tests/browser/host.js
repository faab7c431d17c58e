// Starts quorel-host in a directory of its own and stops it again.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import WebSocket from 'ws';

export const hostBinary = process.env.QUOREL_HOST;
if (!hostBinary) throw new Error('QUOREL_HOST must name the quorel-host executable');

export async function startHost({ dataDir, device, args = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quorel-host-test-'));
  const dirs = { caches: join(dir, 'cache'), data: dataDir ?? join(dir, 'data'), config: join(dir, 'config') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  const child = spawn(hostBinary, [
    '--cache-dir', dirs.caches, '--data-dir', dirs.data, '--config-dir', dirs.config,
    ...(device ? ['--device', device] : []), ...args,
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`quorel-host exited with ${code}: ${stderr}`)));
  });
  const parsed = new URL(url);
  const token = new URLSearchParams(parsed.hash.slice(1)).get('token');
  return {
    url, token, dirs, child,
    port: Number(parsed.port),
    origin: `http://127.0.0.1:${parsed.port}`,
    stderr: () => stderr,
    // Resolves once the host's log matches: its lines reach us through a pipe,
    // after the answer that followed them may have.
    logged(pattern) {
      return new Promise((resolve) => {
        const look = () => {
          if (!pattern.test(stderr)) return false;
          child.stderr.off('data', look);
          resolve(stderr);
          return true;
        };
        if (!look()) child.stderr.on('data', look);
      });
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.on('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A bare upgrade request, so that every header is exactly what the test says.
export function upgradeStatus(port, { path, host, origin }) {
  const headers = {
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
  };
  if (host !== undefined) headers.Host = host;
  if (origin !== undefined) headers.Origin = origin;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, headers, setHost: host === undefined });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

// A bridge client over a plain WebSocket, as the page would be.
export async function connect(host, { origin = host.origin, token = host.token } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${host.port}/bridge?token=${token}`, { origin });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
    ws.once('unexpected-response', (_, res) => reject(new Error(`refused: ${res.statusCode}`)));
  });
  let nextId = 1;
  const waiting = new Map();
  const events = [];
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if ('event' in message) events.push(message);
    const key = message.id === null ? 'null' : message.id;
    const resolve = waiting.get(key);
    if (resolve) {
      waiting.delete(key);
      resolve(message);
    }
  });
  return {
    ws, events,
    call(plugin, method, options = {}) {
      const id = nextId++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        ws.send(JSON.stringify({ id, plugin, method, options }));
      });
    },
    // The answer to a text that carries no usable id.
    sendRaw(text) {
      return new Promise((resolve) => {
        waiting.set('null', resolve);
        ws.send(text);
      });
    },
    close() {
      ws.close();
    },
  };
}
