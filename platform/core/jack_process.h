#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace quorel {

// What every JACK client of this process shares, because libjack keeps one
// state for the whole process, whichever part of the app opened a client (the
// sound output, the MIDI ports):
//
// - When the server goes, libjack has been seen to tell only one of the
//   process's clients. All of them were the default server's, so the one that
//   hears it tells the others here.
// - A client of a server that went must be closed before any client is opened
//   again: closing it after another has opened on the returned server tears
//   libjack's state down under the new client, which then crashes. So each
//   client counts itself here from the moment its server went until it is
//   closed, and nobody opens while one is counted.
//
// One per process, as libjack's own state is. Any thread; the listeners are
// called on the thread that heard the server go (libjack's), and only post.
class JackProcess {
 public:
  static JackProcess& get();

  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;
  ListenerId listen(Listener serverWent);
  // Once it returns, the listener is not running and never runs again.
  void stopListening(ListenerId id);

  // A client heard its server go: every listener is told (the hearer too).
  void serverWent();

  // A client of a server that went, until it has been closed.
  void clientDead();
  void clientClosed();
  // No client of a server that went waits to be closed: a client may open.
  bool mayOpen() const;

  // Closing a client of a server that went has been seen to block inside
  // libjack for good (once in some fifty losses), holding the lock that every
  // client open takes. So `close` runs on a thread of its own, which counts
  // the client closed when it returns; the caller waits for it at most
  // `wait`, and is told whether it returned. Until it does, no client opens
  // (mayOpen), rather than the opener hanging.
  bool closeDeadClient(std::function<void()> close, std::chrono::milliseconds wait);

 private:
  std::mutex listeners_mutex_;  // held while the listeners are told
  std::map<ListenerId, Listener> listeners_;
  ListenerId next_id_ = 1;
  std::atomic<int> dead_clients_{0};
};

}  // namespace quorel
