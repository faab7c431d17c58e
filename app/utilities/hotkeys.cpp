#include "app/delegate/app_menu.h"
#include "app/utilities/quorel_utilities.h"

namespace quorel {

void QuorelUtilities::initHotkeyListener(const CallPtr& call) {
  if (!hotkeyListenerAdded) {
    for (const char* name : hotkeyCommandNames) {
      app().notifications().addObserver(this, std::string(name), nullptr,
                                        [this](const Notification& notification) {
                                          hotkeyNotifierWithNotification(notification);
                                        });
    }
    hotkeyListenerAdded = true;
  }
  call->resolve();
}

void QuorelUtilities::hotkeyNotifierWithNotification(const Notification& notification) {
  notifyListeners("quorel-hotkey", {{"action", notification.name}});
}

}  // namespace quorel
