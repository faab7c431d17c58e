/*
 * Builds the subsystem states in one pass and hands the playback state on: MIDI and background
 * audio take it directly, the sequencer through a SongPlayback made from it.
 */
#include "app/app_state.h"

#include "app/application.h"
#include "app/datasync/data_sync_state.h"
#include "app/draganddrop/drag_source_state.h"
#include "app/playback/background_audio.h"
#include "app/playback/midi_state.h"
#include "app/playback/playback_state.h"
#include "app/sequencer/sequencer_state.h"
#include "app/utilities/device_observer_state.h"

namespace quorel {

AppState::AppState(Application& app)
    : playback_(std::make_unique<PlaybackState>(app)),
      midi_(std::make_unique<MidiState>(app, *playback_)),
      sequencer_(std::make_unique<SequencerState>(app, SongPlayback(*playback_))),
      background_audio_(std::make_unique<BackgroundAudio>(app, *playback_)),
      data_sync_(std::make_unique<DataSyncState>(app)),
      device_observers_(std::make_unique<DeviceObserverState>()),
      drag_source_(std::make_unique<DragSourceState>()) {}

// Defined here, where the state types are complete, because a unique_ptr needs the complete type
// to delete what it owns.
AppState::~AppState() = default;

}  // namespace quorel
