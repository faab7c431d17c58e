#include "app/delegate/app_menu.h"
#include "app/utilities/quorel_utilities.h"

namespace quorel {

void QuorelUtilities::initHotkeyListener(const CallPtr& call) {
  if (!hotkeyListenerAdded) {
    hotkeyListenerAdded = true;
    // Commands are posted on the main queue: listening starts there too, so a
    // command chosen before this call, still on its way, reaches nobody.
    app().mainQueue().async([this] {
      for (const char* name : hotkeyCommandNames) {
        app().notifications().addObserver(this, std::string(name), nullptr,
                                          [this](const Notification& notification) {
                                            hotkeyNotifierWithNotification(notification);
                                          });
      }
    });
  }
  call->resolve();
}

void QuorelUtilities::hotkeyNotifierWithNotification(const Notification& notification) {
  notifyListeners("quorel-hotkey", {{"action", notification.name}});
}

}  // namespace quorel
