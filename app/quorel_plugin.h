#pragma once

#include "app/application.h"
#include "platform/bridge/plugin.h"
#include "platform/bridge/registration.h"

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

 private:
  Application* application_ = nullptr;
};

}  // namespace quorel
