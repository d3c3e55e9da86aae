#include "platform/linux/indicator_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/main_thread.h"
#include "platform/linux/runtime_dir.h"

namespace ovaro::platform::linux_ {
namespace {

Status check_decodes(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error) && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  std::string text = error ? error->message : "no picture";
  g_clear_error(&error);
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (!ok) return fail("tray icon: " + text);
  return {};
}

// The indicator reports no clicks of its own; a middle click on it activates one menu item instead, the
// menu's first enabled one ("Open Kivo"), which is the nearest thing to a double click on the icon.
GtkWidget* first_enabled_item(const std::vector<TrayMenuItem>& menu,
                              const std::map<std::string, GtkWidget*, std::less<>>& items) {
  for (const auto& entry : menu) {
    if (entry.kind != TrayMenuItem::Kind::Normal || !entry.enabled) continue;
    auto found = items.find(entry.id);
    return found == items.end() ? nullptr : found->second;
  }
  return nullptr;
}

}  // namespace

class IndicatorTrays::Icon : public TrayIcon {
 public:
  Icon(AppIndicator* indicator, GtkWidget* menu, std::map<std::string, GtkWidget*, std::less<>> items,
       std::function<void(const TrayEvent&)> on_event)
      : indicator_(indicator), menu_(menu), items_(std::move(items)), on_event_(std::move(on_event)) {}
  ~Icon() override {
    g_object_unref(indicator_);
    g_object_unref(menu_);
  }

  Status set_tooltip(std::string_view tooltip) override {
    on_main([this, text = std::string(tooltip)] { app_indicator_set_title(indicator_, text.c_str()); });
    return {};
  }

  Status set_item_text(std::string_view item_id, std::string_view text) override {
    auto item = items_.find(item_id);
    if (item == items_.end()) return fail("tray: no menu item " + std::string(item_id));
    on_main([widget = item->second, label = std::string(text)] {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), label.c_str());
    });
    return {};
  }

 private:
  AppIndicator* indicator_;
  GtkWidget* menu_;
  const std::map<std::string, GtkWidget*, std::less<>> items_;  // fixed once built
  std::function<void(const TrayEvent&)> on_event_;
};

IndicatorTrays::IndicatorTrays(std::filesystem::path icon_dir, MenuHandler on_menu)
    : icon_dir_(std::move(icon_dir)), on_menu_(std::move(on_menu)) {}

IndicatorTrays::~IndicatorTrays() = default;

Status IndicatorTrays::build(TrayIconSpec spec) {
  if (auto decoded = check_decodes(spec.png); !decoded) return decoded;
  if (auto written = write_private_file(icon_dir_, spec.id + ".png", spec.png); !written)
    return fail("tray icon: " + written.error());

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  std::map<std::string, GtkWidget*, std::less<>> items;
  for (const auto& entry : spec.menu) {
    GtkWidget* item = entry.kind == TrayMenuItem::Kind::Separator ? gtk_separator_menu_item_new()
                                                                  : gtk_menu_item_new_with_label(entry.text.c_str());
    if (entry.kind == TrayMenuItem::Kind::Normal) {
      gtk_widget_set_sensitive(item, entry.enabled);
      // The id lives in the map's key for the icon's life; the handler reads it back from the item.
      auto [slot, added] = items.emplace(entry.id, item);
      g_object_set_data(G_OBJECT(item), "ovaro-item-id", const_cast<char*>(slot->first.c_str()));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
                         auto* trays = static_cast<IndicatorTrays*>(self);
                         auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "ovaro-item-id"));
                         if (trays->on_menu_ && id) trays->on_menu_(id);
                       }),
                       this);
      (void)added;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  AppIndicator* indicator = app_indicator_new_with_path(spec.id.c_str(), spec.id.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (GtkWidget* first = first_enabled_item(spec.menu, items))
    app_indicator_set_secondary_activate_target(indicator, first);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  std::lock_guard lock(mutex_);
  icons_[spec.id] = std::make_unique<Icon>(indicator, menu, std::move(items), std::move(spec.on_event));
  return {};
}

TrayIcon* IndicatorTrays::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second.get();
}

}  // namespace ovaro::platform::linux_
