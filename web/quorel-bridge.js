// The page's side of the Quorel bridge. `Plugins.<Name>.<method>(options)`
// returns a promise of the answer; `Plugins.<Name>.addListener(event, callback)`
// returns a handle whose remove() stops the callbacks. The channel is found by
// itself: the desktop window's message handler, else the browser host's
// WebSocket (its secret comes in the page address's fragment).

import { askViewRequests, connectViews, viewRequest } from './quorel-views.js';

const pending = new Map();
const listeners = new Map();
let nextId = 1;
let transport = null;

/** A runtime error answer: unknown plugin or method, malformed call, a refused file. */
export class BridgeError extends Error {
  constructor(code, message) {
    super(message || code);
    this.name = 'BridgeError';
    this.code = code;
  }
}

const taps = new Set();

function deliver(message) {
  if (message && typeof message === 'object' && 'event' in message && 'plugin' in message) {
    if (message.plugin === 'QuorelRuntime') hostRequest(message.event, message.data ?? {});
    for (const tap of taps) tap(message.plugin, message.event, message.data ?? {});
    const set = listeners.get(`${message.plugin}\u0000${message.event}`);
    if (!set) return;
    for (const callback of [...set]) {
      try {
        callback(message.data ?? {});
      } catch (e) {
        console.error('quorel-bridge: a listener failed', e);
      }
    }
    return;
  }
  const call = message && pending.get(message.id);
  if (!call) return; // not ours: an answer meant for an earlier load of the page
  pending.delete(message.id);
  if (message.error) call.reject(new BridgeError(message.error.code, message.error.message));
  else call.resolve(message.result);
}

function failAll(code, text) {
  for (const call of pending.values()) call.reject(new BridgeError(code, text));
  pending.clear();
}

// The desktop window: each call is answered through its own message's reply,
// so the call's promise follows that reply directly rather than through the
// table of pending calls: each promise between the reply and the caller costs
// the web view a turn of its own. Events arrive as evaluated script. Where the
// app's page link is there (`native`), calls and events take it instead, and
// the message handler only what the link refuses (it is gone, or the call is
// too long for it).
function desktopTransport(handler, native) {
  const settle = (text) => {
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      throw new BridgeError('CHANNEL_ERROR', `an answer that is not JSON: ${e}`);
    }
    if (answer?.error) throw new BridgeError(answer.error.code, answer.error.message);
    return answer?.result;
  };
  const refused = (e) => {
    throw new BridgeError('CHANNEL_ERROR', String(e));
  };
  const post = (text) => {
    if (!handler) return Promise.reject(new BridgeError('CHANNEL_ERROR', 'no way to the app'));
    return handler.postMessage(text).then(settle, refused);
  };
  return {
    name: 'desktop',
    call(message) {
      const text = JSON.stringify(message);
      if (!native) return post(text);
      let linked;
      const answer = new Promise((resolve, reject) => {
        linked = native.call(text, (reply) => {
          try {
            resolve(settle(reply));
          } catch (e) {
            reject(e);
          }
        });
      });
      return linked ? answer : post(text);
    },
  };
}

function launchToken() {
  const fromHash = new URLSearchParams(location.hash.slice(1)).get('token');
  if (fromHash) {
    // Out of sight and out of the history, but kept for reloads of this tab.
    sessionStorage.setItem('quorel-token', fromHash);
    history.replaceState(null, '', location.pathname + location.search);
    return fromHash;
  }
  return sessionStorage.getItem('quorel-token') || '';
}

// What the page can tell its user about the link to the host: "connecting",
// "connected", "lost" (the host is not there; retrying) or "refused" (a host
// is there but refuses this page's token: it was restarted, and only the
// address it printed will do; no more retries). `detail` says what to do.
const connectionWatchers = new Set();
let connection = { state: 'connecting', detail: '' };
function setConnection(state, detail = '') {
  if (connection.state === state && connection.detail === detail) return;
  connection = { state, detail };
  for (const watcher of [...connectionWatchers]) {
    try {
      watcher(connection);
    } catch (e) {
      console.error('quorel-bridge: a connection watcher failed', e);
    }
  }
}

/** The link's state now, and a callback for each change; remove() stops it. */
export function onConnectionChange(callback) {
  currentTransport();
  connectionWatchers.add(callback);
  callback(connection);
  return { remove: () => (connectionWatchers.delete(callback), Promise.resolve()) };
}

// Whether this page's server answers plain HTTP: a socket that never opened
// was then refused (the token), not left unanswered (no host).
async function hostAnswers() {
  try {
    await fetch(`${location.origin}/`, { method: 'HEAD', cache: 'no-store' });
    return true;
  } catch {
    return false;
  }
}

// The browser host: one WebSocket per page load, reopened when it drops.
function socketTransport() {
  const token = launchToken();
  const url = `ws://${location.host}/bridge?token=${encodeURIComponent(token)}`;
  const address = `${location.origin}/`;
  let socket = null;
  let outbox = [];
  let retry = 250;
  let refused = false;
  const open = () => {
    socket = new WebSocket(url);
    let opened = false;
    socket.onopen = () => {
      opened = true;
      retry = 250;
      setConnection('connected');
      for (const text of outbox) socket.send(text);
      outbox = [];
      reportPageState();
      askPendingRequests();
      askViewRequests();
    };
    socket.onmessage = (e) => {
      let message;
      try {
        message = JSON.parse(e.data);
      } catch {
        return;
      }
      deliver(message);
    };
    socket.onclose = async () => {
      socket = null;
      if (!opened && (await hostAnswers())) {
        // Asking again with the same token would be refused again, forever.
        refused = true;
        outbox = [];
        const detail = `Quorel at ${address} no longer accepts this page: it was started again. `
          + `Open the address it printed when it started (${address}#token=…).`;
        setConnection('refused', detail);
        failAll('REFUSED', detail);
        return;
      }
      // Answers to calls on this socket will not come any more.
      failAll('DISCONNECTED', opened ? 'the connection to the host was lost'
        : `Quorel is not running at ${address}`);
      setConnection('lost', opened
        ? `The connection to Quorel at ${address} was lost; trying again.`
        : `Quorel is not running at ${address}. Start quorel-host (with --port ${location.port}) `
          + 'and open the address it prints; until then this page keeps trying.');
      setTimeout(open, retry);
      retry = Math.min(retry * 2, 5000);
    };
  };
  open();
  return {
    name: 'websocket',
    send(text) {
      if (refused) throw new BridgeError('REFUSED', connection.detail);
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
      else outbox.push(text);
    },
  };
}

function currentTransport() {
  if (!transport) {
    const handler = globalThis.webkit?.messageHandlers?.quorel;
    const native = globalThis.__quorelNative;
    const desktop = handler || native;
    transport = desktop ? desktopTransport(handler, native) : socketTransport();
    if (desktop) setConnection('connected');
    watchDevice();
  }
  return transport;
}

/** Calls `plugin.method(options)`; the promise settles with the answer. */
export function callPlugin(plugin, method, options = {}) {
  const message = { id: nextId++, plugin, method, options };
  try {
    const channel = currentTransport();
    if (channel.call) return channel.call(message);
    return new Promise((resolve, reject) => {
      channel.send(JSON.stringify(message)); // what it throws rejects the call
      pending.set(message.id, { resolve, reject });
    });
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Registers `callback` for `event` of `plugin`; remove() on the handle stops it. */
export function addListener(plugin, event, callback) {
  currentTransport();
  const key = `${plugin}\u0000${event}`;
  if (!listeners.has(key)) listeners.set(key, new Set());
  const entry = (data) => callback(data);
  listeners.get(key).add(entry);
  return {
    remove() {
      const set = listeners.get(key);
      if (set) set.delete(entry);
      return Promise.resolve();
    },
  };
}

/** Sees every listener event of every plugin (developer tools); remove() stops it. */
export function addEventTap(callback) {
  currentTransport();
  const entry = (plugin, event, data) => {
    try {
      callback(plugin, event, data);
    } catch (e) {
      console.error('quorel-bridge: an event tap failed', e);
    }
  };
  taps.add(entry);
  return { remove: () => (taps.delete(entry), Promise.resolve()) };
}

/** Which channel this page talks through: "desktop" or "websocket". */
export function bridgeChannel() {
  return currentTransport().name;
}

// In a browser tab there is no window of the host's own to watch: the page
// says whether it is shown and has the focus.
function reportPageState() {
  if (!transport || transport.name !== 'websocket') return;
  callPlugin('QuorelRuntime', 'setPageState', {
    visible: document.visibilityState === 'visible',
    focused: document.hasFocus(),
  }).catch(() => {});
}
if (typeof document !== 'undefined' && !globalThis.webkit?.messageHandlers?.quorel) {
  document.addEventListener('visibilitychange', reportPageState);
  window.addEventListener('focus', reportPageState);
  window.addEventListener('blur', reportPageState);
}

// ---- what the page does for the host ------------------------------------------
// In a browser no window of the host's own exists: the page asks the user the
// tracking question and holds the screen wake lock when the app asks for them.
// A page that connects after the request asks for what is pending.

let shownPrompt = null;
let wakeLock = null;
let wantAwake = false;

function hostRequest(event, data) {
  if (event === 'trackingPrompt') showTrackingPrompt(data.prompt);
  else if (event === 'keepScreenAwake') keepScreenAwake(Boolean(data.awake));
  else if (event === 'console') console.warn(`Quorel: ${data.line}`);
  else viewRequest(event, data);
}
connectViews((method, options) => callPlugin('QuorelRuntime', method, options));

function askPendingRequests() {
  callPlugin('QuorelRuntime', 'pageRequests').then((pending) => {
    if (pending?.trackingPrompt != null) showTrackingPrompt(pending.trackingPrompt);
    keepScreenAwake(Boolean(pending?.keepScreenAwake));
  }, () => {});
}

function showTrackingPrompt(id) {
  if (typeof document === 'undefined' || !Number.isInteger(id) || shownPrompt?.id === id) return;
  shownPrompt?.dialog.remove();
  const dialog = document.createElement('dialog');
  dialog.className = 'quorel-tracking-prompt';
  const question = document.createElement('p');
  question.className = 'question';
  question.textContent = 'Let Quorel record app events with an advertising identifier?';
  const explanation = document.createElement('p');
  explanation.textContent = 'Your answer decides what Quorel notes about its own use. Nothing leaves '
    + 'this computer: the events stay in a local list that "quorel events" shows. You are asked '
    + 'once; "quorel consent --reset" lets you answer again.';
  const deny = document.createElement('button');
  deny.type = 'button';
  deny.value = 'askNotToTrack';
  deny.textContent = 'Ask App Not to Track';
  const allow = document.createElement('button');
  allow.type = 'button';
  allow.value = 'allow';
  allow.textContent = 'Allow';
  const buttons = document.createElement('div');
  buttons.className = 'buttons';
  buttons.append(deny, allow);
  dialog.append(question, explanation, buttons);
  const answer = (value) => {
    if (shownPrompt?.id !== id) return;
    shownPrompt = null;
    dialog.remove();
    callPlugin('QuorelRuntime', 'answerTrackingPrompt', { prompt: id, answer: value }).then(
      () => document.dispatchEvent(new CustomEvent('quorel-tracking-answered', { detail: value })),
      () => {});
  };
  deny.addEventListener('click', () => answer('askNotToTrack'));
  allow.addEventListener('click', () => answer('allow'));
  // Escape closes without an answer: nothing is kept, and the next request asks again.
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    answer('dismiss');
  });
  shownPrompt = { id, dialog };
  document.body.append(dialog);
  dialog.showModal();
}

async function keepScreenAwake(awake) {
  wantAwake = awake;
  if (!awake) {
    const lock = wakeLock;
    wakeLock = null;
    await lock?.release().catch(() => {});
    return;
  }
  // A wake lock is given only to a visible page, and dropped when it hides.
  if (wakeLock || typeof document === 'undefined' || document.visibilityState !== 'visible') return;
  if (!navigator.wakeLock) return;
  try {
    const lock = await navigator.wakeLock.request('screen');
    wakeLock = lock;
    lock.addEventListener('release', () => {
      if (wakeLock === lock) wakeLock = null;
    });
  } catch {
    // Refused (no permission, battery saver): the screen may dim.
  }
}

/** Whether the page holds a screen wake lock for the host right now. */
export function holdsWakeLock() {
  return wakeLock !== null && !wakeLock.released;
}

if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => {
    if (wantAwake) keepScreenAwake(true);
  });
}

// ---- the device and the menus' keys ---------------------------------------------
// The native side hears of the device from the machine where it can; what only
// the page sees, the page reports: in a browser the orientation, shakes and
// the on-screen keyboard (the visual viewport shrinks under it), and the app's
// key equivalents, which the page matches against the menus the native side
// hands out (the desktop window has a menu bar of its own and is only told
// whether a text field has the focus, so that it leaves the editing keys to it).

const KEYBOARD_MIN_HEIGHT = 100; // less is a toolbar or rounding, not a keyboard
const SHAKE_ACCELERATION = 15; // m/s² beyond gravity, in either direction
const SHAKE_JOLTS = 3; // jolts within SHAKE_WINDOW_MS make a shake
const SHAKE_WINDOW_MS = 1000;

function reportDevice(report) {
  callPlugin('QuorelRuntime', 'reportDevice', report).catch(() => {});
}

function isTextField(element) {
  if (!element) return false;
  if (element.isContentEditable) return true;
  if (element.tagName === 'TEXTAREA') return !element.readOnly && !element.disabled;
  if (element.tagName !== 'INPUT') return false;
  const type = (element.getAttribute('type') || 'text').toLowerCase();
  return ['text', 'search', 'url', 'tel', 'email', 'password', 'number'].includes(type)
    && !element.readOnly && !element.disabled;
}

// The character a key stands for without Shift: Ctrl+Shift+, is reported as
// "<" by the keyboard layout, the menu says ",".
function unshiftedKey(event) {
  const code = event.code || '';
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (code === 'Comma') return ',';
  return (event.key || '').toLowerCase();
}

// Keys pressed before the menus are known do nothing.
let menuKeys = [];
function watchMenuKeys() {
  callPlugin('QuorelRuntime', 'menuCommands').then((answer) => {
    if (Array.isArray(answer?.commands)) menuKeys = answer.commands.filter((c) => c.key);
  }, () => {});
  window.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.repeat) return;
    const key = unshiftedKey(event);
    const entry = menuKeys.find((c) => c.key === key && Boolean(c.shift) === event.shiftKey);
    if (!entry) return;
    if (entry.textEditing && isTextField(document.activeElement)) return;
    event.preventDefault();
    callPlugin('QuorelRuntime', 'menuCommand', { command: entry.command }).catch(() => {});
  }, true);
}

function currentOrientation() {
  const portrait = matchMedia('(orientation: portrait)').matches;
  const type = screen.orientation?.type ?? '';
  if (portrait) return type === 'portrait-secondary' ? 'portraitUpsideDown' : 'portrait';
  return type === 'landscape-secondary' ? 'landscapeRight' : 'landscapeLeft';
}

function watchOrientation() {
  let last = null;
  const report = () => {
    const now = currentOrientation();
    if (now === last) return;
    last = now;
    reportDevice({ orientation: now });
  };
  matchMedia('(orientation: portrait)').addEventListener('change', report);
  screen.orientation?.addEventListener('change', report);
  report();
}

function watchShakes() {
  let jolts = [];
  let quietUntil = 0;
  window.addEventListener('devicemotion', (event) => {
    const a = event.accelerationIncludingGravity;
    if (!a || a.x == null) return;
    const beyondGravity = Math.abs(Math.hypot(a.x, a.y, a.z) - 9.81);
    const now = event.timeStamp;
    if (beyondGravity < SHAKE_ACCELERATION || now < quietUntil) return;
    jolts = jolts.filter((t) => now - t < SHAKE_WINDOW_MS);
    jolts.push(now);
    if (jolts.length >= SHAKE_JOLTS) {
      jolts = [];
      quietUntil = now + SHAKE_WINDOW_MS;
      reportDevice({ shake: true });
    }
  });
}

function watchKeyboard() {
  const viewport = window.visualViewport;
  if (!viewport) return;
  let last = 0;
  const report = () => {
    // Zooming also shrinks the visual viewport; only a keyboard does at scale 1
    // while the user types.
    let height = Math.round(window.innerHeight - viewport.height - viewport.offsetTop);
    if (viewport.scale !== 1 || !isTextField(document.activeElement)
        || height < KEYBOARD_MIN_HEIGHT) height = 0;
    if (height === last) return;
    last = height;
    reportDevice({ keyboardHeight: height });
  };
  viewport.addEventListener('resize', report);
  document.addEventListener('focusout', () => setTimeout(report, 0));
}

function watchTextFocus() {
  let last = false;
  const report = () => {
    const now = isTextField(document.activeElement);
    if (now === last) return;
    last = now;
    reportDevice({ textFocus: now });
  };
  document.addEventListener('focusin', report);
  document.addEventListener('focusout', () => setTimeout(report, 0));
}

let deviceWatched = false;
function watchDevice() {
  if (deviceWatched || typeof document === 'undefined') return;
  deviceWatched = true;
  watchKeyboard();
  if (transport.name === 'desktop') {
    watchTextFocus();
    return;
  }
  watchMenuKeys();
  watchOrientation();
  watchShakes();
}

globalThis.__quorelBridge = { receive: deliver };
globalThis.__quorelNative?.listen((text) => {
  let message;
  try {
    message = JSON.parse(text);
  } catch (e) {
    console.error('quorel-bridge: an event that is not JSON', e);
    return;
  }
  deliver(message);
});

const pluginCache = new Map();
function pluginProxy(name) {
  if (!pluginCache.has(name)) {
    const methods = new Map();
    pluginCache.set(name, new Proxy({}, {
      get(_, property) {
        // Not a thenable, and not a symbol-keyed method.
        if (typeof property !== 'string' || property === 'then') return undefined;
        if (property === 'addListener') {
          return (event, callback) => addListener(name, event, callback);
        }
        if (!methods.has(property)) {
          methods.set(property, (options = {}) => callPlugin(name, property, options));
        }
        return methods.get(property);
      },
    }));
  }
  return pluginCache.get(name);
}

/** Every plugin by name: `Plugins.QuorelPlayback.play({...})`. */
export const Plugins = new Proxy({}, {
  get(_, property) {
    if (typeof property !== 'string' || property === 'then') return undefined;
    return pluginProxy(property);
  },
});

export default Plugins;
