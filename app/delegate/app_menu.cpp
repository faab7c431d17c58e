/*
 * Describes the app's menus as data and turns a chosen entry into a notification. buildMenus gives
 * the host's menu bar the tree from appMenuTree together with a callback; the chosen command comes
 * back through that callback, is checked against hotkeyCommandNames and goes out through
 * postMenuCommand.
 */
#include "app/delegate/app_menu.h"

#include <algorithm>

namespace quorel {

MenuTree appMenuTree() {
  using E = MenuElement;
  constexpr bool kShift = true;
  // Letters are given in lower case with Shift as a separate flag: ctrl('o') is Ctrl+O and
  // ctrl('o', kShift) is Shift+Ctrl+O.
  auto ctrl = [](char input, bool shift = false) { return KeyEquivalent{input, shift}; };
  MenuTree tree;
  // The second text of an entry must match hotkeyCommandNames letter for letter, spellings such as
  // openMusicalPreferneces included, because buildMenus drops a command that is not listed there.
  tree.menus = {
      E::submenu(
          kApplicationMenuTitle,
          {
              E::submenu("App mode",
                         {
                             E::entry("Songwriting", "appModeSongwriting", ctrl('1')),
                             E::entry("Scales", "appModeScales", ctrl('2')),
                             E::entry("Modes", "appModeModes", ctrl('3')),
                         }),
              E::submenu("Preferences",
                         {
                             E::entry("Musical preferences", "openMusicalPreferneces", ctrl(',')),
                             E::entry("App settings", "openAppSettings", ctrl(',', kShift)),
                         }),
              E::group({
                  E::entry("Quorel User guide", "openUserGuide"),
                  E::entry("Keyboard shortcuts", "openKeybindings"),
              }),
          }),
      E::submenu("Song",
                 {
                     E::group({E::entry("New", "newSong", ctrl('n'))}),
                     E::group({
                         E::entry("Open...", "openSong", ctrl('o')),
                         E::entry("Open popular song...", "openPopularSong", ctrl('o', kShift)),
                     }),
                     E::group({
                         E::entry("Save", "saveSong", ctrl('s')),
                         E::entry("Save as...", "saveSongAs", ctrl('s', kShift)),
                     }),
                 }),
      E::submenu("Edit",
                 {
                     E::group({
                         E::entry("Undo", "undo", ctrl('z')),
                         E::entry("Redo", "redo", ctrl('z', kShift)),
                     }),
                     E::group({
                         E::entry("Copy", "copyChord", ctrl('c')),
                         E::entry("Paste", "pasteChord", ctrl('v')),
                     }),
                     E::group({E::entry("Song structure", "editSongStructure")}),
                 }),
      E::submenu("Export", {E::group({
                               E::entry("MIDI", "exportMidi", ctrl('e')),
                               E::entry("PDF Leadsheet", "exportPdf", ctrl('p')),
                               E::entry("Copy song link", "shareLink"),
                           })}),
  };
  return tree;
}

bool isTextEditingCommand(const std::string& command) {
  // These are the Edit entries that have a key; editSongStructure has none and is left out. Keep
  // this in step with the keys in appMenuTree.
  return command == "undo" || command == "redo" || command == "copyChord" ||
         command == "pasteChord";
}

bool isHotkeyCommand(const std::string& command) {
  // The table holds C strings, but comparing them with a std::string compares the text, not the
  // pointers.
  return std::find(hotkeyCommandNames.begin(), hotkeyCommandNames.end(), command) !=
         hotkeyCommandNames.end();
}

void postMenuCommand(NotificationCenter& notifications, const std::string& command) {
  notifications.post(command);
}

void buildMenus(MenuBar& menuBar, NotificationCenter& notifications) {
  // The callback keeps a reference to the notification center, which must therefore live as long
  // as the menu bar can call it.
  menuBar.setMenus(appMenuTree(), [&notifications](const std::string& command) {
    if (isHotkeyCommand(command)) postMenuCommand(notifications, command);
  });
}

}  // namespace quorel
