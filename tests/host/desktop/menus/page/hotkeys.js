// A page for the hotkey test: it listens for "quorel-hotkey" and
// "deviceOrientationDidChange" from the start (so that an event sent too early
// would be seen), asks for hotkeys on F8 and for the orientation on F2, moves
// the focus into the text field on F9 and out of it on F4, and writes what it
// saw to hotkeys.json in the caches folder after every change.
import { Plugins, callPlugin } from './quorel-bridge.js';

const state = {
  loaded: true, inits: 0, actions: [], field: '', textFocus: false, watching: false, turns: [],
};
let writing = Promise.resolve();
const save = () => {
  const data = JSON.stringify(state);
  writing = writing.then(() => callPlugin('QuorelRuntime', 'writeCacheFile',
    { name: 'hotkeys.json', data })).catch(() => {});
};

Plugins.QuorelUtilities.addListener('quorel-hotkey', (event) => {
  state.actions.push(event.action);
  save();
});

Plugins.QuorelUtilities.addListener('deviceOrientationDidChange', (event) => {
  state.turns.push(event.orientation);
  save();
});

const field = document.getElementById('field');
const away = document.getElementById('away');
field.addEventListener('input', () => {
  state.field = field.value;
  save();
});

// After a focus change the client has told the window; a ping answered after
// that report means the window knows.
async function focusOn(element, inField) {
  element.focus();
  await callPlugin('QuorelRuntime', 'ping');
  state.textFocus = inField;
  save();
}

document.addEventListener('keydown', async (event) => {
  if (event.key === 'F8') {
    await Plugins.QuorelUtilities.initHotkeyListener();
    state.inits += 1;
    save();
  } else if (event.key === 'F2') {
    await Plugins.QuorelUtilities.initDeviceOrientationObserver();
    state.watching = true;
    save();
  } else if (event.key === 'F9') {
    await focusOn(field, true);
  } else if (event.key === 'F4') {
    await focusOn(away, false);
  }
});

save();
