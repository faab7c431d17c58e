// The app's key equivalents in Debian's Chromium against quorel-host: the page
// client matches them against the menus the host hands out and they come back
// as "quorel-hotkey" events, only once the page asked; the editing keys stay
// with a focused text field. Also the page's reports of the device.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startHost } from './host.js';

let host;
let chrome;
let page;

before(async () => {
  host = await startHost();
  chrome = await openPage(host.url);
  ({ page } = chrome);
  // Every event of the utilities plugin, from the start: one sent before the
  // page asked would be seen.
  await page.evaluate(async () => {
    const { Plugins } = await import('/quorel-bridge.js');
    window.heard = [];
    for (const name of ['quorel-hotkey', 'deviceOrientationDidChange', 'userShakedDevice',
      'keyboardWillShowNotification', 'keyboardDidHideNotification']) {
      Plugins.QuorelUtilities.addListener(name, (data) => window.heard.push([name, data]));
    }
  });
});

after(async () => {
  await chrome?.close();
  await host?.stop();
});

const heard = (name) => page.evaluate(
  (n) => window.heard.filter(([event]) => event === n).map(([, data]) => data), name);
// Waits until `count` events of `name` have come (or the test's time runs out).
const until = (name, count) => page.waitForFunction(
  ([n, c]) => window.heard.filter(([event]) => event === n).length >= c, [name, count]);
const actions = async () => (await heard('quorel-hotkey')).map((d) => d.action);
const utilities = (method) => page.evaluate(async (m) => {
  const { Plugins } = await import('/quorel-bridge.js');
  return Plugins.QuorelUtilities[m]();
}, method);

test('the menus keys give their commands once the page listens, and not before', async () => {
  await page.locator('h1').click();
  await page.keyboard.press('Control+Shift+O');
  // Asked twice: both answered, each key still heard once.
  assert.equal(await utilities('initHotkeyListener'), undefined);
  assert.equal(await utilities('initHotkeyListener'), undefined);
  const keys = [
    ['Control+Shift+O', 'openPopularSong'], ['Control+O', 'openSong'],
    ['Control+Comma', 'openMusicalPreferneces'], ['Control+Shift+Comma', 'openAppSettings'],
    ['Control+1', 'appModeSongwriting'], ['Control+S', 'saveSong'],
    ['Control+Shift+S', 'saveSongAs'], ['Control+Z', 'undo'], ['Control+Shift+Z', 'redo'],
    ['Control+C', 'copyChord'], ['Control+V', 'pasteChord'], ['Control+E', 'exportMidi'],
    ['Control+P', 'exportPdf'],
  ];
  for (const [key] of keys) await page.keyboard.press(key);
  await until('quorel-hotkey', keys.length);
  assert.deepEqual(await actions(), keys.map(([, action]) => action));
  // Keys of no entry send nothing: the last event stays the last.
  await page.keyboard.press('Control+Shift+P');
  await page.keyboard.press('Control+E');
  await until('quorel-hotkey', keys.length + 1);
  assert.deepEqual((await actions()).slice(keys.length), ['exportMidi']);
});

test('in a text field the editing keys edit the text and the others still send', async () => {
  const before = (await actions()).length;
  const field = page.locator('#options');
  await field.fill('');
  await field.focus();
  await page.keyboard.type('ab');
  await page.keyboard.press('Control+Z');
  await page.keyboard.press('Control+S');
  await until('quorel-hotkey', before + 1);
  assert.notEqual(await field.inputValue(), 'ab', 'Ctrl+Z should have undone the typing');
  await page.locator('h1').click();
  await page.keyboard.press('Control+Z');
  await until('quorel-hotkey', before + 2);
  assert.deepEqual((await actions()).slice(before), ['saveSong', 'undo']);
});

test('the page reports the keyboard, a shake and the orientation of the device', async () => {
  for (const method of ['initKeyboardObserver', 'initDeviceShakeObserver',
    'initDeviceOrientationObserver']) {
    assert.equal(await utilities(method), undefined);
  }
  await page.evaluate(async () => {
    const { callPlugin } = await import('/quorel-bridge.js');
    await callPlugin('QuorelRuntime', 'reportDevice', { keyboardHeight: 320 });
    await callPlugin('QuorelRuntime', 'reportDevice', { keyboardHeight: 0 });
  });
  await until('keyboardDidHideNotification', 1);
  assert.deepEqual(await heard('keyboardWillShowNotification'),
    [{ keyboardWillShowNotification: true, keyboardHeight: 320 }]);

  // A shake is three hard jolts within a second, and is told once.
  const jolt = (times) => page.evaluate((n) => {
    for (let i = 0; i < n; i += 1) {
      const event = new Event('devicemotion');
      event.accelerationIncludingGravity = { x: 30, y: 0, z: 9.81 };
      window.dispatchEvent(event);
    }
  }, times);
  await jolt(4);
  await until('userShakedDevice', 1);

  // A window taller than wide is a portrait device: nothing to send, as the
  // reduced orientation starts as portrait; turned back wide, "left".
  const shaped = (portrait) => page.waitForFunction(
    (p) => matchMedia('(orientation: portrait)').matches === p
      && new Promise((r) => requestAnimationFrame(() => r(true))), portrait);
  await page.setViewportSize({ width: 600, height: 900 });
  await shaped(true);
  await page.setViewportSize({ width: 1180, height: 800 });
  await shaped(false);
  await until('deviceOrientationDidChange', 1);
  assert.deepEqual(await heard('deviceOrientationDidChange'), [{ orientation: 'left' }]);
  assert.deepEqual(await heard('userShakedDevice'), [{ userShakedDevice: true }]);
});

test('the demo page lists the shortcuts and shows the command of a key', async () => {
  const rows = await page.$$eval('#menu-shortcuts tr',
    (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.equal(rows.length, 20);
  assert.deepEqual(rows.find(([title]) => title === 'Song: Open popular song...'),
    ['Song: Open popular song...', 'Ctrl+Shift+O']);
  assert.deepEqual(rows.find(([title]) => title === 'Export: Copy song link'),
    ['Export: Copy song link', '']);
  await page.click('#device-watch');
  await page.waitForSelector('#device-watch:disabled');
  await page.locator('h1').click();
  await page.keyboard.press('Control+Shift+O');
  await page.waitForFunction(() => document.getElementById('menu-last').textContent
    === 'openPopularSong');
});
