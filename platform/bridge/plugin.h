#pragma once

#include <string>

#include "platform/bridge/json.h"

namespace quorel::bridge {

// What a plugin reaches through its bridge: listener delivery, from any
// thread but the render thread.
class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual void notifyListeners(const std::string& pluginName, const std::string& eventName,
                               const Json& data) = 0;
};

// The base of every plugin: the bridge, the plugin id and name, and listener
// notification. Plugins keep almost no state of their own.
//
// Threads: the runtime calls a plugin's bridge methods one at a time on its
// call thread, in the order the calls arrived; a method may block it (loading
// an instrument) and may answer later from another thread. Work on views goes
// to the main queue. notifyListeners is safe from any thread, the render
// thread excepted.
class Plugin {
 public:
  Plugin() = default;
  Plugin(Bridge* bridge, std::string pluginId, std::string pluginName)
      : bridge_(bridge), plugin_id_(std::move(pluginId)), plugin_name_(std::move(pluginName)) {}
  virtual ~Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  Bridge* bridge() const { return bridge_; }
  const std::string& pluginId() const { return plugin_id_; }
  const std::string& pluginName() const { return plugin_name_; }

  // Pushes an event to every listener the page registered for `eventName` on
  // this plugin. Without a bridge the event goes nowhere.
  void notifyListeners(const std::string& eventName, const Json& data) {
    if (bridge_) bridge_->notifyListeners(plugin_name_, eventName, data);
  }

 private:
  Bridge* bridge_ = nullptr;
  std::string plugin_id_;
  std::string plugin_name_;
};

}  // namespace quorel::bridge
