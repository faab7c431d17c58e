// The runtime's file service: the page writes songs and drag files into the
// caches directory, under plain names only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { startHost, connect } from './host.js';

let host;
let client;
before(async () => {
  host = await startHost();
  client = await connect(host);
});
after(async () => {
  client?.close();
  await host?.stop();
});

test('writes text and base64 into the caches directory', async () => {
  const text = await client.call('QuorelRuntime', 'writeCacheFile', { name: 'Song 1.txt', data: 'héllo' });
  assert.deepEqual(text.result, { name: 'Song 1.txt', bytes: 6 });
  assert.equal(readFileSync(join(host.dirs.caches, 'Song 1.txt'), 'utf8'), 'héllo');

  const midi = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 0xff]);
  const binary = await client.call('QuorelRuntime', 'writeCacheFile',
    { name: 'song.mid', data: midi.toString('base64'), encoding: 'base64' });
  assert.equal(binary.result.bytes, midi.length);
  assert.deepEqual(readFileSync(join(host.dirs.caches, 'song.mid')), midi);

  // A second write replaces the file whole.
  await client.call('QuorelRuntime', 'writeCacheFile', { name: 'song.mid', data: 'AA==', encoding: 'base64' });
  assert.deepEqual(readFileSync(join(host.dirs.caches, 'song.mid')), Buffer.from([0]));
  assert.deepEqual(readdirSync(host.dirs.caches).sort(), ['Song 1.txt', 'song.mid']);
});

test('refuses names that are not plain, and bad data, writing nothing', async () => {
  const cases = [
    [{ name: '../escape.txt', data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: 'a/b.txt', data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: 'a\\b.txt', data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: '..', data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: '.', data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: '', data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: '/etc/passwd', data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: 'x..y', data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: 42, data: 'x' }, 'BAD_FILE_NAME'],
    [{ data: 'x' }, 'BAD_FILE_NAME'],
    [{ name: 'ok.txt' }, 'BAD_DATA'],
    [{ name: 'ok.txt', data: 'not base64!', encoding: 'base64' }, 'BAD_DATA'],
    [{ name: 'ok.txt', data: 'x', encoding: 'latin1' }, 'BAD_DATA'],
    // Fits a file name, but not the name of the temporary file written first.
    [{ name: `${'n'.repeat(246)}.txt`, data: 'x' }, 'BAD_FILE_NAME'],
  ];
  for (const [options, code] of cases) {
    const answer = await client.call('QuorelRuntime', 'writeCacheFile', options);
    assert.equal(answer.error?.code, code, JSON.stringify(options));
  }
  assert.ok(!existsSync(join(dirname(host.dirs.caches), 'escape.txt')));
  assert.ok(!existsSync(join(host.dirs.caches, 'ok.txt')));
  const longest = `${'n'.repeat(196)}.txt`;
  assert.deepEqual((await client.call('QuorelRuntime', 'writeCacheFile', { name: longest, data: 'x' })).result,
    { name: longest, bytes: 1 });
});
