// Starts quorel-host in a directory of its own and stops it again.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import WebSocket from 'ws';
import { chromium } from 'playwright-core';

export const hostBinary = process.env.QUOREL_HOST;
if (!hostBinary) throw new Error('QUOREL_HOST must name the quorel-host executable');

// The host's sanitizer reports (in a sanitized build) go to files of their own
// in `folder`, kept apart from what the host says on standard error.
function sanitizerEnvironment(folder) {
  const env = { ...process.env };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TSAN_OPTIONS']) {
    env[name] = `${env[name] ? `${env[name]}:` : ''}log_path=${join(folder, 'report')}`;
  }
  return env;
}

// Hosts not stopped yet. A failing stop() stops them all first: a test file's
// hook that stops several hosts goes no further than the first that throws,
// and a host left running would keep the test process from ever ending.
const running = new Set();

export async function startHost({ dataDir, device, args = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quorel-host-test-'));
  const dirs = { caches: join(dir, 'cache'), data: dataDir ?? join(dir, 'data'), config: join(dir, 'config') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  const reports = join(dir, 'sanitizer');
  mkdirSync(reports);
  const child = spawn(hostBinary, [
    '--cache-dir', dirs.caches, '--data-dir', dirs.data, '--config-dir', dirs.config,
    ...(device ? ['--device', device] : []), ...args,
  ], { stdio: ['ignore', 'pipe', 'pipe'], env: sanitizerEnvironment(reports) });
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
  // Ends the host (once) and returns the texts of its sanitizer reports.
  let stopped = null;
  const halt = () => {
    stopped ??= (async () => {
      running.delete(halt);
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.on('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      const found = readdirSync(reports).map((name) => readFileSync(join(reports, name), 'utf8'));
      rmSync(dir, { recursive: true, force: true });
      return found;
    })();
    return stopped;
  };
  running.add(halt);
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
    // Stops the host; throws (failing the test or hook that stops it) when a
    // sanitizer reported anything in it, leaks at exit included.
    async stop() {
      const found = await halt();
      if (found.length > 0) {
        for (const other of [...running]) found.push(...await other());
        throw new Error(`quorel-host's sanitizer reported:\n${found.join('\n')}`);
      }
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

// Debian's Chromium, headless, with a profile of its own, and its page open at
// `url` once the bridge is connected. close() ends it and removes the profile.
export async function openPage(url, { acceptDownloads = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quorel-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    acceptDownloads,
    viewport: { width: 1180, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(url);
  await page.waitForSelector('#status.ok');
  return {
    browser,
    page,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
