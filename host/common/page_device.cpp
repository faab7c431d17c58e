/*
 * Takes what the page reports about the device and its menu choices, checks it on the calling
 * thread and passes the effects on to the main queue. reportDevice() checks a whole report first;
 * then the text focus is stored at once, while orientation, shake and keyboard height are queued
 * in that order. The queued work updates the state kept here and posts notifications or calls the
 * observer given to start(). menuCommands() and menuCommand() walk the same menu tree, so a
 * command listed by one is accepted by the other.
 */
#include "host/common/page_device.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "app/delegate/app_menu.h"

namespace quorel::host {

using bridge::Json;

namespace {

// The match is exact, case included; another name gives nullopt, which makes reportDevice() refuse
// the whole report. "unknown" is a valid name with a value of its own.
std::optional<DeviceOrientation> orientationNamed(const std::string& name) {
  static constexpr std::pair<const char*, DeviceOrientation> kNames[] = {
      {"unknown", DeviceOrientation::Unknown},
      {"portrait", DeviceOrientation::Portrait},
      {"portraitUpsideDown", DeviceOrientation::PortraitUpsideDown},
      {"landscapeLeft", DeviceOrientation::LandscapeLeft},
      {"landscapeRight", DeviceOrientation::LandscapeRight},
      {"faceUp", DeviceOrientation::FaceUp},
      {"faceDown", DeviceOrientation::FaceDown},
  };
  for (const auto& [text, value] : kNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// A key that is missing or null gives a null pointer, so callers treat both as left out. The
// pointer refers into the options and is valid only as long as they are.
const Json* field(const Json& options, const char* key) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(key);
  return it == options.end() || it->is_null() ? nullptr : &*it;
}

Json accepted(bool yes) {
  return Json{{"accepted", yes}};
}

}  // namespace

PageDevice::PageDevice(MainQueue& mainQueue, NotificationCenter& notifications)
    : main_queue_(mainQueue), notifications_(notifications) {}

// The lock is needed because the observer is set here while a queued orientation change may be
// copying it on the main queue.
void PageDevice::start(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

bridge::RuntimeMethods PageDevice::runtimeMethods() {
  // These methods and the work queued below capture a plain pointer to this object, so it must
  // outlive both.
  return {bridge::answering("reportDevice", [this](const Json& o) { return reportDevice(o); }),
          bridge::answering("menuCommands", [this](const Json&) { return menuCommands(); }),
          bridge::answering("menuCommand", [this](const Json& o) { return menuCommand(o); })};
}

Json PageDevice::reportDevice(const Json& options) {
  // Everything is checked before anything is taken: half a report would leave
  // the keyboard and the orientation out of step with the page.
  std::optional<DeviceOrientation> orientation;
  std::optional<double> height;
  std::optional<bool> focus;
  bool shake = false;
  if (const Json* o = field(options, "orientation")) {
    // The assignment inside the condition is meant: it keeps the orientation found and, when the
    // name is not known, makes the test fail.
    if (!o->is_string() || !(orientation = orientationNamed(o->get<std::string>()))) {
      return accepted(false);
    }
  }
  if (const Json* s = field(options, "shake")) {
    if (!s->is_boolean()) return accepted(false);
    shake = s->get<bool>();
  }
  if (const Json* h = field(options, "keyboardHeight")) {
    if (!h->is_number()) return accepted(false);
    const double value = h->get<double>();
    // Infinity and NaN are refused first. Both 0, which means hidden, and the maximum itself are
    // accepted.
    if (!std::isfinite(value) || value < 0 || value > kMaxKeyboardHeight) return accepted(false);
    height = value;
  }
  if (const Json* f = field(options, "textFocus")) {
    if (!f->is_boolean()) return accepted(false);
    focus = f->get<bool>();
  }

  // The focus is an atomic that any thread may read, so it needs no trip through the main queue
  // and holds as soon as the call is answered.
  if (focus) text_focus_.store(*focus);
  if (orientation) {
    // The exchange stores the new orientation before the observer runs, so an observer that asks
    // orientation() sees it. A report of the orientation already held ends there without a call.
    main_queue_.async([this, value = *orientation] {
      // The device reports every change it sees, also one that the page's
      // layout will not follow (upside down): the observer decides.
      if (orientation_.exchange(value) == value) return;
      std::function<void()> changed;
      {
        // The observer is copied under the lock and called after its release; called under it, an
        // observer that used start() again would deadlock.
        std::lock_guard lock(mutex_);
        changed = changed_;
      }
      if (changed) changed();
    });
  }
  // An explicit false is accepted too, but posts nothing.
  if (shake) {
    main_queue_.async([this] { notifications_.post(kUserShakedDeviceNotification); });
  }
  if (height) main_queue_.async([this, value = *height] { keyboardHeight(value); });
  return accepted(true);
}

// Compares the height with the last one to tell apart showing, resizing and hiding. Reports of
// 300, 320, 320 and 0 post in turn: will show, frame change and did show; a frame change alone;
// nothing; will hide, frame change and did hide. A 0 while no keyboard is shown posts nothing
// either.
void PageDevice::keyboardHeight(double height) {
  // The order in which the platform tells of a keyboard coming and going.
  if (height > 0) {
    const bool wasShown = std::exchange(keyboard_shown_, true);
    const bool moved = keyboard_height_ != height;
    keyboard_height_ = height;
    if (!wasShown) {
      Json frame = {{"x", 0}, {"y", 0}, {"width", 0}, {"height", height}};
      notifications_.post(kKeyboardWillShowNotification, nullptr,
                          Json{{kKeyboardFrameEndUserInfoKey, std::move(frame)}});
      notifications_.post(kKeyboardDidChangeFrameNotification);
      notifications_.post(kKeyboardDidShowNotification);
    } else if (moved) {
      notifications_.post(kKeyboardDidChangeFrameNotification);
    }
  } else if (keyboard_shown_) {
    keyboard_shown_ = false;
    keyboard_height_ = 0;
    notifications_.post(kKeyboardWillHideNotification);
    notifications_.post(kKeyboardDidChangeFrameNotification);
    notifications_.post(kKeyboardDidHideNotification);
  }
}

Json PageDevice::menuCommands() const {
  Json commands = Json::array();
  forEachMenuCommand(appMenuTree(),
                     [&](const MenuElement& entry, const std::vector<std::string>& path) {
                       Json item = {{"command", entry.command},
                                    {"title", entry.title},
                                    {"menu", path.empty() ? std::string() : path.front()}};
                       // An entry without a key equivalent carries none of the three key fields,
                       // so the page has nothing to match for it but can still choose it by
                       // command.
                       if (entry.key) {
                         item["key"] = std::string(1, entry.key->input);
                         item["shift"] = entry.key->shift;
                         if (isTextEditingCommand(entry.command)) item["textEditing"] = true;
                       }
                       commands.push_back(std::move(item));
                     });
  return Json{{"commands", std::move(commands)}};
}

Json PageDevice::menuCommand(const Json& options) {
  const Json* command = field(options, "command");
  if (!command || !command->is_string()) return accepted(false);
  const std::string name = command->get<std::string>();
  bool found = false;
  forEachMenuCommand(appMenuTree(), [&](const MenuElement& entry, const std::vector<std::string>&) {
    // The walk goes on after a match, so an earlier hit must be kept while later entries are
    // compared.
    found = found || entry.command == name;
  });
  if (!found) return accepted(false);
  // The name is copied into the queued work, since the options may be gone by the time it runs.
  // "accepted" therefore means queued, not yet posted.
  main_queue_.async([this, name] { postMenuCommand(notifications_, name); });
  return accepted(true);
}

}  // namespace quorel::host
