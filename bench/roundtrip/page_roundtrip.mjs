// Round trip of 10,000 small calls from a page in Debian's Chromium through
// quorel-host's socket, against the floor of a plain WebSocket echo server on
// loopback reached from the same page. Uses the browser tests' packages:
//   QUOREL_HOST=build/release/bin/quorel-host node bench/roundtrip/page_roundtrip.mjs
// Chromium's page clock is coarse, so each sample is the mean of a batch of 20
// calls made one after another.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const testsDir = fileURLToPath(new URL('../../tests/host/browser/page/', import.meta.url));
const require = createRequire(join(testsDir, 'package.json'));
const { chromium } = require('playwright-core');
const { WebSocketServer } = require('ws');
const { startHost } = await import(join(testsDir, 'host.js'));

const calls = 10000;
const echo = new WebSocketServer({ host: '127.0.0.1', port: 0 });
echo.on('connection', (ws) => ws.on('message', (data) => ws.send(data.toString())));
await new Promise((r) => echo.once('listening', r));

const host = await startHost();
const profile = mkdtempSync(join(tmpdir(), 'quorel-bench-chromium-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(host.url);
  await page.waitForSelector('#status.ok');
  // The page's CSP allows only our socket: the floor runs from a blank page.
  const measure = async (target, body, arg) => target.evaluate(body, arg);
  const bridge = await measure(page, async (n) => {
    const { Plugins } = await import('/quorel-bridge.js');
    const batch = 20;
    const samples = n / batch;
    for (let i = 0; i < 500; i++) await Plugins.QuorelRuntime.ping();
    const per = [];
    for (let s = 0; s < samples; s++) {
      const t0 = performance.now();
      for (let i = 0; i < batch; i++) await Plugins.QuorelRuntime.ping();
      per.push((performance.now() - t0) / batch);
    }
    per.sort((a, b) => a - b);
    return { median: per[samples >> 1] * 1000, p99: per[Math.floor(samples * 0.99)] * 1000 };
  }, calls);
  const blank = await browser.newPage();
  const floor = await measure(blank, async ([port, n]) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    await new Promise((r) => (ws.onopen = r));
    let resolveNext;
    ws.onmessage = () => resolveNext();
    const once = () => new Promise((r) => { resolveNext = r; ws.send('{"id":1,"result":{}}'); });
    const batch = 20;
    const samples = n / batch;
    for (let i = 0; i < 500; i++) await once();
    const per = [];
    for (let s = 0; s < samples; s++) {
      const t0 = performance.now();
      for (let i = 0; i < batch; i++) await once();
      per.push((performance.now() - t0) / batch);
    }
    per.sort((a, b) => a - b);
    return { median: per[samples >> 1] * 1000, p99: per[Math.floor(samples * 0.99)] * 1000 };
  }, [echo.address().port, calls]);
  const line = (name, f) => console.log(
    `${name.padEnd(48)} median ${f.median.toFixed(1).padStart(7)} µs   p99 ${f.p99.toFixed(1).padStart(7)} µs   ×${(f.median / floor.median).toFixed(1)} floor`);
  console.log(`round trip of ${calls} small calls from a page in Chromium (batches of 20)`);
  line('floor: plain WebSocket echo from the page', floor);
  line('browser host: QuorelRuntime.ping from the page', bridge);
  console.log(`goal ≤ 350 µs median: ${bridge.median <= 350 ? 'met' : 'missed'}`);
} finally {
  await browser.close();
  await host.stop();
  echo.close();
  rmSync(profile, { recursive: true, force: true });
}
