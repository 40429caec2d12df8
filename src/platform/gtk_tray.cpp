// The tray icon: a GtkStatusIcon with its tooltip, a left click (on release of the button) and the
// menu on the context-menu click.
#include "gtk_shell_impl.h"

namespace vantorel::platform {

namespace {

// One per clickable menu item, owned by that item's signal connection. The tray pointer is
// borrowed, so the ShellTray must outlive its menu.
struct MenuClick {
  ShellTray* tray;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* click = static_cast<MenuClick*>(data);
  if (click->tray->spec.on_menu) click->tray->spec.on_menu(click->id);
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<ShellTray*>(data);
  // Other buttons are left to GTK's own handling; the context-menu click arrives through
  // "popup-menu" instead.
  if (event->button != 1) return FALSE;
  if (tray->spec.on_left_click) tray->spec.on_left_click();
  return TRUE;
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* tray = static_cast<ShellTray*>(data);
  gtk_menu_popup(GTK_MENU(tray->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

// Returns a menu the caller owns. The tray's spec must already be filled in and its address must
// not change, since each item's click data keeps the pointer.
GtkWidget* build_menu(ShellTray* tray) {
  GtkWidget* menu = gtk_menu_new();
  // A new widget's reference is floating; sinking it gives the tray the reference that
  // destroy_tray releases.
  g_object_ref_sink(menu);
  for (const MenuEntry& entry : tray->spec.menu) {
    GtkWidget* item;
    // An entry without an id becomes a separator even if it has text, as a click on it could not
    // be told apart in on_menu.
    if (entry.separator || entry.id.empty()) {
      item = gtk_separator_menu_item_new();
    } else if (entry.check) {
      item = gtk_check_menu_item_new_with_label(entry.text.c_str());
      // Set before the handler is connected, so setting the mark is not a click.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
    }
    if (!GTK_IS_SEPARATOR_MENU_ITEM(item))
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new MenuClick{tray, entry.id},
                            +[](gpointer data, GClosure*) { delete static_cast<MenuClick*>(data); },
                            GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

// Also takes a half-built tray: each part is skipped when null and set to null once released, so a
// second call does nothing. The entry in the trays map is left to the caller.
void GtkShell::Impl::destroy_tray(ShellTray& tray) {
  if (tray.icon) {
    gtk_status_icon_set_visible(tray.icon, FALSE);
    g_object_unref(tray.icon);
    tray.icon = nullptr;
  }
  if (tray.menu) {
    // Destroying the menu destroys its items, which frees their MenuClick data; the unref then
    // drops the tray's own reference.
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
    tray.menu = nullptr;
  }
}

std::optional<std::string> GtkShell::create_tray(TraySpec spec) {
  if (impl_->trays.count(spec.id)) return "tray icon already exists: " + spec.id;
  auto tray = std::make_unique<ShellTray>();
  tray->spec = std::move(spec);
  tray->menu = build_menu(tray.get());

  // The application's default window icon, when it has one.
  GList* icons = gtk_window_get_default_icon_list();
  tray->icon = icons ? gtk_status_icon_new_from_pixbuf(GDK_PIXBUF(icons->data)) : gtk_status_icon_new();
  // Frees only the list cells; the pixbufs belong to GTK.
  g_list_free(icons);
  if (!tray->icon) {
    // The menu exists by now, and ShellTray has no destructor that would release it.
    impl_->destroy_tray(*tray);
    return std::string("the tray icon could not be created");
  }
  gtk_status_icon_set_title(tray->icon, g_get_application_name() ? g_get_application_name() : "");
  gtk_status_icon_set_tooltip_text(tray->icon, tray->spec.tooltip.c_str());
  g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button_release), tray.get());
  g_signal_connect(tray->icon, "popup-menu", G_CALLBACK(on_popup_menu), tray.get());
  gtk_status_icon_set_visible(tray->icon, TRUE);
  trace("tray tooltip: " + tray->spec.tooltip);
  // The map takes over the same heap object, so the pointers given to the signal handlers stay
  // valid. std::move is only a cast, so the id can still be read for the key.
  impl_->trays[tray->spec.id] = std::move(tray);
  return std::nullopt;
}

void GtkShell::set_tray_tooltip(const std::string& id, const std::string& text) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return;
  it->second->spec.tooltip = text;
  gtk_status_icon_set_tooltip_text(it->second->icon, text.c_str());
  trace("tray tooltip: " + text);
}

}  // namespace vantorel::platform
