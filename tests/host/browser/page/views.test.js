// Drag-out overlays, the export download and the web view's settings in
// Debian's Chromium against quorel-host: the page is the window there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import { openPage, startHost } from './host.js';

let host;
let chrome;
let page;

const song = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 0xff]);

before(async () => {
  host = await startHost();
  chrome = await openPage(host.url, { acceptDownloads: true });
  ({ page } = chrome);
});

after(async () => {
  await chrome?.close();
  await host?.stop();
});

function call(plugin, method, options = {}) {
  return page.evaluate(async ([p, m, o]) => {
    const { Plugins } = await import('/quorel-bridge.js');
    return Plugins[p][m](o);
  }, [plugin, method, options]);
}

function get(path) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: host.port, path }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

// What the host says the first overlay carries now, asked as the page asks.
async function carried() {
  const id = Number(await page.getAttribute('.quorel-drag-overlay', 'data-overlay'));
  return call('QuorelRuntime', 'dragItem', { overlay: id });
}

// A dragstart as the browser sends it, on the overlay the page knows by `id`:
// what the drag would carry, or that it was refused. Repeated until `ready`
// holds: the overlay asks what it carries as the pointer comes near.
function dragFrom(selector, ready) {
  return page.waitForFunction(([sel, wantData]) => {
    const element = document.querySelector(sel);
    if (!element) return false;
    const data = new DataTransfer();
    const event = new DragEvent('dragstart', { dataTransfer: data, bubbles: true, cancelable: true });
    element.dispatchEvent(event);
    const result = {
      refused: event.defaultPrevented,
      downloadUrl: data.getData('DownloadURL'),
      uriList: data.getData('text/uri-list'),
    };
    return (wantData ? result.downloadUrl !== '' : true) && result;
  }, [selector, ready === 'data']).then((handle) => handle.jsonValue());
}

test('an overlay sits at the rectangle and carries nothing before a drag source is set', async () => {
  await call('QuorelDragAndDrop', 'addDragSubview', { position: { x: 10, y: 20, width: 60, height: 80 } });
  const overlay = await page.waitForSelector('.quorel-drag-overlay');
  assert.deepEqual(await overlay.boundingBox(), { x: 10, y: 20, width: 60, height: 80 });
  // The overlay is on top: the page beneath does not get the point.
  const onTop = await page.evaluate(() => document.elementFromPoint(40, 60)?.className);
  assert.equal(onTop, 'quorel-drag-overlay');
  assert.deepEqual(await carried(), {
    items: [], lift: { image: 'MIDIFileIcon', width: 80, height: 103, cornerRadius: 12 },
  });
  await page.hover('.quorel-drag-overlay');
  const drag = await dragFrom('.quorel-drag-overlay', 'any');
  assert.equal(drag.downloadUrl, '');
  assert.equal(drag.refused, true);
});

test("the overlay's dragstart carries the file as a DownloadURL behind a secret link", async () => {
  await call('QuorelRuntime', 'writeCacheFile', { name: 'My Song.mid', data: song.toString('base64'), encoding: 'base64' });
  assert.deepEqual(await call('QuorelDragAndDrop', 'setDragSource', { fileName: 'My Song.mid', fileType: 'midi' }), { success: true });
  await page.mouse.move(500, 500);
  await page.hover('.quorel-drag-overlay');
  const drag = await dragFrom('.quorel-drag-overlay', 'data');
  assert.equal(drag.refused, false);
  const match = drag.downloadUrl.match(/^audio\/midi:My Song\.mid:(http:\/\/127\.0\.0\.1:\d+(\/offered\/[0-9a-f]{64}))$/);
  assert.ok(match, drag.downloadUrl);
  assert.equal(drag.uriList, match[1]);

  const served = await get(match[2]);
  assert.equal(served.status, 200);
  assert.deepEqual(served.body, song);
  assert.equal(served.headers['content-type'], 'audio/midi');
  assert.equal(served.headers['content-disposition'], 'attachment');

  // Only that link: not a name, not a path, not a secret one digit off.
  const wrong = match[2].slice(0, -1) + (match[2].endsWith('0') ? '1' : '0');
  for (const path of [wrong, '/offered/My%20Song.mid', '/offered/../cache/My%20Song.mid',
    '/offered/', `/offered/${host.token}`]) {
    assert.equal((await get(path)).status, 404, path);
  }
});

test('a missing file keeps the drag source, and "MIDI" in capitals shows the PDF icon', async () => {
  assert.deepEqual(await call('QuorelDragAndDrop', 'setDragSource', { fileName: 'gone.mid', fileType: 'pdf' }), { success: false });
  const kept = await carried();
  assert.equal(kept.items.length, 1);
  assert.equal(kept.items[0].name, 'My Song.mid');
  assert.equal(kept.items[0].mimeType, 'audio/midi');
  assert.deepEqual(kept.items[0].preview, { image: 'MIDIFileIcon', width: 114, height: 148, cornerRadius: 12 });

  await call('QuorelDragAndDrop', 'setDragSource', { fileName: 'My Song.mid', fileType: 'MIDI' });
  assert.equal((await carried()).items[0].preview.image, 'PDFFileIcon');
  assert.equal((await carried()).lift.image, 'PDFFileIcon');
  await page.mouse.move(500, 500);
  await page.hover('.quorel-drag-overlay');
  await dragFrom('.quorel-drag-overlay', 'data');
  await page.waitForSelector('.quorel-drag-icon img[src="icons/PDFFileIcon.svg"]', { state: 'attached' });
  const icon = await page.evaluate(() => {
    const img = document.querySelector('.quorel-drag-icon img[src="icons/PDFFileIcon.svg"]');
    const card = img.parentElement;
    return { width: card.style.width, height: card.style.height, radius: card.style.borderRadius };
  });
  assert.deepEqual(icon, { width: '114px', height: '148px', radius: '12px' });
});

test('two overlays, one removal: the first goes, the second stays where it was', async () => {
  await call('QuorelDragAndDrop', 'addDragSubview', { position: { x: 300, y: 200, width: 40, height: 50 } });
  await page.waitForFunction(() => document.querySelectorAll('.quorel-drag-overlay').length === 2);
  await call('QuorelDragAndDrop', 'updatePositionOfDragSubview', { position: { x: 15, y: 25, width: 65, height: 85 } });
  await call('QuorelDragAndDrop', 'removeDragSubview');
  await page.waitForFunction(() => document.querySelectorAll('.quorel-drag-overlay').length === 1);
  const left = await page.$('.quorel-drag-overlay');
  assert.deepEqual(await left.boundingBox(), { x: 300, y: 200, width: 40, height: 50 });
  await call('QuorelDragAndDrop', 'removeDragSubview');
  await page.waitForFunction(() => document.querySelectorAll('.quorel-drag-overlay').length === 0);
  // Nothing left: both still answer.
  await call('QuorelDragAndDrop', 'removeDragSubview');
  await call('QuorelDragAndDrop', 'updatePositionOfDragSubview', { position: { x: 1, y: 2, width: 3, height: 4 } });
});

test('the export panel downloads the cache file under its name', async () => {
  const downloaded = page.waitForEvent('download');
  assert.deepEqual(await call('QuorelUtilities', 'displaySavePanel', { name: 'My Song.mid' }), {});
  const download = await downloaded;
  assert.equal(download.suggestedFilename(), 'My Song.mid');
  assert.deepEqual(readFileSync(await download.path()), song);
});

test('the initial settings stop text selection and the context menu, and report long presses', async () => {
  assert.deepEqual(await call('QuorelUtilities', 'setInitialXcodeSettings'), {});
  await page.waitForFunction(() => document.documentElement.style.userSelect === 'none');
  const menuRefused = await page.evaluate(() => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(menuRefused, true);
  await page.mouse.move(600, 600);
  await page.mouse.down();
  await host.logged(/\[QUOREL\] Suppress longpress gesture/);
  await page.mouse.up();
});

test('the demo page writes its chords as a MIDI file, lays an overlay over the tile and exports it', async () => {
  await page.click('#song-make');
  await page.waitForSelector('#drag-tile.ready');
  const tile = await page.evaluate(() => {
    const r = document.getElementById('drag-tile').getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  });
  const overlay = await page.waitForSelector('.quorel-drag-overlay');
  assert.deepEqual(await overlay.boundingBox(), tile);

  const written = readFileSync(join(host.dirs.caches, 'Quorel song.mid'));
  assert.equal(written.subarray(0, 4).toString('latin1'), 'MThd');
  await page.hover('.quorel-drag-overlay');
  const drag = await dragFrom('.quorel-drag-overlay', 'data');
  assert.match(drag.downloadUrl, /^audio\/midi:Quorel song\.mid:http:\/\/127\.0\.0\.1:\d+\/offered\/[0-9a-f]{64}$/);

  const downloaded = page.waitForEvent('download');
  // The consent banner may lie over the button at this window size.
  await page.$eval('#song-export', (button) => button.click());
  const download = await downloaded;
  assert.equal(download.suggestedFilename(), 'Quorel song.mid');
  assert.deepEqual(readFileSync(await download.path()), written);
});

test("a reloaded page starts without the overlays of the page before it", async () => {
  await page.waitForSelector('.quorel-drag-overlay');
  await page.reload();
  await page.waitForSelector('#status.ok');
  // Its calls come after its request for the view, on the same socket.
  await call('QuorelDragAndDrop', 'addDragSubview', { position: { x: 5, y: 6, width: 7, height: 8 } });
  await page.waitForFunction(() => document.querySelectorAll('.quorel-drag-overlay').length >= 1);
  await call('QuorelDragAndDrop', 'updatePositionOfDragSubview', { position: { x: 5, y: 6, width: 9, height: 9 } });
  const boxes = await page.$$eval('.quorel-drag-overlay', (all) => all.map((e) => e.style.width));
  assert.deepEqual(boxes, ['9px']);
});
