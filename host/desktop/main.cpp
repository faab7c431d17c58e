// quorel-app: the desktop app. One window whose web view shows the bundled page
// and reaches the native side through the bridge.

#include "host/desktop/desktop_app.h"

int main(int argc, char** argv) {
  return quorel::host::runDesktopApp(argc, argv);
}
