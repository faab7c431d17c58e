// Options to start from in the bridge panel, one entry per method that takes
// any. Methods not listed start from {}.
export const examples = {
  QuorelDataSync: {
    setStorageLocation: { storageLocation: 'local' },
    set: { key: 'demo', value: 'hello', preventStoreInCloud: false },
    get: { key: 'demo' },
    getFromUserDefaults: { key: 'demo' },
    setInUserDefaults: { key: 'demo', value: 'hello' },
    remove: { key: 'demo' },
    removeUserDefaultEntry: { key: 'demo' },
  },
  QuorelCookies: {
    setCookieState: { cookieConsentState: false },
  },
  QuorelUtilities: {
    displaySavePanel: { name: 'song.mid' },
  },
  QuorelDragAndDrop: {
    addDragSubview: { position: { x: 20, y: 20, width: 120, height: 48 } },
    updatePositionOfDragSubview: { position: { x: 40, y: 20, width: 120, height: 48 } },
    setDragSource: { fileName: 'song.mid', fileType: 'midi' },
  },
  QuorelPlayback: {
    play: { notes: [60, 64, 67], stopAllSounds: true },
    loadSounds: { sound: 'piano' },
    volume: { id: 'master', payload: 1 },
    startNote: { note: 60 },
    endNote: { note: 60 },
    setMidiOutput: { midiOutputIsOpen: true },
    setMidiChannel: { midiChannel: 1 },
    setHumanizeVelocity: { humanizeVelocity: true },
    setMidiVelocity: { velocity: 110 },
    setAppPlaysInBackground: { appPlaysInBackground: false },
  },
  QuorelSequencer: {
    prepare: {
      midiFileName: 'song.mid',
      tempo: 120,
      timeSignature: [4, 4],
      songLengthInBeats: 16,
      position: 0,
      preventSamplerFromStoppingCurrentSounds: false,
      createClickTrack: true,
    },
    setLooping: { loopSong: true },
    setTimeSignature: { timeSignature: [3, 4] },
    setTempo: { tempo: 100 },
    playClickSound: { isFirstBeat: true },
  },
  QuorelRuntime: {
    writeCacheFile: { name: 'note.txt', data: 'hello', encoding: 'utf8' },
    copyOpenedFile: { url: 'file:///home/me/song.mid' },
    setPageState: { visible: true, focused: true },
  },
};
