#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorel {

// A key equivalent: Ctrl (Cmd on a Mac keyboard) plus an input character,
// optionally with Shift. With Shift the input stays the
// unshifted character (",", not "<").
struct KeyEquivalent {
  char input = 0;
  bool shift = false;
  bool operator==(const KeyEquivalent&) const = default;
};

// One element of a menu: a command entry (`command` set, no children), or a
// submenu or an untitled inline group (children; a group shows as a section
// set apart from its neighbours by separators).
struct MenuElement {
  enum class Kind { Command, Submenu, Group };
  Kind kind = Kind::Command;
  std::string title;
  std::string command;
  std::optional<KeyEquivalent> key;
  std::vector<MenuElement> children;

  static MenuElement entry(std::string title, std::string command,
                           std::optional<KeyEquivalent> key = std::nullopt) {
    return {Kind::Command, std::move(title), std::move(command), key, {}};
  }
  static MenuElement submenu(std::string title, std::vector<MenuElement> children) {
    return {Kind::Submenu, std::move(title), {}, std::nullopt, std::move(children)};
  }
  static MenuElement group(std::vector<MenuElement> children) {
    return {Kind::Group, {}, {}, std::nullopt, std::move(children)};
  }
};

// The menu bar, left to right; each top-level element is a submenu.
struct MenuTree {
  std::vector<MenuElement> menus;
};

// Calls `visit(entry, path)` for every command entry, depth first in menu
// order; `path` holds the titles of the menus above it (groups have none).
void forEachMenuCommand(
    const MenuTree& tree,
    const std::function<void(const MenuElement&, const std::vector<std::string>&)>& visit);

// The host's menu bar. The application hands it its menus once, on the main
// thread; the host calls `chosen` there with the command of each entry the user
// picks, by pointer or by its key equivalent.
class MenuBar {
 public:
  using Chosen = std::function<void(const std::string& command)>;
  virtual ~MenuBar() = default;
  virtual void setMenus(MenuTree tree, Chosen chosen) = 0;
};

// No menu bar to show (the command-line tool, a browser tab: the page's client
// takes the key equivalents itself). Keeps what it was given, so that the
// commands can still be chosen through it.
class HeadlessMenuBar final : public MenuBar {
 public:
  void setMenus(MenuTree tree, Chosen chosen) override;
  const MenuTree& menus() const { return tree_; }
  // Chooses `command` as a click on its entry would; false when no entry of
  // the menus sends it.
  bool choose(const std::string& command) const;

 private:
  MenuTree tree_;
  Chosen chosen_;
};

}  // namespace quorel
