// The demo page: an instrument, chord pads, a keyboard and the three volume
// levels for playing, and a panel that calls any bridge method and shows every
// answer and listener event.
import { Plugins, addEventTap, bridgeChannel, onConnectionChange } from './quorel-bridge.js';
import { examples } from './method-examples.js';

const $ = (id) => document.getElementById(id);
const Playback = Plugins.QuorelPlayback;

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

addEventTap((plugin, event, data) => log('event', `${plugin} ⚡ ${event} ${JSON.stringify(data)}`));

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
    if (e.repeat || e.target instanceof HTMLTextAreaElement) return;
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

// ---- start --------------------------------------------------------------------

async function start() {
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
  await call('QuorelPlayback', 'initPlayer');
  await call('QuorelPlayback', 'loadSounds', { sound: $('instrument').value });
  await call('QuorelPlayback', 'loadOnscreenKeyboardSamples');
  await setupMidi();
  $('instrument').addEventListener('change', (e) =>
    call('QuorelPlayback', 'loadSounds', { sound: e.target.value }));
  $('stop').addEventListener('click', () => call('QuorelPlayback', 'stop'));
  $('fade').addEventListener('click', () => call('QuorelPlayback', 'stopFade'));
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

async function answerConsent(consent) {
  await call('QuorelCookies', 'setCookieState', { cookieConsentState: consent });
  // The tracking answer may come later (a prompt is up): show what is known now.
  showConsentSettings();
}

$('consent-accept').addEventListener('click', () => answerConsent(true));
$('consent-decline').addEventListener('click', () => answerConsent(false));
document.addEventListener('quorel-tracking-answered', () => setTimeout(showConsentSettings, 100));
window.addEventListener('focus', showConsentSettings);
showConsentSettings();
