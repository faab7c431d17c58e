/*
 * Keeps the process-wide listeners and the count of dead clients that decides whether a new one
 * may open. A lost client is added by clientDead(), and closeDeadClient() takes it off once its
 * close has returned.
 */
#include "platform/core/jack_process.h"

#include <condition_variable>
#include <memory>
#include <thread>

namespace quorel {

JackProcess& JackProcess::get() {
  static JackProcess process;
  return process;
}

JackProcess::ListenerId JackProcess::listen(Listener serverWent) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_id_++;
  listeners_.emplace(id, std::move(serverWent));
  return id;
}

void JackProcess::stopListening(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void JackProcess::serverWent() {
  // Told under the lock, so that stopListening() waits for a call in
  // progress; a listener only sets its flags, counts itself dead and posts.
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [id, listener] : listeners_) listener();
}

void JackProcess::clientDead() {
  dead_clients_.fetch_add(1, std::memory_order_acq_rel);
}

void JackProcess::clientClosed() {
  dead_clients_.fetch_sub(1, std::memory_order_acq_rel);
}

bool JackProcess::mayOpen() const {
  return dead_clients_.load(std::memory_order_acquire) <= 0;
}

// Call clientDead() for the client first, since the thread here subtracts one in any case.
bool JackProcess::closeDeadClient(std::function<void()> close, std::chrono::milliseconds wait) {
  struct Closing {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  // Shared, because the detached thread may still use it after the wait has run out and this call
  // has returned.
  auto closing = std::make_shared<Closing>();
  std::thread([this, close = std::move(close), closing] {
    close();
    // Before done is set, so a caller that gets true finds this client already off the count.
    clientClosed();
    std::lock_guard lock(closing->mutex);
    closing->done = true;
    closing->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(closing->mutex);
  return closing->done_cv.wait_for(lock, wait, [&] { return closing->done; });
}

}  // namespace quorel
