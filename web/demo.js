// The demo page: an instrument, chord pads, a keyboard and the three volume
// levels for playing, and a panel that calls any bridge method and shows every
// answer and listener event.
import { Plugins, addEventTap, bridgeChannel, onConnectionChange } from './quorel-bridge.js';
import { examples } from './method-examples.js';
import { startSongPanel } from './demo-song.js';
import { listenForHandedUrls } from './demo-handed.js';

const $ = (id) => document.getElementById(id);
const Playback = Plugins.QuorelPlayback;
document.body.hidden = false;

// ---- log ---------------------------------------------------------------------

function log(kind, text) {
  const item = document.createElement('li');
  item.className = kind;
  item.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
  const list = $('log');
  list.prepend(item);
  while (list.children.length > 200) list.lastChild.remove();
}

// Calls from the player are logged like the panel's, so nothing happens unseen.
async function call(plugin, method, options = {}) {
  try {
    const answer = await Plugins[plugin][method](options);
    log('answer', `${plugin}.${method}(${JSON.stringify(options)}) → ${JSON.stringify(answer ?? null)}`);
    return answer;
  } catch (e) {
    log('error', `${plugin}.${method}(${JSON.stringify(options)}) ✗ ${e.code ?? ''} ${e.message}`);
    return undefined;
  }
}

// The host's line for a call that did nothing is shown as what it is.
addEventTap((plugin, event, data) => {
  if (plugin === 'QuorelRuntime' && event === 'console') log('error', `host: ${data.line}`);
  else log('event', `${plugin} ⚡ ${event} ${JSON.stringify(data)}`);
});

// ---- instrument and chords ----------------------------------------------------

const CHORDS = [
  ['C', [48, 60, 64, 67]], ['Dm', [50, 62, 65, 69]], ['Em', [52, 64, 67, 71]], ['F', [53, 60, 65, 69]],
  ['G', [55, 62, 67, 71]], ['Am', [57, 60, 64, 69]], ['G7', [55, 62, 65, 71]], ['Cmaj7', [48, 64, 67, 71]],
];

function buildPads() {
  const pads = $('pads');
  for (const [name, notes] of CHORDS) {
    const pad = document.createElement('button');
    pad.type = 'button';
    pad.textContent = name;
    pad.addEventListener('pointerdown', () => {
      for (const other of pads.children) other.classList.remove('active');
      pad.classList.add('active');
      call('QuorelPlayback', 'play', { notes, stopAllSounds: true });
    });
    pads.append(pad);
  }
}

// ---- keyboard -----------------------------------------------------------------

const FIRST_NOTE = 48; // C3
const OCTAVES = 2;
const BLACK = new Set([1, 3, 6, 8, 10]);
const NAMES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];
const COMPUTER_KEYS = 'awsedftgyhujk';
const keysDown = new Map();

function noteOn(note) {
  if (keysDown.has(note)) return;
  keysDown.set(note, true);
  document.querySelector(`.key[data-note="${note}"]`)?.classList.add('down');
  call('QuorelPlayback', 'startNote', { note });
}

function noteOff(note) {
  if (!keysDown.delete(note)) return;
  document.querySelector(`.key[data-note="${note}"]`)?.classList.remove('down');
  call('QuorelPlayback', 'endNote', { note });
}

function buildKeyboard() {
  const board = $('keyboard');
  const whiteCount = OCTAVES * 7 + 1;
  const width = 100 / whiteCount;
  let white = 0;
  for (let note = FIRST_NOTE; note <= FIRST_NOTE + OCTAVES * 12; note++) {
    const key = document.createElement('div');
    const black = BLACK.has(note % 12);
    key.className = `key ${black ? 'black' : 'white'}`;
    key.dataset.note = String(note);
    if (black) {
      key.style.left = `${(white - 0.32) * width}%`;
      key.style.width = `${width * 0.64}%`;
    } else {
      key.style.left = `${white * width}%`;
      key.style.width = `${width}%`;
      if (note % 12 === 0) {
        const label = document.createElement('span');
        label.textContent = `${NAMES[0]}${Math.floor(note / 12) - 1}`;
        key.append(label);
      }
      white++;
    }
    key.addEventListener('pointerdown', (e) => {
      key.setPointerCapture(e.pointerId);
      noteOn(note);
    });
    key.addEventListener('pointerup', () => noteOff(note));
    key.addEventListener('pointercancel', () => noteOff(note));
    board.append(key);
  }
  window.addEventListener('keydown', (e) => {
    if (e.repeat || e.ctrlKey || e.metaKey || e.target instanceof HTMLTextAreaElement) return;
    const index = COMPUTER_KEYS.indexOf(e.key.toLowerCase());
    if (index >= 0) noteOn(FIRST_NOTE + index);
  });
  window.addEventListener('keyup', (e) => {
    const index = COMPUTER_KEYS.indexOf(e.key.toLowerCase());
    if (index >= 0) noteOff(FIRST_NOTE + index);
  });
}

// ---- volume -------------------------------------------------------------------

function bindSliders() {
  for (const id of ['master', 'instrument', 'click']) {
    const slider = $(`vol-${id}`);
    let last = 0;
    slider.addEventListener('input', () => {
      // At most one call per animation frame while dragging.
      const now = performance.now();
      if (now - last < 16) return;
      last = now;
      call('QuorelPlayback', 'volume', { id, payload: Number(slider.value) });
    });
    slider.addEventListener('change', () =>
      call('QuorelPlayback', 'volume', { id, payload: Number(slider.value) }));
  }
}

// ---- MIDI ---------------------------------------------------------------------

// The output switch, channel and velocity, and a log of what a keyboard plays
// into the app (which also plays the on-screen keyboard). The switch's state
// is the page's memory of the last choice: the app re-opens the output by itself.
async function setupMidi() {
  const out = $('midi-out');
  out.checked = localStorage.getItem('quorel-midi-out') === 'true';
  out.addEventListener('change', async () => {
    const answer = await call('QuorelPlayback', 'setMidiOutput', { midiOutputIsOpen: out.checked });
    out.checked = answer?.midiOutputState ?? false;
    localStorage.setItem('quorel-midi-out', String(out.checked));
  });
  const channel = $('midi-channel');
  channel.addEventListener('change', () =>
    call('QuorelPlayback', 'setMidiChannel', { midiChannel: Math.trunc(Number(channel.value)) }));
  const velocity = $('midi-velocity');
  velocity.addEventListener('change', () =>
    call('QuorelPlayback', 'setMidiVelocity', { velocity: Math.trunc(Number(velocity.value)) }));
  $('midi-panic').addEventListener('click', () => call('QuorelPlayback', 'endAllMIDINotes'));

  const incoming = $('midi-in');
  Playback.addListener('quorel-midi-in', ({ notes }) => {
    const item = document.createElement('li');
    item.className = 'event';
    const { type, channel: ch, ...rest } = notes;
    item.textContent = `${type ?? '?'} ch ${ch ?? '-'} ${JSON.stringify(rest)}`;
    incoming.prepend(item);
    while (incoming.children.length > 100) incoming.lastChild.remove();
    if (type === 'noteOn') noteOn(notes.note);
    if (type === 'noteOff') noteOff(notes.note);
  });
  await call('QuorelPlayback', 'observeMidiInput');
}

// ---- bridge panel -------------------------------------------------------------

async function buildPanel() {
  const description = await Plugins.QuorelRuntime.describe();
  const select = $('method');
  const groups = [...description.plugins, description.runtime];
  for (const plugin of groups) {
    const group = document.createElement('optgroup');
    group.label = plugin.plugin;
    for (const method of plugin.methods) {
      const option = document.createElement('option');
      option.value = `${plugin.plugin}.${method.name}`;
      option.textContent = method.name;
      group.append(option);
    }
    select.append(group);
  }
  select.addEventListener('change', () => {
    const [plugin, method] = select.value.split('.');
    $('options').value = JSON.stringify(examples[plugin]?.[method] ?? {}, null, 2);
  });
  $('call').addEventListener('click', () => {
    if (!select.value) return;
    const [plugin, method] = select.value.split('.');
    let options;
    try {
      options = JSON.parse($('options').value || '{}');
    } catch (e) {
      log('error', `options are not JSON: ${e.message}`);
      return;
    }
    call(plugin, method, options);
  });
  const methods = groups.reduce((n, p) => n + p.methods.length, 0);
  return methods;
}

// ---- what the native side knows ---------------------------------------------------

// Where the sound goes and whether the instrument is ready, as the terminal
// would say it; and anything the host was told to tell the user.
async function showSoundStatus() {
  let description;
  try {
    description = await Plugins.QuorelRuntime.describe();
  } catch {
    return;
  }
  const { audio, instrument } = description.status ?? {};
  const line = $('sound-status');
  if (audio && instrument) {
    const silent = audio.lost || audio.output === 'null output' || audio.output === 'no output';
    const output = !audio.running ? 'sound stopped'
      : audio.lost ? 'no sound: the audio output was lost; waiting for it to come back'
        : silent ? 'no audio device: nothing is heard' : `sound through ${audio.output}`;
    const sound = instrument.loading ? `${instrument.sound} loading…`
      : instrument.loaded ? `${instrument.sound} ready` : `${instrument.sound} not loaded`;
    line.textContent = `${output} · ${sound}`;
    line.className = audio.running && !silent && instrument.loaded ? 'status ok' : 'status bad';
    if (instrument.loading) setTimeout(showSoundStatus, 500);
  }
  const notices = $('notices');
  notices.replaceChildren(...description.notices.map((text) => {
    const item = document.createElement('li');
    item.textContent = text;
    return item;
  }));
  notices.hidden = description.notices.length === 0;
}

// ---- start --------------------------------------------------------------------

listenForHandedUrls();

// The sound first: it takes longest, and the native side loads it while the
// page builds and lays itself out. The three go at once: the app takes a
// page's calls one after another in the order they were made, so none waits
// for the page to see the answer before it.
function startSound() {
  return Promise.all([
    call('QuorelPlayback', 'initPlayer'),
    call('QuorelPlayback', 'loadSounds', { sound: $('instrument').value }),
    call('QuorelPlayback', 'loadOnscreenKeyboardSamples'),
  ]);
}

async function start() {
  const sound = startSound();
  buildPads();
  buildKeyboard();
  bindSliders();
  const status = $('status');
  try {
    const methods = await buildPanel();
    // Says what holds now, not what held at start: a host that went away, or
    // one started again that no longer knows this page.
    onConnectionChange(({ state, detail }) => {
      const ok = state === 'connected';
      status.textContent = ok ? `connected (${bridgeChannel()}), ${methods} methods`
        : state === 'connecting' ? 'connecting…' : detail;
      status.className = ok ? 'status ok' : 'status bad';
      status.dataset.state = state;
    });
  } catch (e) {
    status.textContent = `not connected: ${e.message}`;
    status.className = 'status bad';
    return;
  }
  await sound;
  showSoundStatus();
  // The host tells when the sound is lost and when it is back.
  Plugins.QuorelRuntime.addListener('audioOutput', () => showSoundStatus());
  await setupMidi();
  $('instrument').addEventListener('change', async (e) => {
    await call('QuorelPlayback', 'loadSounds', { sound: e.target.value });
    showSoundStatus();
  });
  $('stop').addEventListener('click', () => call('QuorelPlayback', 'stop'));
  $('fade').addEventListener('click', () => call('QuorelPlayback', 'stopFade'));
  await startSongPanel();
  document.body.dataset.ready = 'true';
}

start();

// ---- consent ------------------------------------------------------------------

const SETTING_NAMES = {
  trackingAuthorization: 'Tracking',
  autoLogAppEventsEnabled: 'Automatic app events',
  advertiserIDCollectionEnabled: 'Advertising identifier',
  keepScreenAwake: 'Screen kept awake',
};

async function showConsentSettings() {
  let settings;
  try {
    settings = await Plugins.QuorelRuntime.consentSettings();
  } catch {
    return;
  }
  const list = $('consent-settings');
  list.replaceChildren();
  for (const [key, name] of Object.entries(SETTING_NAMES)) {
    const entry = document.createElement('div');
    const term = document.createElement('dt');
    term.textContent = name;
    const value = document.createElement('dd');
    value.dataset.setting = key;
    value.textContent = typeof settings[key] === 'boolean' ? (settings[key] ? 'on' : 'off') : settings[key];
    entry.append(term, value);
    list.append(entry);
  }
}

// The banner lies in the page's flow, above the controls, never over them. It
// shows until it is answered, and again only when the user asks for it: the
// page remembers that it was answered, as a web app keeps its cookie choice.
const CONSENT_ANSWERED = 'quorel-consent-answered';

function consentAnswered() {
  try {
    return localStorage.getItem(CONSENT_ANSWERED) === 'yes';
  } catch {
    return false;
  }
}

function showConsentBanner(shown) {
  $('consent').hidden = !shown;
  $('consent-open').hidden = shown;
  // A banner shown after the page loaded missed its autofocus: the keyboard
  // answers it from the first key on, as before it could be hidden.
  if (shown) $('consent-accept').focus();
}

async function answerConsent(consent) {
  try {
    localStorage.setItem(CONSENT_ANSWERED, 'yes');
  } catch {
    // Without storage the banner comes back with the next load.
  }
  showConsentBanner(false);
  await call('QuorelCookies', 'setCookieState', { cookieConsentState: consent });
  // The tracking answer may come later (a prompt is up): show what is known now.
  showConsentSettings();
}

$('consent-accept').addEventListener('click', () => answerConsent(true));
$('consent-decline').addEventListener('click', () => answerConsent(false));
$('consent-open').addEventListener('click', () => showConsentBanner(true));
showConsentBanner(!consentAnswered());
document.addEventListener('quorel-tracking-answered', () => setTimeout(showConsentSettings, 100));
window.addEventListener('focus', showConsentSettings);
showConsentSettings();

// ---- song file: drag it out, export it ----------------------------------------
// The chord pads' progression as a Standard MIDI File in the caches directory,
// carried by an invisible native overlay over the tile, and exported through
// the save dialog (a download in a browser).

const SONG_FILE = 'Quorel song.mid';

function variableLength(value) {
  const bytes = [value & 0x7f];
  while ((value >>= 7) > 0) bytes.unshift((value & 0x7f) | 0x80);
  return bytes;
}

// Format 0, 480 ticks a beat, 120 bpm, one bar of each chord.
function chordsAsMidi() {
  const bar = 4 * 480;
  const track = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xff, 0x58, 0x04, 4, 2, 24, 8];
  for (const [, notes] of CHORDS) {
    notes.forEach((note) => track.push(0x00, 0x90, note, 90));
    notes.forEach((note, i) => track.push(...variableLength(i === 0 ? bar : 0), 0x80, note, 0));
  }
  track.push(0x00, 0xff, 0x2f, 0x00);
  const size = track.length;
  return [
    0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0,
    0x4d, 0x54, 0x72, 0x6b, (size >>> 24) & 0xff, (size >>> 16) & 0xff, (size >>> 8) & 0xff, size & 0xff,
    ...track,
  ];
}

// The overlay follows the tile: page points are whole CSS pixels of the viewport.
function tilePosition() {
  const r = $('drag-tile').getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
}

let overlayShown = false;
let followQueued = false;
function followTile() {
  if (!overlayShown || followQueued) return;
  followQueued = true;
  requestAnimationFrame(() => {
    followQueued = false;
    call('QuorelDragAndDrop', 'updatePositionOfDragSubview', { position: tilePosition() });
  });
}

async function makeSongFile() {
  const bytes = chordsAsMidi();
  const data = btoa(String.fromCharCode(...bytes));
  const written = await call('QuorelRuntime', 'writeCacheFile', { name: SONG_FILE, data, encoding: 'base64' });
  if (!written) return;
  const source = await call('QuorelDragAndDrop', 'setDragSource', { fileName: SONG_FILE, fileType: 'midi' });
  if (!source?.success) return;
  if (!overlayShown) {
    overlayShown = true;
    await call('QuorelDragAndDrop', 'addDragSubview', { position: tilePosition() });
  }
  $('drag-tile').classList.add('ready');
  $('song-export').disabled = false;
  $('song-file-state').textContent = `${SONG_FILE}: ${written.bytes} bytes, ready to drag or export.`;
}

$('song-make').addEventListener('click', makeSongFile);
$('song-export').addEventListener('click', () => call('QuorelUtilities', 'displaySavePanel', { name: SONG_FILE }));
window.addEventListener('scroll', followTile, { passive: true });
window.addEventListener('resize', followTile);

// ---- device and menus ----------------------------------------------------------
// What the device and the menus tell the page: the orientation, the on-screen
// keyboard, shakes, and the menu commands (from the menu bar or their keys),
// with the shortcuts as the native side lists them.

function shortcutText(entry) {
  const key = entry.key === ',' ? ',' : entry.key.toUpperCase();
  return `Ctrl+${entry.shift ? 'Shift+' : ''}${key}`;
}

async function showShortcuts() {
  let commands = [];
  try {
    commands = (await Plugins.QuorelRuntime.menuCommands()).commands ?? [];
  } catch {
    return;
  }
  const table = $('menu-shortcuts');
  table.replaceChildren();
  for (const entry of commands) {
    const row = table.insertRow();
    row.insertCell().textContent = `${entry.menu}: ${entry.title}`;
    row.insertCell().textContent = entry.key ? shortcutText(entry) : '';
  }
}

// The page asks for the events when the button says so: until then the menus'
// commands reach nobody.
async function watchDeviceAndMenus() {
  $('device-watch').disabled = true;
  const Utilities = Plugins.QuorelUtilities;
  let shakes = 0;
  Utilities.addListener('deviceOrientationDidChange', (e) => {
    $('device-orientation').textContent = e.orientation;
  });
  Utilities.addListener('userShakedDevice', () => {
    shakes += 1;
    $('device-shakes').textContent = String(shakes);
  });
  Utilities.addListener('keyboardWillShowNotification', (e) => {
    $('device-keyboard').textContent = `shown, ${e.keyboardHeight} pt`;
  });
  Utilities.addListener('keyboardWillHideNotification', () => {
    $('device-keyboard').textContent = 'hidden';
  });
  Utilities.addListener('quorel-hotkey', (e) => {
    $('menu-last').textContent = e.action;
  });
  for (const method of ['initDeviceOrientationObserver', 'initDeviceShakeObserver',
    'initKeyboardObserver', 'initHotkeyListener']) {
    await call('QuorelUtilities', method);
  }
}

$('device-watch').addEventListener('click', watchDeviceAndMenus);
showShortcuts();
