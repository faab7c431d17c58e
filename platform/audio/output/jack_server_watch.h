#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/audio/output/output_driver.h"

namespace quorel::audio {

// Hears a JACK server come back the moment it makes its socket, so that the
// app need not look for it every second. jackd makes one socket a server, in
// a directory that inotify can watch; `appeared` is called, on the watch's own
// thread, when an entry whose name begins with `prefix` is made there. It may
// be called more than once, and before the server takes clients: it only says
// that now is the time to look.
class JackServerWatch final : public ReturnWatch {
 public:
  // The server's socket of this user, where libjack looks for it: the server
  // named by JACK_DEFAULT_SERVER, else "default". Null when the directory
  // cannot be watched (a sound server that only speaks JACK's protocol, such
  // as PipeWire's, makes no socket there): the caller goes on looking.
  static std::unique_ptr<JackServerWatch> forServer(std::function<void()> appeared);
  // Any directory and prefix: the same watch, for tests.
  static std::unique_ptr<JackServerWatch> start(const std::string& directory, std::string prefix,
                                                std::function<void()> appeared);

  ~JackServerWatch() override;
  JackServerWatch(const JackServerWatch&) = delete;
  JackServerWatch& operator=(const JackServerWatch&) = delete;

 private:
  JackServerWatch(int inotify, int stop, std::string prefix, std::function<void()> appeared);
  void run();

  int inotify_;
  int stop_;  // an eventfd that ends run()
  std::string prefix_;
  std::function<void()> appeared_;
  std::thread thread_;
};

}  // namespace quorel::audio
