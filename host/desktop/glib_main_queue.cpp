#include "host/desktop/glib_main_queue.h"

#include <algorithm>
#include <cmath>

namespace quorel::host {

struct GlibMainQueue::Source {
  GSource base;
  GlibMainQueue* queue;
};

namespace {
GSourceFuncs sourceFuncs = {};
}

GlibMainQueue::GlibMainQueue(const Clock& clock, GMainContext* context)
    : clock_(clock), context_(context ? context : g_main_context_default()) {
  sourceFuncs.prepare = &GlibMainQueue::prepare;
  sourceFuncs.check = &GlibMainQueue::check;
  sourceFuncs.dispatch = &GlibMainQueue::dispatch;
  source_ = g_source_new(&sourceFuncs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->queue = this;
  g_source_set_name(source_, "quorel main queue");
  g_source_attach(source_, context_);
}

GlibMainQueue::~GlibMainQueue() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void GlibMainQueue::async(Task task) {
  after(0.0, std::move(task));
}

void GlibMainQueue::after(double seconds, Task task) {
  timers_.add(clock_.now() + std::max(0.0, seconds), std::move(task));
  // The loop may be asleep in poll() with a timeout computed before this task.
  g_main_context_wakeup(context_);
}

void GlibMainQueue::runDue() {
  while (auto due = timers_.takeDue(clock_.now())) due->second();
}

int GlibMainQueue::millisecondsToNext() const {
  auto next = timers_.nextDeadline();
  if (!next) return -1;
  const double wait = *next - clock_.now();
  if (wait <= 0) return 0;
  // Rounded up, so that the loop never wakes just before the deadline and spins.
  return static_cast<int>(std::min(std::ceil(wait * 1000.0), 3600.0 * 1000.0));
}

gboolean GlibMainQueue::prepare(GSource* source, gint* timeout) {
  const int ms = reinterpret_cast<Source*>(source)->queue->millisecondsToNext();
  *timeout = ms;
  return ms == 0;
}

gboolean GlibMainQueue::check(GSource* source) {
  return reinterpret_cast<Source*>(source)->queue->millisecondsToNext() == 0;
}

gboolean GlibMainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* queue = reinterpret_cast<Source*>(source)->queue;
  // Only what is due now; tasks added while these run wait for the next turn of
  // the loop, so the window's own events are not starved.
  const double now = queue->clock_.now();
  for (int i = 0; i < 64; ++i) {
    auto due = queue->timers_.takeDue(now);
    if (!due) break;
    due->second();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace quorel::host
