// The demo page's song panel: a few short songs of its own, written as Standard
// MIDI Files into the caches directory through the runtime's file service, then
// prepared and played by the sequencer with its click track; the chord and bar
// animation events light up as they arrive.

import { Plugins } from './quorel-bridge.js';

const $ = (id) => document.getElementById(id);
const TICKS_PER_QUARTER = 480;

// Each song: chords of MIDI notes, one per `beats` beats, looped over `length`.
const SONGS = {
  'pop-loop': { name: 'I–V–vi–IV', beats: 4, chords: [[60, 64, 67], [55, 59, 62], [57, 60, 64], [53, 57, 60]] },
  'waltz': { name: 'Waltz in 3/4', beats: 3, signature: [3, 4], chords: [[60, 64, 67], [53, 57, 60], [55, 59, 62], [60, 64, 67]] },
  'blues': { name: 'Twelve-bar blues', beats: 4, chords: [
    [60, 64, 67, 70], [60, 64, 67, 70], [60, 64, 67, 70], [60, 64, 67, 70],
    [53, 57, 60, 63], [53, 57, 60, 63], [60, 64, 67, 70], [60, 64, 67, 70],
    [55, 59, 62, 65], [53, 57, 60, 63], [60, 64, 67, 70], [55, 59, 62, 65]] },
};

function variableLength(value) {
  const bytes = [value & 0x7f];
  for (value >>= 7; value > 0; value >>= 7) bytes.unshift(0x80 | (value & 0x7f));
  return bytes;
}

function chunk(type, body) {
  const n = body.length;
  return [...type].map((c) => c.charCodeAt(0)).concat([n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255], body);
}

// A format 1 file: the tempo track, then one track of the song's chords.
function songFile(song, bpm) {
  const micros = Math.round(60e6 / bpm);
  const tempo = [0, 0xff, 0x51, 3, micros >>> 16, (micros >>> 8) & 255, micros & 255, 0, 0xff, 0x2f, 0];
  const notes = [];
  const step = song.beats * TICKS_PER_QUARTER;
  let last = 0;
  song.chords.forEach((chord, i) => {
    const on = i * step;
    const off = on + step - TICKS_PER_QUARTER / 8;
    chord.forEach((note, j) => notes.push(...variableLength(j === 0 ? on - last : 0), 0x90, note, 96));
    chord.forEach((note, j) => notes.push(...variableLength(j === 0 ? off - on : 0), 0x80, note, 0));
    last = off;
  });
  notes.push(...variableLength(song.chords.length * step - last), 0xff, 0x2f, 0);
  const header = chunk('MThd', [0, 1, 0, 2, TICKS_PER_QUARTER >> 8, TICKS_PER_QUARTER & 255]);
  return new Uint8Array(header.concat(chunk('MTrk', tempo), chunk('MTrk', notes)));
}

function base64(bytes) {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

function show(kind, text) {
  const line = document.createElement('li');
  line.className = kind;
  line.textContent = text;
  const list = $('song-events');
  list.prepend(line);
  while (list.children.length > 40) list.lastChild.remove();
}

async function prepareSong() {
  const song = SONGS[$('song').value];
  const bpm = Number($('song-tempo').value);
  const signature = $('song-signature').value.split('/').map(Number);
  const file = `demo-${$('song').value}.mid`;
  await Plugins.QuorelRuntime.writeCacheFile({ name: file, data: base64(songFile(song, bpm)), encoding: 'base64' });
  const answer = await Plugins.QuorelSequencer.prepare({
    midiFileName: file,
    timeSignature: signature,
    tempo: bpm,
    songLengthInBeats: song.beats * song.chords.length,
    position: Number($('song-position').value),
    createClickTrack: $('song-click').checked,
  });
  if (answer.error) throw new Error(`${file} could not be prepared`);
  await Plugins.QuorelSequencer.setLooping({ loopSong: $('song-loop').checked });
}

let positionTimer = null;

async function play() {
  try {
    await prepareSong();
    await Plugins.QuorelSequencer.play();
    show('call', `playing ${SONGS[$('song').value].name}`);
    clearInterval(positionTimer);
    positionTimer = setInterval(async () => {
      const { position } = await Plugins.QuorelSequencer.getCurrentPosition();
      $('song-now').textContent = position.toFixed(2);
    }, 100);
  } catch (e) {
    show('error', e.message);
  }
}

async function stop() {
  clearInterval(positionTimer);
  await Plugins.QuorelSequencer.stop();
}

function flash(id) {
  const lamp = $(id);
  lamp.classList.remove('lit');
  void lamp.offsetWidth; // restarts the animation
  lamp.classList.add('lit');
}

export async function startSongPanel() {
  for (const [id, song] of Object.entries(SONGS)) {
    const option = document.createElement('option');
    option.value = id;
    option.textContent = song.name;
    $('song').append(option);
  }
  $('song').addEventListener('change', () => {
    const song = SONGS[$('song').value];
    $('song-signature').value = (song.signature ?? [4, 4]).join('/');
  });
  Plugins.QuorelSequencer.addListener('quorel-request-chord-animation', ({ position }) => {
    flash('song-chord');
    show('event', `chord at ${position}`);
  });
  Plugins.QuorelSequencer.addListener('quorel-request-bar-animation', ({ position }) => {
    flash('song-bar');
    show('event', `bar at ${position}`);
  });
  await Plugins.QuorelSequencer.observeAnimationRequests();
  $('song-play').addEventListener('click', play);
  $('song-stop').addEventListener('click', stop);
  $('song-loop').addEventListener('change', (e) =>
    Plugins.QuorelSequencer.setLooping({ loopSong: e.target.checked }));
}
