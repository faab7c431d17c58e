/*
 * Turns a menu tree into a GTK menu bar and sends what the user picks to the application's
 * handler. Each command item carries its command string as object data, which both the activate
 * signal and the key handler read back. setMenus comes first, since the other public calls do
 * nothing, or return an empty array, until the bar exists. Keys pass through onKeyPress, which
 * looks them up in the map addEntry filled and leaves what it does not find to GTK's own
 * accelerator matching.
 */
#include "host/desktop/gtk_menu_bar.h"

#include "app/delegate/app_menu.h"

namespace quorel::host {

using bridge::Json;

namespace {

constexpr const char* kCommandKey = "quorel-command";

// Ctrl is part of the result even for a key without Shift, so no entry can claim a bare letter.
GdkModifierType modifiers(const KeyEquivalent& key) {
  return static_cast<GdkModifierType>(GDK_CONTROL_MASK | (key.shift ? GDK_SHIFT_MASK : 0));
}

// Calls itself for submenus, so the result nests as deep as the widgets do. The child lists are
// freed here, but the widgets in them still belong to their menu.
Json dumpMenu(GtkWidget* menu) {
  Json items = Json::array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child; child = child->next) {
    auto* widget = GTK_WIDGET(child->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      items.push_back("---");
      continue;
    }
    if (!GTK_IS_MENU_ITEM(widget)) continue;
    Json item = {{"title", gtk_menu_item_get_label(GTK_MENU_ITEM(widget))}};
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      item["items"] = dumpMenu(submenu);
    }
    // The accelerator as GTK will match it: found through the item's own
    // closures in whatever accel group holds them.
    GList* closures = gtk_widget_list_accel_closures(widget);
    // An item with several accelerators reports the last one found; one without any gets no
    // "accel" at all.
    for (GList* c = closures; c; c = c->next) {
      auto* closure = static_cast<GClosure*>(c->data);
      GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
      if (!group) continue;
      GtkAccelKey* key = gtk_accel_group_find(
          group,
          [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean {
            return found == static_cast<GClosure*>(wanted);
          },
          closure);
      // The key found belongs to the accel group and is not freed, unlike the name made from it.
      if (!key) continue;
      gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
      item["accel"] = name;
      g_free(name);
    }
    g_list_free(closures);
    items.push_back(std::move(item));
  }
  g_list_free(children);
  return items;
}

}  // namespace

// The reference sunk in setMenus is kept through attach, so it is given back here whether or not a
// window holds the bar too.
GtkMenuBarService::~GtkMenuBarService() {
  if (bar_) g_object_unref(bar_);
  if (accel_) g_object_unref(accel_);
}

void GtkMenuBarService::setMenus(MenuTree tree, Chosen chosen) {
  if (bar_) return;  // built once: the menus never change while the app runs
  tree_ = std::move(tree);
  chosen_ = std::move(chosen);
  accel_ = gtk_accel_group_new();
  bar_ = gtk_menu_bar_new();
  // A new widget has only a floating reference, which the first container would take over. Sinking
  // it makes this object an owner, and the box in attach then adds a reference of its own.
  g_object_ref_sink(bar_);
  for (const MenuElement& top : tree_.menus) {
    GtkWidget* item = gtk_menu_item_new_with_label(top.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel_);
    addElements(menu, top.children);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_), item);
  }
}

void GtkMenuBarService::addWindowEntries(std::vector<WindowEntry> entries) {
  // Leaving early on an empty list also avoids a separator with nothing below it.
  if (!bar_ || entries.empty()) return;
  GList* menus = gtk_container_get_children(GTK_CONTAINER(bar_));
  // The first menu on the bar is taken as the application menu, so the order of the tree's menus
  // matters here.
  GtkWidget* application = menus ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(menus->data)) : nullptr;
  g_list_free(menus);
  if (!application) return;
  gtk_menu_shell_append(GTK_MENU_SHELL(application), gtk_separator_menu_item_new());
  for (WindowEntry& entry : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.title.c_str());
    // The signal handler gets a raw pointer to the entry, so each entry lives in its own heap
    // block: the vector that owns them may grow without moving them.
    auto kept = std::make_unique<WindowEntry>(std::move(entry));
    g_signal_connect(item, "activate", G_CALLBACK(&GtkMenuBarService::onWindowEntry), kept.get());
    // These keys are not put into keyed_, so onKeyPress passes them by and the window's accel
    // group matches them.
    gtk_widget_add_accelerator(item, "activate", accel_,
                               gdk_unicode_to_keyval(static_cast<guint32>(kept->key)),
                               GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(application), item);
    window_entries_.push_back(std::move(kept));
  }
}

void GtkMenuBarService::onWindowEntry(GtkMenuItem*, gpointer entry) {
  const auto* chosen = static_cast<const WindowEntry*>(entry);
  if (chosen->action) chosen->action();
}

// Separators are added before an element, never after, so a menu neither starts nor ends with one.
// Command A, a group of B and C, then command D gives A, ---, B, C, ---, D; two groups in a row
// share one separator.
void GtkMenuBarService::addElements(GtkWidget* menu, const std::vector<MenuElement>& elements) {
  // A group is set apart from whatever stands before and after it.
  bool separatorDue = false;
  bool any = false;
  for (const MenuElement& element : elements) {
    const bool group = element.kind == MenuElement::Kind::Group;
    if (any && (group || separatorDue)) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    }
    separatorDue = group;
    any = true;
    switch (element.kind) {
      case MenuElement::Kind::Command:
        addEntry(menu, element);
        break;
      case MenuElement::Kind::Group:
        for (const MenuElement& child : element.children) {
          if (child.kind == MenuElement::Kind::Command) addEntry(menu, child);
        }
        break;
      case MenuElement::Kind::Submenu: {
        GtkWidget* item = gtk_menu_item_new_with_label(element.title.c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), accel_);
        addElements(submenu, element.children);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        break;
      }
    }
  }
}

GtkWidget* GtkMenuBarService::addEntry(GtkWidget* menu, const MenuElement& entry) {
  GtkWidget* item = gtk_menu_item_new_with_label(entry.title.c_str());
  // The item owns this copy of the command and frees it with itself, so the string is valid for as
  // long as the item can be activated.
  g_object_set_data_full(G_OBJECT(item), kCommandKey, g_strdup(entry.command.c_str()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(&GtkMenuBarService::onActivate), this);
  if (entry.key) {
    gtk_widget_add_accelerator(item, "activate", accel_,
                               gdk_unicode_to_keyval(static_cast<guint32>(entry.key->input)),
                               modifiers(*entry.key), GTK_ACCEL_VISIBLE);
    // If two entries have the same key and Shift state, the later one replaces the earlier in this
    // map.
    keyed_[{static_cast<guint32>(entry.key->input), entry.key->shift}] = item;
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void GtkMenuBarService::attach(GtkWindow* window, TextFocus textFocus, EditText editText) {
  if (!bar_) return;
  text_focus_ = std::move(textFocus);
  edit_text_ = std::move(editText);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The bar keeps its natural height, while the content packed below it takes the remaining space.
  gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
  if (content) {
    // Removing the content drops the window's reference, which may be the last one; the extra
    // reference keeps the widget alive until the box holds it.
    g_object_ref(content);
    gtk_container_remove(GTK_CONTAINER(window), content);
    gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
    g_object_unref(content);
  }
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_window_add_accel_group(window, accel_);
  // Before the window's own handler, which is where accelerators are matched.
  g_signal_connect(window, "key-press-event", G_CALLBACK(&GtkMenuBarService::onKeyPress), this);
}

// Pointer choices and keys both end here, because onKeyPress activates the item instead of calling
// the handler itself.
void GtkMenuBarService::onActivate(GtkMenuItem* item, gpointer self) {
  auto* service = static_cast<GtkMenuBarService*>(self);
  const auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kCommandKey));
  if (command && service->chosen_) service->chosen_(command);
}

gboolean GtkMenuBarService::onKeyPress(GtkWidget* window, GdkEventKey* event, gpointer self) {
  auto* service = static_cast<GtkMenuBarService*>(self);
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  // Only Ctrl, with or without Shift, goes further; Alt or Super in the chord leaves the key to
  // others. The default mask has already dropped Caps Lock and Num Lock, which must not spoil a
  // match.
  if ((mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 || !(mods & GDK_CONTROL_MASK)) {
    return FALSE;
  }
  // The key as the menu names it: the character of the key without Shift
  // (Shift+Ctrl+, arrives as "less", which GTK's own matching misses).
  guint keyval = 0;
  if (!gdk_keymap_translate_keyboard_state(
          gdk_keymap_get_for_display(gtk_widget_get_display(window)), event->hardware_keycode,
          static_cast<GdkModifierType>(event->state & ~GDK_SHIFT_MASK), event->group, &keyval,
          nullptr, nullptr, nullptr)) {
    return FALSE;
  }
  const bool shift = (mods & GDK_SHIFT_MASK) != 0;
  // Caps Lock is still in the state used for the translation and can yield a capital, hence the
  // lowering. Shift+Ctrl+O becomes 'o' with true, the same pair addEntry stored for input 'o' with
  // Shift.
  auto found = service->keyed_.find({gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval)), shift});
  if (found == service->keyed_.end()) return FALSE;
  GtkWidget* item = found->second;
  const auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kCommandKey));
  if (command && isTextEditingCommand(command) && service->text_focus_ && service->text_focus_()) {
    // The field edits the text; the menu's command is not sent.
    if (service->edit_text_) service->edit_text_(command);
    return TRUE;
  }
  // Activating the item emits the signal that onActivate listens to. Returning TRUE then stops the
  // event before the window's own handler could match the same accelerator and send the command
  // twice.
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return TRUE;
}

bridge::Json GtkMenuBarService::dump() const {
  if (!bar_) return Json::array();
  return dumpMenu(bar_);
}

}  // namespace quorel::host
