#pragma once

#include <array>
#include <string>

#include "platform/core/notification_center.h"
#include "platform/ui/menu.h"

namespace quorel {

// The app's own menus. Their commands are not carried out natively: choosing
// an entry only posts a notification named after its command, which the
// utilities plugin hands to the page as "quorel-hotkey" once the page listens.

// Every command, in the order the listener registers them. Each is at once the
// notification's name and the "action" the page receives. Eight of them
// (exportScaleMidi, togglePlayback, ...) have no menu entry and no key; they
// are observed like the rest, for whatever posts them.
inline constexpr std::array<const char*, 28> hotkeyCommandNames = {"newSong",
                                                                   "openSong",
                                                                   "openPopularSong",
                                                                   "openMusicalPreferneces",
                                                                   "openAppSettings",
                                                                   "saveSong",
                                                                   "saveSongAs",
                                                                   "exportMidi",
                                                                   "exportScaleMidi",
                                                                   "exportPdf",
                                                                   "shareLink",
                                                                   "appModeSongwriting",
                                                                   "appModeScales",
                                                                   "appModeModes",
                                                                   "openUserGuide",
                                                                   "undo",
                                                                   "redo",
                                                                   "copyChord",
                                                                   "pasteChord",
                                                                   "editSongStructure",
                                                                   "togglePlayback",
                                                                   "playbackInstrument",
                                                                   "playbackVolumen",
                                                                   "toggleLoop",
                                                                   "toggleClick",
                                                                   "toggleCountIn",
                                                                   "openKeybindings",
                                                                   "openMidiSetup"};

// The title of the application menu, the first of the bar.
inline constexpr const char* kApplicationMenuTitle = "Quorel";

// The menu bar: the application menu ("App mode", "Preferences", then the
// user guide and the shortcuts), "Song", "Edit" and "Export". This one table is
// what the desktop's menu bar shows and what the page's client matches keys
// against in a browser.
MenuTree appMenuTree();

// The commands whose keys edit text where the user types: while a text field
// has the focus, Ctrl+Z, Shift+Ctrl+Z, Ctrl+C and Ctrl+V go to the field.
bool isTextEditingCommand(const std::string& command);

// Whether `command` is one of hotkeyCommandNames.
bool isHotkeyCommand(const std::string& command);

// A command method: posts `command` with no sender and no user info, on the
// calling (main) thread, for whoever observes it.
void postMenuCommand(NotificationCenter& notifications, const std::string& command);

// Hands the app's menus to the host's menu bar; each entry chosen there posts
// its command. Main thread, once.
void buildMenus(MenuBar& menuBar, NotificationCenter& notifications);

}  // namespace quorel
