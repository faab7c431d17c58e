// What the demo page tells its user when the host goes away and when it comes
// back as a new launch whose token the page does not have.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startHost } from './host.js';

let first;
let second;
let chrome;
let page;

before(async () => {
  first = await startHost();
  chrome = await openPage(first.url);
  ({ page } = chrome);
});

after(async () => {
  await chrome?.close();
  await first?.stop();
  await second?.stop();
});

const status = () => page.$eval('#status', (s) => ({ state: s.dataset.state, text: s.textContent }));

test('the page says so when the host is gone, and which address to open after a restart', async () => {
  const port = first.port;
  await first.stop();
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('not running'));
  const gone = await status();
  assert.equal(gone.state, 'lost');
  assert.match(gone.text, new RegExp(`Quorel is not running at http://127\\.0\\.0\\.1:${port}/\\. Start quorel-host`));

  // A new launch on the same port: a new token, which this page does not have.
  second = await startHost({ args: ['--port', String(port)] });
  await page.waitForFunction(() => document.getElementById('status').dataset.state === 'refused');
  const refused = await status();
  assert.match(refused.text, /no longer accepts this page: it was started again\. Open the address it printed/);
  assert.doesNotMatch(refused.text, /connection lost|connected/);

  // Calls fail at once, saying why, and nothing more reaches the host.
  const code = await page.evaluate(async () => {
    const { Plugins } = await import('/quorel-bridge.js');
    try {
      await Plugins.QuorelRuntime.ping();
      return 'answered';
    } catch (e) {
      return e.code;
    }
  });
  assert.equal(code, 'REFUSED');
  const log = await second.logged(/wrong token/);
  assert.equal(log.match(/wrong token/g).length, 1, log);
});
