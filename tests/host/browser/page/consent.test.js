// The consent banner and the page's tracking prompt in Debian's Chromium
// against quorel-host: the prompt appears once, its answer is kept in the
// configuration directory, and the outbox shows what would have been reported.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, startHost } from './host.js';

const tool = process.env.QUOREL_TOOL;
let host;
let chrome;
let page;

const setting = (name) => page.textContent(`#consent-settings dd[data-setting="${name}"]`);
const events = () => execFileSync(tool, ['events', '--data-dir', host.dirs.data], { encoding: 'utf8' })
  .split('\n').filter(Boolean).map((line) => JSON.parse(line));

before(async () => {
  host = await startHost();
  chrome = await openPage(host.url);
  ({ page } = chrome);
});

after(async () => {
  await chrome?.close();
  await host?.stop();
});

test('the launch asked the page to keep the screen awake and was recorded', async () => {
  const pending = await page.evaluate(async () => {
    const { Plugins } = await import('/quorel-bridge.js');
    return Plugins.QuorelRuntime.pageRequests();
  });
  assert.equal(pending.keepScreenAwake, true);
  assert.equal(pending.trackingPrompt, null);
  assert.deepEqual(events().map((e) => e.event), ['launch']);
  assert.equal(await setting('trackingAuthorization'), 'not-determined');
});

test('the banner lies above the controls, never over one', async () => {
  await page.waitForSelector('#consent', { state: 'visible' });
  const covered = await page.evaluate(() => {
    const banner = document.getElementById('consent').getBoundingClientRect();
    return [...document.querySelectorAll('button, input, select, textarea')]
      .filter((control) => !document.getElementById('consent').contains(control))
      .filter((control) => {
        const r = control.getBoundingClientRect();
        return r.width > 0 && r.left < banner.right && r.right > banner.left
          && r.top < banner.bottom && r.bottom > banner.top;
      })
      .map((control) => control.id || control.textContent);
  });
  assert.deepEqual(covered, []);
});

test('declining turns both settings off without a prompt, and the banner goes', async () => {
  await page.click('#consent-decline');
  await page.waitForSelector('#consent', { state: 'hidden' });
  await page.waitForFunction(() =>
    document.querySelector('#consent-settings dd[data-setting="autoLogAppEventsEnabled"]')?.textContent === 'off');
  assert.equal(await page.$('dialog.quorel-tracking-prompt'), null);
  assert.equal(await setting('advertiserIDCollectionEnabled'), 'off');
});

test('accepting shows the prompt once; its answer sticks and activates the app once', async () => {
  await page.click('#consent-open');
  await page.click('#consent-accept');
  await page.waitForSelector('dialog.quorel-tracking-prompt[open]');
  await page.click('dialog.quorel-tracking-prompt button[value="allow"]');
  await page.waitForFunction(() =>
    document.querySelector('#consent-settings dd[data-setting="trackingAuthorization"]')?.textContent === 'authorized');
  assert.equal(await setting('autoLogAppEventsEnabled'), 'on');
  assert.equal(await setting('advertiserIDCollectionEnabled'), 'on');
  assert.equal(readFileSync(join(host.dirs.config, 'tracking-authorization'), 'utf8'), 'authorized\n');

  await page.reload();
  await page.waitForSelector('#status.ok');
  // Answered before: the banner stays away until asked for.
  assert.equal(await page.isHidden('#consent'), true);
  await page.click('#consent-open');
  await page.click('#consent-accept');
  await page.waitForFunction(() =>
    document.querySelector('#consent-settings dd[data-setting="trackingAuthorization"]')?.textContent === 'authorized');
  assert.equal(await page.$('dialog.quorel-tracking-prompt'), null, 'asked once');

  const outbox = events();
  assert.deepEqual(outbox.map((e) => e.event), ['launch', 'activateApp']);
  assert.equal(outbox[1].autoLogAppEventsEnabled, true);
  assert.equal(outbox[1].advertiserIDCollectionEnabled, true);
});
