// The demo page's "Handed to the app" block: every quorel: link and file the
// app was handed (on its command line, by a later launch, by the desktop)
// arrives as the runtime event "appUrlOpen" and is listed here; a MIDI file
// can be played, from a copy the app makes into the caches directory.

import { Plugins } from './quorel-bridge.js';

const $ = (id) => document.getElementById(id);

function isMidi(url) {
  return url.startsWith('file:') && /\.(mid|midi|smf|kar)$/i.test(url);
}

function shownName(url) {
  if (!url.startsWith('file:')) return url;
  try {
    return decodeURIComponent(url.slice(url.lastIndexOf('/') + 1));
  } catch {
    return url;
  }
}

async function play(url, state) {
  state.textContent = 'loading…';
  try {
    const copy = await Plugins.QuorelRuntime.copyOpenedFile({ url });
    if (copy.error) throw new Error(copy.error);
    if (!copy.song) throw new Error('not a MIDI file the app can read');
    const answer = await Plugins.QuorelSequencer.prepare({
      midiFileName: copy.name,
      timeSignature: copy.song.timeSignature,
      tempo: copy.song.tempo,
      songLengthInBeats: copy.song.lengthInBeats,
      position: 0,
      createClickTrack: false,
    });
    if (answer?.error) throw new Error('the sequencer could not prepare it');
    await Plugins.QuorelSequencer.play();
    state.textContent = `playing: ${copy.song.lengthInBeats} beats at ${Math.round(copy.song.tempo)} BPM`;
  } catch (e) {
    state.textContent = e.message;
  }
}

function show({ url }) {
  const block = $('handed');
  block.hidden = false;
  const item = document.createElement('li');
  const name = document.createElement('span');
  name.textContent = shownName(url);
  name.title = url;
  item.append(name);
  if (isMidi(url)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Play';
    const state = document.createElement('small');
    button.addEventListener('click', () => play(url, state));
    item.append(button, state);
  }
  $('handed-list').prepend(item);
  while ($('handed-list').children.length > 20) $('handed-list').lastChild.remove();
}

// From the start: what the app was launched with arrives once the page loads.
export function listenForHandedUrls() {
  Plugins.QuorelRuntime.addListener('appUrlOpen', show);
}
