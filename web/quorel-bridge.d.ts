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

export type HotkeyAction = string;

export interface UtilitiesEvents {
  deviceOrientationDidChange: { orientation: 'portrait' | 'left' | 'right' };
  userShakedDevice: { userShakedDevice: true };
  keyboardWillShowNotification: { keyboardWillShowNotification: true; keyboardHeight: number };
  keyboardDidShowNotification: { keyboardDidShowNotification: true };
  keyboardWillHideNotification: { keyboardWillHideNotification: true };
  keyboardDidHideNotification: { keyboardDidHideNotification: true };
  keyboardDidChangeFrameNotification: { keyboardDidChangeFrameNotification: true };
  'quorel-hotkey': { action: HotkeyAction };
}

export interface QuorelUtilitiesPlugin extends Listen<UtilitiesEvents> {
  setInitialXcodeSettings(options?: Empty): Promise<void>;
  setAppAnalytics(options?: Empty): Promise<void>;
  trackEvent(options?: Record<string, unknown>): Promise<void>;
  initDeviceOrientationObserver(options?: Empty): Promise<void>;
  initDeviceShakeObserver(options?: Empty): Promise<void>;
  initKeyboardObserver(options?: Empty): Promise<void>;
  getSafeAreas(options?: Empty): Promise<{ top: number; right: number; left: number; bottom: number }>;
  openNativeAppSettings(options?: Empty): Promise<void>;
  appIsRunningOnMacOs(options?: Empty): Promise<{ isMacOs: boolean }>;
  initHotkeyListener(options?: Empty): Promise<void>;
  /** `name`: a file in the caches directory (see QuorelRuntime.writeCacheFile). */
  displaySavePanel(options: { name: string }): Promise<void>;
  getMacOsVersion(options?: Empty): Promise<{ version: string | false }>;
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
  /** `fileName`: a file in the caches directory; `fileType` "midi"/"mid" or e.g. "pdf". */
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

export interface RuntimeEvents {
  /** A quorel: link or a file handed to the app (command line, desktop file). */
  appUrlOpen: { url: string; options?: Record<string, string> };
  appUserActivity: { activityType: string; userInfo: Record<string, string> };
}

/** The runtime's own service, apart from the six plugins. */
export interface QuorelRuntimePlugin extends Listen<RuntimeEvents> {
  describe(options?: Empty): Promise<{
    plugins: { plugin: string; jsName: string; methods: MethodDescription[] }[];
    runtime: { plugin: 'QuorelRuntime'; methods: MethodDescription[] };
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
  ping(options?: Empty): Promise<Empty>;
  /** Browser host only: the tab's visibility and focus drive the app's lifecycle. */
  setPageState(options: { visible: boolean; focused: boolean }): Promise<void>;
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
/** Whether the page holds a screen wake lock for the host right now (browser host). */
export function holdsWakeLock(): boolean;
export function addEventTap(
  callback: (plugin: string, event: string, data: Record<string, unknown>) => void,
): ListenerHandle;
