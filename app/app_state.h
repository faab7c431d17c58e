#pragma once

#include <memory>

namespace quorel {

class Application;
class PlaybackState;
class MidiState;
class SequencerState;
class BackgroundAudio;
class DataSyncState;
struct DeviceObserverState;
struct DragSourceState;

// The state of every subsystem, made together when the app is put together,
// each after what it depends on, and dropped in the reverse order. The
// plugins reach theirs through Application::state().
class AppState {
 public:
  explicit AppState(Application& app);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  PlaybackState& playback() { return *playback_; }
  MidiState& midi() { return *midi_; }
  SequencerState& sequencer() { return *sequencer_; }
  BackgroundAudio& backgroundAudio() { return *background_audio_; }
  DataSyncState& dataSync() { return *data_sync_; }
  DeviceObserverState& deviceObservers() { return *device_observers_; }
  DragSourceState& dragSource() { return *drag_source_; }

 private:
  // In dependency order: the graph first, then what plays through it.
  std::unique_ptr<PlaybackState> playback_;
  std::unique_ptr<MidiState> midi_;
  std::unique_ptr<SequencerState> sequencer_;
  std::unique_ptr<BackgroundAudio> background_audio_;
  std::unique_ptr<DataSyncState> data_sync_;
  std::unique_ptr<DeviceObserverState> device_observers_;
  std::unique_ptr<DragSourceState> drag_source_;
};

}  // namespace quorel
