#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorel::audio {

// Hears the sound server's default output change: headphones plugged in, a
// Bluetooth headset connecting, the user's choice in the desktop's sound
// settings. Speaks the PulseAudio protocol, which PipeWire serves too, on a
// thread of libpulse's own; the handler runs on that thread with the new
// default's name and must only post. The default the watch finds when it
// starts is not a change.
class DefaultSinkWatch {
 public:
  using Handler = std::function<void(const std::string& sinkName)>;

  // Connects to the server the environment names (PULSE_SERVER, else the
  // user's) and never starts one. The reason when no server answers.
  static std::unique_ptr<DefaultSinkWatch> start(Handler handler, std::string* whyNot = nullptr);
  // Disconnects; when it returns, the handler is not running and will not run.
  ~DefaultSinkWatch();
  DefaultSinkWatch(const DefaultSinkWatch&) = delete;
  DefaultSinkWatch& operator=(const DefaultSinkWatch&) = delete;

 private:
  struct Loop;
  explicit DefaultSinkWatch(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

}  // namespace quorel::audio
