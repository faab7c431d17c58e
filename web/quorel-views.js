// What the page shows for the host where it is the window (the browser host):
// the transparent drag overlays laid over the page, the web view's settings
// (no text selection, long presses taken from the browser) and the export
// panel, which becomes a download. The desktop app shows these natively and
// sends none of these requests.

const overlays = new Map(); // id -> { element, items }
let overlayLayer = null;
let presses = [];
let pressTimer = null;
let contextMenuBlocked = false;

let ask = () => Promise.reject(new Error('not connected'));

/** Lets this module call the host's runtime methods. */
export function connectViews(callRuntime) {
  ask = callRuntime;
}

/** One of the host's runtime events; true when it was one of ours. */
export function viewRequest(event, data) {
  if (typeof document === 'undefined') return false;
  if (event === 'dragOverlays') showOverlays(data.overlays);
  else if (event === 'webViewSettings') applySettings(data);
  else if (event === 'saveFile') download(data.url, data.name);
  else return false;
  return true;
}

// This page's own name for the host: the same page connecting again keeps
// its overlays, a reloaded or other page does not inherit them.
const pageId = (() => {
  const bytes = new Uint8Array(16);
  globalThis.crypto?.getRandomValues?.(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('') +
    Date.now().toString(16);
})();

/** A page that connects after the requests asks for them. */
export function askViewRequests() {
  ask('viewRequests', { page: pageId }).then((state) => {
    showOverlays(state?.overlays);
    if (state?.webViewSettings) applySettings(state.webViewSettings);
  }, () => {});
}

function px(value) {
  return `${Number.isFinite(value) ? value : 0}px`;
}

function showOverlays(list) {
  if (!Array.isArray(list)) return;
  const wanted = new Set();
  for (const { id, frame } of list) {
    if (!Number.isInteger(id) || !frame) continue;
    wanted.add(id);
    let overlay = overlays.get(id);
    if (!overlay) overlay = addOverlay(id);
    const s = overlay.element.style;
    s.left = px(frame.x);
    s.top = px(frame.y);
    s.width = px(frame.width);
    s.height = px(frame.height);
  }
  for (const [id, overlay] of overlays) {
    if (wanted.has(id)) continue;
    overlay.element.remove();
    overlays.delete(id);
  }
}

function layer() {
  if (!overlayLayer) {
    overlayLayer = document.createElement('div');
    overlayLayer.className = 'quorel-drag-overlays';
    document.body.append(overlayLayer);
  }
  return overlayLayer;
}

function addOverlay(id) {
  const element = document.createElement('div');
  element.className = 'quorel-drag-overlay';
  element.dataset.overlay = String(id);
  element.draggable = true;
  // Fixed to the viewport, as a native view over the web view keeps its place
  // when the page scrolls; invisible, and above everything of the page.
  Object.assign(element.style, {
    position: 'fixed', background: 'transparent', zIndex: '2147483647',
    cursor: 'grab', touchAction: 'none', userSelect: 'none', webkitUserSelect: 'none',
  });
  const overlay = { element, items: null, lift: null };
  // The browser wants a drag's data in dragstart, at once: what the drag
  // carries is asked as the pointer comes near and again when it presses.
  const prefetch = () => {
    ask('dragItem', { overlay: id }).then((answer) => {
      overlay.items = Array.isArray(answer?.items) ? answer.items : [];
      overlay.lift = answer?.lift ?? null;
      const first = overlay.items[0];
      if (first) iconCard(first.preview);
    }, () => {});
  };
  element.addEventListener('pointerenter', prefetch);
  // The page beneath sees nothing of a press on the overlay.
  for (const type of ['pointerdown', 'mousedown', 'touchstart', 'click', 'pointerup', 'mouseup']) {
    element.addEventListener(type, (e) => {
      e.stopPropagation();
      if (type === 'pointerdown') prefetch();
    });
  }
  element.addEventListener('dragstart', (e) => {
    e.stopPropagation();
    const item = overlay.items?.[0];
    if (!item || typeof item.url !== 'string') {
      e.preventDefault(); // nothing to carry: no drag
      return;
    }
    const url = new URL(item.url, location.origin).href;
    const name = String(item.name).replace(/[:\r\n]/g, '_');
    // Chromium saves a DownloadURL ("type:name:url") dropped on the desktop
    // or a file manager as the file itself.
    e.dataTransfer.setData('DownloadURL', `${item.mimeType}:${name}:${url}`);
    e.dataTransfer.setData('text/uri-list', url);
    e.dataTransfer.effectAllowed = 'copy';
    const card = iconCard(item.preview);
    if (card) e.dataTransfer.setDragImage(card, card.offsetWidth / 2, card.offsetHeight / 2);
  });
  layer().append(element);
  overlays.set(id, overlay);
  return overlay;
}

// The file icon on a white card with rounded corners, kept off screen, where
// setDragImage can take a picture of it.
const cards = new Map();
function iconCard(icon) {
  if (!icon || !/^[A-Za-z]+$/.test(icon.image ?? '')) return null;
  const key = `${icon.image}:${icon.width}x${icon.height}`;
  if (cards.has(key)) return cards.get(key);
  const card = document.createElement('div');
  card.className = 'quorel-drag-icon';
  Object.assign(card.style, {
    position: 'fixed', left: '-10000px', top: '0', width: px(icon.width), height: px(icon.height),
    borderRadius: px(icon.cornerRadius), overflow: 'hidden', background: 'white',
  });
  const image = document.createElement('img');
  image.src = `icons/${icon.image}.svg`;
  image.alt = '';
  Object.assign(image.style, { width: '100%', height: '100%', display: 'block' });
  card.append(image);
  document.body.append(card);
  cards.set(key, card);
  return card;
}

function applySettings(settings) {
  const root = document.documentElement.style;
  const off = settings.textInteraction === false;
  root.userSelect = off ? 'none' : '';
  root.webkitUserSelect = off ? 'none' : '';
  root.webkitTouchCallout = off ? 'none' : '';
  presses = Array.isArray(settings.longPresses) ? settings.longPresses : [];
  if (presses.length > 0 && !contextMenuBlocked) {
    contextMenuBlocked = true;
    document.addEventListener('contextmenu', (e) => e.preventDefault());
    document.addEventListener('pointerdown', startPress, true);
  }
}

// A press held still is taken from the browser and reported to the host,
// once for each recognizer that waits for it.
function startPress(e) {
  clearTimeout(pressTimer);
  if (presses.length === 0) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  const started = performance.now();
  const pending = presses.map((p) => ({ ...p, done: false }));
  const stop = () => {
    clearTimeout(pressTimer);
    document.removeEventListener('pointermove', move, true);
    document.removeEventListener('pointerup', stop, true);
    document.removeEventListener('pointercancel', stop, true);
  };
  const move = (m) => {
    const moved = Math.hypot(m.clientX - x0, m.clientY - y0);
    for (const p of pending) if (moved >= p.allowableMovement) p.done = true;
  };
  const tick = () => {
    const held = (performance.now() - started) / 1000;
    let next = Infinity;
    for (const p of pending) {
      if (p.done) continue;
      if (held >= p.minimumPressDuration) {
        p.done = true;
        ask('longPress', { recognizer: p.recognizer }).catch(() => {});
      } else {
        next = Math.min(next, p.minimumPressDuration - held);
      }
    }
    if (next === Infinity) stop();
    else pressTimer = setTimeout(tick, next * 1000);
  };
  document.addEventListener('pointermove', move, true);
  document.addEventListener('pointerup', stop, true);
  document.addEventListener('pointercancel', stop, true);
  tick();
}

function download(url, name) {
  if (typeof url !== 'string' || !url.startsWith('/')) return;
  const link = document.createElement('a');
  link.href = url;
  link.download = typeof name === 'string' ? name : '';
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
}
