/*
 * Walks the menu tree depth first and lets a command be chosen without a visible menu bar, using
 * that same walk to check that some entry sends it.
 */
#include "platform/ui/menu.h"

namespace quorel {

namespace {

void visitAll(
    const std::vector<MenuElement>& elements, std::vector<std::string>& path,
    const std::function<void(const MenuElement&, const std::vector<std::string>&)>& visit) {
  for (const MenuElement& element : elements) {
    switch (element.kind) {
      case MenuElement::Kind::Command:
        visit(element, path);
        break;
      case MenuElement::Kind::Submenu:
        // One path vector serves the whole walk, so each push needs its pop, and a visitor that
        // wants to keep the path must copy it.
        path.push_back(element.title);
        visitAll(element.children, path, visit);
        path.pop_back();
        break;
      case MenuElement::Kind::Group:
        visitAll(element.children, path, visit);
        break;
    }
  }
}

}  // namespace

void forEachMenuCommand(
    const MenuTree& tree,
    const std::function<void(const MenuElement&, const std::vector<std::string>&)>& visit) {
  std::vector<std::string> path;
  visitAll(tree.menus, path, visit);
}

void HeadlessMenuBar::setMenus(MenuTree tree, Chosen chosen) {
  tree_ = std::move(tree);
  chosen_ = std::move(chosen);
}

bool HeadlessMenuBar::choose(const std::string& command) const {
  bool found = false;
  forEachMenuCommand(tree_, [&](const MenuElement& entry, const std::vector<std::string>&) {
    found = found || entry.command == command;
  });
  // Called after the walk, so a command that two entries share is still sent once. Without a
  // callback the result still tells whether the command exists.
  if (found && chosen_) chosen_(command);
  return found;
}

}  // namespace quorel
