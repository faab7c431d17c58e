// The demo page in Debian's Chromium against quorel-host: the client finds the
// socket, calls answer, listener events arrive and remove() stops them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startHost, connect } from './host.js';

const artifacts = process.env.QUOREL_ARTIFACTS;
let shared;
let host;
let otherDevice;
let chrome;
let page;

// Four beats of C at 120 BPM: a song file handed to the app at launch.
const SONG = Buffer.from([
  0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0,
  0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 13, 0x00, 0x90, 0x3c, 0x60, 0x8f, 0x00, 0x80, 0x3c, 0x00,
  0x00, 0xff, 0x2f, 0x00,
]);

before(async () => {
  shared = mkdtempSync(join(tmpdir(), 'quorel-shared-data-'));
  const song = join(shared, 'handed song.mid');
  writeFileSync(song, SONG);
  host = await startHost({ dataDir: shared, device: 'page-device', args: ['quorel:open-me', song] });
  otherDevice = await startHost({ dataDir: shared, device: 'other-device' });
  chrome = await openPage(host.url);
  ({ page } = chrome);
});

after(async () => {
  await chrome?.close();
  await host?.stop();
  await otherDevice?.stop();
  if (shared) rmSync(shared, { recursive: true, force: true });
});

test('the page connects through the socket and takes the token out of its address', async () => {
  assert.match(await page.textContent('#status'), /connected \(websocket\), 69 methods/);
  assert.ok(!page.url().includes('token'), page.url());
  if (artifacts) {
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: join(artifacts, 'browser-host.png') });
  }
});

test('the page shows where the sound goes and when the instrument is ready', async () => {
  await page.waitForFunction(() => document.getElementById('sound-status').textContent.includes('piano ready'));
  assert.match(await page.textContent('#sound-status'), /^(no audio device: nothing is heard|sound through \w+) · piano ready$/);
});

test('calls answer, runtime errors reject', async () => {
  const out = await page.evaluate(async () => {
    const { Plugins } = await import('/quorel-bridge.js');
    const description = await Plugins.QuorelRuntime.describe();
    let unknown;
    try {
      await Plugins.QuorelPlayback.noSuchMethod();
    } catch (e) {
      unknown = e.code;
    }
    const stored = await Plugins.QuorelDataSync.setInUserDefaults({ key: 'page-key', value: 'v' });
    const read = await Plugins.QuorelDataSync.getFromUserDefaults({ key: 'page-key' });
    const volume = await Plugins.QuorelPlayback.volume({ id: 'master', payload: 1 });
    return { plugins: description.plugins.map((p) => p.plugin), unknown, stored, read, volume: volume ?? null };
  });
  assert.deepEqual(out.plugins, ['QuorelDataSync', 'QuorelCookies', 'QuorelUtilities',
    'QuorelDragAndDrop', 'QuorelPlayback', 'QuorelSequencer']);
  assert.equal(out.unknown, 'UNKNOWN_METHOD');
  assert.deepEqual(out.stored, { key: 'page-key', value: 'v' });
  assert.deepEqual(out.read, { key: 'page-key', value: 'v' });
  assert.equal(out.volume, null);
});

test('in the desktop window each call settles from its own reply, whatever befalls the others', async () => {
  // A second copy of the client, as the desktop window loads it: it finds a
  // message handler, here one whose replies are scripted per method.
  const out = await page.evaluate(async () => {
    const hook = globalThis.__quorelBridge;
    let releaseSlow;
    const slowReply = new Promise((resolve) => { releaseSlow = resolve; });
    globalThis.webkit = {
      messageHandlers: {
        quorel: {
          async postMessage(text) {
            const { id, method } = JSON.parse(text);
            if (method === 'refused') throw new Error('not our page');
            if (method === 'garbled') return '{"id":';
            if (method === 'slow') await slowReply;
            if (method === 'unknown') return JSON.stringify({ id, error: { code: 'UNKNOWN_METHOD', message: 'no' } });
            return JSON.stringify({ id, result: { method } });
          },
        },
      },
    };
    try {
      const { Plugins, bridgeChannel } = await import('/quorel-bridge.js?as-desktop');
      // How a call stands once every reply given so far has been taken in.
      const outcome = (promise) => Promise.race([
        promise.then((value) => ({ value }), (e) => ({ code: e.code })),
        new Promise((resolve) => setTimeout(() => resolve('still waiting'), 0)),
      ]);
      const slow = Plugins.QuorelTest.slow();
      const refused = await outcome(Plugins.QuorelTest.refused());
      const garbled = await outcome(Plugins.QuorelTest.garbled());
      const unknown = await outcome(Plugins.QuorelTest.unknown());
      releaseSlow();
      return { channel: bridgeChannel(), refused, garbled, unknown, slow: await outcome(slow) };
    } finally {
      delete globalThis.webkit;
      globalThis.__quorelBridge = hook;
    }
  });
  assert.deepEqual(out, {
    channel: 'desktop',
    refused: { code: 'CHANNEL_ERROR' },
    garbled: { code: 'CHANNEL_ERROR' },
    unknown: { code: 'UNKNOWN_METHOD' },
    slow: { value: { method: 'slow' } },
  });
});

test('in the desktop window with the app\'s page link, calls and events take the link, and what it refuses the message handler', async () => {
  const out = await page.evaluate(async () => {
    const hook = globalThis.__quorelBridge;
    const via = [];
    let receive;
    globalThis.__quorelNative = {
      call(text, settle) {
        const { id, method } = JSON.parse(text);
        if (method === 'tooLong') return false;
        via.push(`link:${method}`);
        const answer = method === 'garbled' ? '{"id":'
          : method === 'unknown' ? JSON.stringify({ id, error: { code: 'UNKNOWN_METHOD', message: 'no' } })
          : JSON.stringify({ id, result: { method } });
        setTimeout(() => settle(answer), 0);
        return true;
      },
      listen(callback) {
        receive = callback;
        return true;
      },
    };
    globalThis.webkit = {
      messageHandlers: {
        quorel: {
          async postMessage(text) {
            const { id, method } = JSON.parse(text);
            via.push(`handler:${method}`);
            return JSON.stringify({ id, result: { method } });
          },
        },
      },
    };
    try {
      const { Plugins, bridgeChannel } = await import('/quorel-bridge.js?as-linked');
      const outcome = (promise) => promise.then((value) => ({ value }), (e) => ({ code: e.code }));
      const seen = [];
      Plugins.QuorelTest.addListener('tick', (data) => seen.push(data.n));
      receive('not JSON');  // dropped, and the next event still arrives
      receive(JSON.stringify({ plugin: 'QuorelTest', event: 'tick', data: { n: 1 } }));
      return {
        channel: bridgeChannel(),
        ok: await outcome(Plugins.QuorelTest.ok()),
        tooLong: await outcome(Plugins.QuorelTest.tooLong()),
        garbled: await outcome(Plugins.QuorelTest.garbled()),
        unknown: await outcome(Plugins.QuorelTest.unknown()),
        via,
        seen,
      };
    } finally {
      delete globalThis.webkit;
      delete globalThis.__quorelNative;
      globalThis.__quorelBridge = hook;
    }
  });
  assert.deepEqual(out, {
    channel: 'desktop',
    ok: { value: { method: 'ok' } },
    tooLong: { value: { method: 'tooLong' } },
    garbled: { code: 'CHANNEL_ERROR' },
    unknown: { code: 'UNKNOWN_METHOD' },
    via: ['link:ok', 'handler:tooLong', 'link:garbled', 'link:unknown'],
    seen: [1],
  });
});

test('a URL handed over at launch reaches the page as an event', async () => {
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('quorel:open-me'));
});

test('the page lists what it was handed and plays a MIDI file from it', async () => {
  await page.waitForFunction(() => document.getElementById('handed-list').children.length === 2);
  assert.match(await page.textContent('#handed-list'), /handed song\.mid/);
  assert.match(await page.textContent('#handed-list'), /quorel:open-me/);
  await page.click('#handed-list button');
  await page.waitForFunction(() => /playing|not|could/.test(document.querySelector('#handed-list small').textContent));
  assert.equal(await page.textContent('#handed-list small'), 'playing: 4 beats at 120 BPM');
  await page.evaluate(async () => {
    const { Plugins } = await import('/quorel-bridge.js');
    await Plugins.QuorelSequencer.stop();
  });
});

test('listener events arrive, and remove() stops them', async () => {
  await page.evaluate(async () => {
    const { Plugins } = await import('/quorel-bridge.js');
    window.seenByRemoved = [];
    window.seenByKept = [];
    await Plugins.QuorelDataSync.addCloudChangesObserver();
    window.removedHandle = Plugins.QuorelDataSync.addListener('cloudValueWasUpdatedExternally',
      (data) => window.seenByRemoved.push(data.changedKeys));
    Plugins.QuorelDataSync.addListener('cloudValueWasUpdatedExternally',
      (data) => window.seenByKept.push(data.changedKeys));
  });
  // Another device of the same user changes a value in the cloud store.
  const device = await connect(otherDevice);
  await device.call('QuorelDataSync', 'set', { key: 'first', value: '1' });
  await page.waitForFunction(() => window.seenByKept.flat().includes('first'));
  assert.deepEqual(await page.evaluate(() => window.seenByRemoved.flat()), ['first']);

  await page.evaluate(() => window.removedHandle.remove());
  await device.call('QuorelDataSync', 'set', { key: 'second', value: '2' });
  await page.waitForFunction(() => window.seenByKept.flat().includes('second'));
  assert.deepEqual(await page.evaluate(() => window.seenByRemoved.flat()), ['first']);
  device.close();
});

test('the player controls reach QuorelPlayback', async () => {
  const logged = (text) => page.waitForFunction(
    (t) => document.getElementById('log').textContent.includes(t), text);
  await page.getByRole('button', { name: 'Am', exact: true }).click();
  await logged('QuorelPlayback.play({"notes":[57,60,64,69],"stopAllSounds":true}) →');
  await page.selectOption('#instrument', 'e-bass');
  await logged('QuorelPlayback.loadSounds({"sound":"e-bass"}) →');
  await page.locator('#vol-click').fill('0.5');
  await logged('QuorelPlayback.volume({"id":"click","payload":0.5}) →');
  await page.locator('.key[data-note="61"]').hover();
  await page.mouse.down();
  await logged('QuorelPlayback.startNote({"note":61}) →');
  await page.mouse.up();
  await logged('QuorelPlayback.endNote({"note":61}) →');
  await page.keyboard.down('a');
  await logged('QuorelPlayback.startNote({"note":48}) →');
  await page.keyboard.up('a');
  await logged('QuorelPlayback.endNote({"note":48}) →');
  assert.doesNotMatch(await page.textContent('#log'), /✗/);
});

test('the MIDI panel opens the output and sets the channel and velocity', async () => {
  const logged = (text) => page.waitForFunction(
    (t) => document.getElementById('log').textContent.includes(t), text);
  await logged('QuorelPlayback.observeMidiInput({}) →');
  await page.locator('#midi-out').check();
  await logged('QuorelPlayback.setMidiOutput({"midiOutputIsOpen":true}) → {"midiOutputState":true}');
  await page.locator('#midi-channel').fill('10');
  await page.locator('#midi-channel').dispatchEvent('change');
  await logged('QuorelPlayback.setMidiChannel({"midiChannel":10}) →');
  await page.locator('#midi-velocity').fill('120');
  await page.locator('#midi-velocity').dispatchEvent('change');
  await logged('QuorelPlayback.setMidiVelocity({"velocity":120}) →');
  await page.getByRole('button', { name: 'All notes off' }).click();
  await logged('QuorelPlayback.endAllMIDINotes({}) →');
  await page.locator('#midi-out').uncheck();
  await logged('QuorelPlayback.setMidiOutput({"midiOutputIsOpen":false}) → {"midiOutputState":false}');
  assert.equal(await page.isChecked('#midi-out'), false);
  assert.doesNotMatch(await page.textContent('#log'), /✗/);
});

test('the bridge panel calls any method with the options given', async () => {
  await page.selectOption('#method', 'QuorelUtilities.getSafeAreas');
  await page.click('#call');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('QuorelUtilities.getSafeAreas({})'));
  await page.selectOption('#method', 'QuorelRuntime.writeCacheFile');
  assert.match(await page.inputValue('#options'), /"name": "note.txt"/);
  await page.fill('#options', '{"name": "../x", "data": "y"}');
  await page.click('#call');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('BAD_FILE_NAME'));
});

test('the song panel writes its song, plays it, and the chord and bar events arrive', async () => {
  await page.waitForSelector('body[data-ready="true"]');
  await page.fill('#song-tempo', '240');
  await page.click('#song-play');
  await page.waitForFunction(() => {
    const text = document.getElementById('song-events').textContent;
    return text.includes('chord at') && text.includes('bar at');
  });
  // The position shown follows the song.
  await page.waitForFunction(() => Number(document.getElementById('song-now').textContent) > 0);
  await page.click('#song-stop');
  const events = await page.textContent('#song-events');
  assert.doesNotMatch(events, /could not be prepared/);
});

test('the page has an icon and fits a narrow window', async () => {
  const icon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="icon"]');
    const response = await fetch(link.href);
    return { status: response.status, type: response.headers.get('content-type') };
  });
  assert.deepEqual(icon, { status: 200, type: 'image/svg+xml' });
  await page.setViewportSize({ width: 400, height: 800 });
  const widths = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth,
    window: window.innerWidth,
  }));
  await page.setViewportSize({ width: 1180, height: 800 });
  assert.ok(widths.page <= widths.window, `the page is ${widths.page} px wide in a ${widths.window} px window`);
});
