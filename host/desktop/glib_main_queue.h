#pragma once

#include <glib.h>

#include "platform/core/main_queue.h"
#include "platform/core/timer_queue.h"

namespace quorel::host {

// The main queue on a GLib main loop: one GSource that becomes ready at the
// earliest deadline, so tasks run on the loop's thread (the GTK thread) between
// its other events. Tasks may be added from any thread; adding one wakes the
// loop.
class GlibMainQueue final : public MainQueue {
 public:
  GlibMainQueue(const Clock& clock, GMainContext* context = nullptr);
  ~GlibMainQueue() override;
  GlibMainQueue(const GlibMainQueue&) = delete;
  GlibMainQueue& operator=(const GlibMainQueue&) = delete;

  void async(Task task) override;
  void after(double seconds, Task task) override;
  // Runs every task that is due now, and those they add that are due now, on
  // the calling thread: after the loop has stopped, what the last calls
  // handed over (their answers) still runs, and nothing is left holding what
  // it owns. Later timers stay.
  void runDue();
  const Clock& clock() const override { return clock_; }

 private:
  struct Source;
  static gboolean prepare(GSource* source, gint* timeout);
  static gboolean check(GSource* source);
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);

  // Milliseconds until the next deadline: 0 when due, -1 when nothing waits.
  int millisecondsToNext() const;

  const Clock& clock_;
  TimerQueue timers_;
  GMainContext* context_;
  GSource* source_;
};

}  // namespace quorel::host
