// Types of the Quorel bridge: the six plugins, every method's options and
// answer, every listener event's data, and the runtime's own service.

export type Empty = Record<string, never>;

export interface ListenerHandle {
  remove(): Promise<void>;
}

/** A runtime error answer; plugins themselves never reject. */
export class BridgeError extends Error {
  readonly code:
    | 'UNKNOWN_PLUGIN'
    | 'UNKNOWN_METHOD'
    | 'BAD_OPTIONS'
    | 'MALFORMED_MESSAGE'
    | 'NOT_IMPLEMENTED'
    | 'BAD_FILE_NAME'
    | 'BAD_DATA'
    | 'WRITE_FAILED'
    | 'DISCONNECTED'
    | 'REFUSED'
    | 'CHANNEL_ERROR'
    | string;
  constructor(code: string, message?: string);
}

type Listen<Events> = {
  addListener<E extends keyof Events & string>(
    event: E,
    callback: (data: Events[E]) => void,
  ): ListenerHandle;
};

/** Answer of `get` and friends: a missing value is the text "null". */
export interface KeyValue {
  key: string;
  value: string;
}

export interface DataSyncEvents {
  cloudValueWasUpdatedExternally: { changedKeys: string[]; changeReason: number | 'null' };
}

export interface QuorelDataSyncPlugin extends Listen<DataSyncEvents> {
  setStorageLocation(options: { storageLocation?: 'cloud' | 'local' | string }): Promise<void>;
  getStorageLocation(options?: Empty): Promise<{ storageLocation: string }>;
  initStorageLocationAndGetDeviceInfo(options?: Empty): Promise<{
    storageLocation: string;
    deviceName: string;
    deviceModel: string;
    uuid: string;
    usingNativeStore: string;
  }>;
  sync(options?: Empty): Promise<void>;
  set(options: { key: string; value: string; preventStoreInCloud?: boolean }): Promise<KeyValue>;
  get(options: { key: string }): Promise<KeyValue>;
  getFromUserDefaults(options: { key: string }): Promise<KeyValue>;
  setInUserDefaults(options: { key: string; value: string }): Promise<KeyValue>;
  /** Each a text such as `["a", "b"]`, not a list. */
  getAllKeys(options?: Empty): Promise<{ localKeys: string; cloudKeys: string }>;
  remove(options: { key: string }): Promise<void>;
  removeUserDefaultEntry(options: { key: string }): Promise<void>;
  addCloudChangesObserver(options?: Empty): Promise<void>;
}

export interface QuorelCookiesPlugin extends Listen<Record<string, never>> {
  setCookieState(options: { cookieConsentState?: boolean }): Promise<void>;
}

/** Every menu command; eight (exportScaleMidi, togglePlayback...) have no menu entry. */
export type HotkeyAction =
  | 'newSong' | 'openSong' | 'openPopularSong' | 'openMusicalPreferneces' | 'openAppSettings'
  | 'saveSong' | 'saveSongAs' | 'exportMidi' | 'exportScaleMidi' | 'exportPdf' | 'shareLink'
  | 'appModeSongwriting' | 'appModeScales' | 'appModeModes' | 'openUserGuide' | 'undo' | 'redo'
  | 'copyChord' | 'pasteChord' | 'editSongStructure' | 'togglePlayback' | 'playbackInstrument'
  | 'playbackVolumen' | 'toggleLoop' | 'toggleClick' | 'toggleCountIn' | 'openKeybindings'
  | 'openMidiSetup';

export interface UtilitiesEvents {
  deviceOrientationDidChange: { orientation: 'portrait' | 'left' | 'right' };
  userShakedDevice: { userShakedDevice: true };
  /** `keyboardHeight`: points; the integer 0 when the platform gave no frame. */
  keyboardWillShowNotification: { keyboardWillShowNotification: true; keyboardHeight: number };
  keyboardDidShowNotification: { keyboardDidShowNotification: true };
  keyboardWillHideNotification: { keyboardWillHideNotification: true };
  keyboardDidHideNotification: { keyboardDidHideNotification: true };
  keyboardDidChangeFrameNotification: { keyboardDidChangeFrameNotification: true };
  'quorel-hotkey': { action: HotkeyAction };
}

export interface QuorelUtilitiesPlugin extends Listen<UtilitiesEvents> {
  /** Answers `{}` at once; the web view then stops text selection and the long-press menu. */
  setInitialXcodeSettings(options?: Empty): Promise<Empty>;
  setAppAnalytics(options?: Empty): Promise<void>;
  trackEvent(options?: Record<string, unknown>): Promise<void>;
  initDeviceOrientationObserver(options?: Empty): Promise<void>;
  initDeviceShakeObserver(options?: Empty): Promise<void>;
  initKeyboardObserver(options?: Empty): Promise<void>;
  /** In points; zeros for a plain window and where there is no window. */
  getSafeAreas(options?: Empty): Promise<{ top: number; right: number; left: number; bottom: number }>;
  /** Answers `{}` at once; where the desktop has no settings to open, the log says so. */
  openNativeAppSettings(options?: Empty): Promise<Empty>;
  appIsRunningOnMacOs(options?: Empty): Promise<{ isMacOs: boolean }>;
  initHotkeyListener(options?: Empty): Promise<void>;
  /**
   * `name`: a file in the caches directory (see QuorelRuntime.writeCacheFile).
   * Answers `{}` first; then a save dialog (desktop) or a download (browser)
   * offers a copy. A missing file shows nothing and logs "FILE IS NOT AVAILABLE".
   */
  displaySavePanel(options: { name: string }): Promise<Empty>;
  getMacOsVersion(options?: Empty): Promise<{ version: false }>;
}

/** Whole points. */
export interface DragPosition {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface QuorelDragAndDropPlugin extends Listen<Record<string, never>> {
  addDragSubview(options: { position: DragPosition }): Promise<void>;
  removeDragSubview(options?: Empty): Promise<void>;
  /**
   * `fileName`: a file in the caches directory; `fileType` "midi"/"mid" (exactly)
   * shows the MIDI icon, any other word the PDF icon. `{ success: false }` for a
   * missing file, which leaves the previous drag source in place.
   */
  setDragSource(options: { fileName: string; fileType: string }): Promise<{ success: boolean }>;
  updatePositionOfDragSubview(options: { position: DragPosition }): Promise<void>;
}

export type SoundName = 'piano' | 'guitar-acoustic' | 'e-bass' | string;

/**
 * A message a keyboard played into "Quorel MIDI-IN". Channels are 1-16. A
 * flood is thinned: controllers and bends that arrive together keep only their
 * latest value, and beyond about 200 messages a second the rest are dropped;
 * every note-on that reaches the page is followed by its note-off.
 */
export type MidiInMessage =
  | { type: 'noteOn'; channel: number; note: number; velocity: number }
  /** `velocity`: the release velocity (0 for a note-on with velocity 0). */
  | { type: 'noteOff'; channel: number; note: number; velocity: number }
  | { type: 'controlChange'; channel: number; controller: number; value: number }
  /** `value`: -8192 (down) to 8191 (up), 0 at rest. */
  | { type: 'pitchBend'; channel: number; value: number };

export interface PlaybackEvents {
  /** After `observeMidiInput`, once per call of it; `notes` is `{}` for a notification without data. */
  'quorel-midi-in': { notes: MidiInMessage | Record<string, never> };
}

export interface QuorelPlaybackPlugin extends Listen<PlaybackEvents> {
  /** MIDI note numbers; `stopAllSounds` silences what sounds first (unless a song plays). */
  play(options: { notes: number[]; stopAllSounds: boolean }): Promise<void>;
  initPlayer(options?: Empty): Promise<void>;
  killPlayer(options?: Empty): Promise<void>;
  loadSounds(options: { sound: SoundName }): Promise<void>;
  loadOnscreenKeyboardSamples(options?: Empty): Promise<void>;
  stop(options?: Empty): Promise<void>;
  stopFade(options?: Empty): Promise<void>;
  /** master: level payload × 0.9; instrument: payload ÷ 1.5; click: 0, else 0.8 + 0.2 × payload. */
  volume(options: { id: 'master' | 'instrument' | 'click'; payload: number }): Promise<void>;
  startNote(options: { note: number }): Promise<void>;
  endNote(options: { note: number }): Promise<void>;
  /**
   * Open: the source "Quorel MIDI-OUT" (made once, connected to the first MIDI
   * destination of another program) plays every note the app plays. Absent or
   * false closes: a note-off for each note. The choice is kept for the next launch.
   */
  setMidiOutput(options: { midiOutputIsOpen?: boolean }): Promise<{ midiOutputState: boolean }>;
  /** 1-based channel 1-16 (0 and absent: channel 1); ends the old channel's notes first. Other values change nothing. */
  setMidiChannel(options: { midiChannel?: number }): Promise<void>;
  setHumanizeVelocity(options: { humanizeVelocity?: boolean }): Promise<void>;
  /** 0-255 (absent: 110); notes go out with it clamped to 1-127. Other values change nothing. */
  setMidiVelocity(options: { velocity?: number }): Promise<void>;
  setAppPlaysInBackground(options: { appPlaysInBackground: boolean }): Promise<void>;
  /** A note-off for every note on the MIDI channel: the panic button. */
  endAllMIDINotes(options?: Empty): Promise<void>;
  /** Makes "Quorel MIDI-IN" (once) and forwards what it hears as "quorel-midi-in". */
  observeMidiInput(options?: Empty): Promise<void>;
}

export interface SequencerEvents {
  'quorel-request-chord-animation': { position: number };
  'quorel-request-bar-animation': { position: number };
}

export interface QuorelSequencerPlugin extends Listen<SequencerEvents> {
  /** `midiFileName`: a Standard MIDI File in the caches directory. */
  prepare(options: {
    midiFileName: string;
    timeSignature: [number, number];
    tempo?: number;
    songLengthInBeats?: number;
    position?: number;
    preventSamplerFromStoppingCurrentSounds?: boolean;
    createClickTrack?: boolean;
  }): Promise<{ success: true } | { error: true }>;
  play(options?: Empty): Promise<void>;
  stop(options?: Empty): Promise<void>;
  setLooping(options: { loopSong: boolean }): Promise<void>;
  setTimeSignature(options: { timeSignature: [number, number] }): Promise<void>;
  setTempo(options?: { tempo?: number }): Promise<void>;
  getCurrentPosition(options?: Empty): Promise<{ position: number }>;
  observeAnimationRequests(options?: Empty): Promise<void>;
  playClickSound(options: { isFirstBeat: boolean }): Promise<void>;
}

export interface MethodDescription {
  name: string;
  returnType: 'promise';
}

/** A file icon of the bundle ("MIDIFileIcon", "PDFFileIcon"), in points. */
export interface FileIcon {
  image: string;
  width: number;
  height: number;
  cornerRadius: number;
}

/** What a drag from an overlay carries (browser host). */
export interface DragItem {
  /** A secret link of the host's, valid for the latest offers only. */
  url: string;
  name: string;
  mimeType: string;
  preview: FileIcon;
}

export interface WebViewSettings {
  textInteraction: boolean;
  longPresses: { recognizer: number; minimumPressDuration: number; allowableMovement: number }[];
}

export interface RuntimeEvents {
  /**
   * Browser host only; the page client (quorel-views.js) handles these itself:
   * the drag overlays to show, the web view's settings, a file to download.
   */
  dragOverlays: { overlays: { id: number; frame: DragPosition }[] };
  webViewSettings: WebViewSettings;
  saveFile: { url: string; name: string };
  /** A quorel: link or a file handed to the app (command line, desktop file). */
  appUrlOpen: { url: string; options?: Record<string, string> };
  appUserActivity: { activityType: string; userInfo: Record<string, string> };
  /**
   * The host's line for a call that was answered but did nothing (a value out
   * of range, a chord while the sound loads, MIDI with no MIDI system). The
   * client also writes it to the page's console.
   */
  console: { line: string };
}

/** The runtime's own service, apart from the six plugins. */
export interface QuorelRuntimePlugin extends Listen<RuntimeEvents> {
  describe(options?: Empty): Promise<{
    plugins: { plugin: string; jsName: string; methods: MethodDescription[] }[];
    runtime: { plugin: 'QuorelRuntime'; methods: MethodDescription[] };
    /** What the user should be told since start (a damaged store kept aside), a sentence each. */
    notices: string[];
    /** Where the sound goes and the instrument's state, as of this call. */
    status?: {
      audio: { output: string; running: boolean; sampleRate: number | null };
      instrument: { sound: string; loaded: boolean; loading: boolean; regions: number };
      /** `system` "none" (and `available` false): no MIDI port exists and notes go nowhere. */
      midi: { system: 'JACK' | 'ALSA' | 'none'; available: boolean; outputOpen: boolean };
    };
  }>;
  /**
   * Writes `data` to the caches directory under `name`, a plain file name (no
   * path separator, no ".."); songs and drag files go there. Rejects with
   * BAD_FILE_NAME, BAD_DATA or WRITE_FAILED.
   */
  writeCacheFile(options: {
    name: string;
    data: string;
    encoding?: 'utf8' | 'base64';
  }): Promise<{ name: string; bytes: number }>;
  /**
   * A copy in the caches directory of a file handed to the app, named by the
   * `url` of its appUrlOpen event (no other file can be copied); for a
   * Standard MIDI File, `song` holds what QuorelSequencer.prepare takes.
   */
  copyOpenedFile(options: { url: string }): Promise<
    | {
        name: string;
        bytes: number;
        song?: { lengthInBeats: number; tempo: number; timeSignature: [number, number] };
      }
    | { error: string }
  >;
  ping(options?: Empty): Promise<Empty>;
  /** Browser host only: the tab's visibility and focus drive the app's lifecycle. */
  setPageState(options: { visible: boolean; focused: boolean }): Promise<void>;
  /** Browser host only: what a drag from overlay `overlay` would carry now. */
  dragItem(options: { overlay: number }): Promise<{ items: DragItem[]; lift?: FileIcon }>;
  /** Browser host only: a press held as recognizer `recognizer` asks. */
  longPress(options: { recognizer: number }): Promise<{ recognized: boolean }>;
  /** Browser host only: the overlays and settings as they are now. */
  viewRequests(options?: Empty): Promise<{
    overlays: { id: number; frame: DragPosition }[];
    webViewSettings: WebViewSettings;
  }>;
  /**
   * What only the page sees of the device; the client sends these itself. A
   * report with any field out of range is refused whole ({accepted: false}).
   */
  reportDevice(options: {
    orientation?: 'portrait' | 'portraitUpsideDown' | 'landscapeLeft' | 'landscapeRight'
      | 'faceUp' | 'faceDown' | 'unknown';
    shake?: boolean;
    /** Points; 0 when the on-screen keyboard is hidden. */
    keyboardHeight?: number;
    /** Whether a text field has the focus (the desktop window leaves the editing keys to it). */
    textFocus?: boolean;
  }): Promise<{ accepted: boolean }>;
  /** Every entry of the app's menus, in menu order, with its key (Ctrl, plus Shift if `shift`). */
  menuCommands(options?: Empty): Promise<{ commands: MenuCommand[] }>;
  /** Chooses a menu entry, as its key does; only commands of the menus are accepted. */
  menuCommand(options: { command: HotkeyAction }): Promise<{ accepted: boolean }>;
}

export interface MenuCommand {
  command: HotkeyAction;
  title: string;
  /** The top-level menu: "Quorel", "Song", "Edit" or "Export". */
  menu: string;
  /** The unshifted character: "o", ",", "1". */
  key?: string;
  shift?: boolean;
  /** Ctrl+Z, Shift+Ctrl+Z, Ctrl+C, Ctrl+V: left to a focused text field. */
  textEditing?: boolean;
}

export interface QuorelPlugins {
  QuorelDataSync: QuorelDataSyncPlugin;
  QuorelCookies: QuorelCookiesPlugin;
  QuorelUtilities: QuorelUtilitiesPlugin;
  QuorelDragAndDrop: QuorelDragAndDropPlugin;
  QuorelPlayback: QuorelPlaybackPlugin;
  QuorelSequencer: QuorelSequencerPlugin;
  QuorelRuntime: QuorelRuntimePlugin;
}

export const Plugins: QuorelPlugins;
export default Plugins;

export function callPlugin(plugin: string, method: string, options?: object): Promise<unknown>;
export function addListener(
  plugin: string,
  event: string,
  callback: (data: Record<string, unknown>) => void,
): ListenerHandle;
export function bridgeChannel(): 'desktop' | 'websocket';
/**
 * The link to the host now, and at each change: "connecting", "connected",
 * "lost" (the host went away; `detail` says which address to open) or
 * "refused" (the host does not know this page's token; calls reject with REFUSED).
 */
export function onConnectionChange(
  callback: (connection: { state: 'connecting' | 'connected' | 'lost' | 'refused'; detail: string }) => void,
): ListenerHandle;
/** Whether the page holds a screen wake lock for the host right now (browser host). */
export function holdsWakeLock(): boolean;
export function addEventTap(
  callback: (plugin: string, event: string, data: Record<string, unknown>) => void,
): ListenerHandle;
