#pragma once

#include "app/application.h"
#include "platform/bridge/plugin.h"
#include "platform/bridge/registration.h"
#include "platform/bridge/runtime.h"

namespace quorel {

using bridge::CallPtr;
using bridge::Json;

// The base of our six plugins: the bridge's plugin base plus the application
// whose process-wide state the plugin works on. The application is attached
// right after construction by the registry.
class QuorelPlugin : public bridge::Plugin {
 public:
  using bridge::Plugin::Plugin;

  void attach(Application& application) { application_ = &application; }
  Application& app() const { return *application_; }

 protected:
  void log(std::string_view line) const { application_->console().log(line); }

  // For a call that is answered but does nothing (a value out of range, a
  // chord while the sound loads, MIDI with no MIDI system): the line goes to
  // the console, and to the page as the runtime's event "console" {"line"},
  // so that the page is not told nothing. Any thread.
  void tellPage(const std::string& line) const {
    log(line);
    if (bridge()) {
      bridge()->notifyListeners(bridge::kRuntimePlugin, kConsoleEvent, Json{{"line", line}});
    }
  }

  static constexpr const char* kConsoleEvent = "console";

 private:
  Application* application_ = nullptr;
};

}  // namespace quorel
