#include "wendlow/shell/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "wendlow/platform/env.hpp"
#include "wendlow/platform/files.hpp"

namespace wendlow::shell {
namespace {

namespace fs = std::filesystem;

class GtkTray;

// One live item. The widget belongs to the main thread: every operation is carried out there,
// and the handle's last reference lets go of the widget there too.
class GtkMenuItemHandle final : public MenuItem {
 public:
  GtkMenuItemHandle(App& app, GtkWidget* widget, std::string id, bool check)
      : app_(app), widget_(GTK_WIDGET(g_object_ref(widget))), id_(std::move(id)), check_(check) {}
  ~GtkMenuItemHandle() override {
    GtkWidget* widget = widget_;
    if (app_.on_main_thread()) {
      g_object_unref(widget);
    } else if (!app_.post_to_main_thread([widget] { g_object_unref(widget); })) {
      // The loop has ended: the widget goes with the process.
    }
  }

  const std::string& id() const override { return id_; }

  Status set_text(std::string_view text) override {
    std::string label(text);
    return run([this, label] { gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), label.c_str()); });
  }
  Status set_enabled(bool enabled) override {
    return run([this, enabled] { gtk_widget_set_sensitive(widget_, enabled); });
  }
  Status set_checked(bool checked) override {
    if (!check_) return Error("not a check item");
    return run([this, checked] {
      // GTK reports a change of the check mark as an activation: the program's own change must
      // not reach the menu handler as if the user had chosen the item.
      if (activate_handler_ != 0) g_signal_handler_block(widget_, activate_handler_);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
      if (activate_handler_ != 0) g_signal_handler_unblock(widget_, activate_handler_);
    });
  }

  GtkWidget* widget() const { return widget_; }
  void set_activate_handler(gulong handler) { activate_handler_ = handler; }

 private:
  Status run(std::function<void()> fn) { return app_.post_and_wait(std::move(fn)); }

  App& app_;
  GtkWidget* widget_;
  std::string id_;
  bool check_;
  gulong activate_handler_ = 0;  // set on the main thread before any operation can run
};

class GtkTrayMenu final : public TrayMenu {
 public:
  GtkTrayMenu(App& app, GtkWidget* menu, std::vector<std::shared_ptr<MenuItem>> items)
      : app_(app), menu_(GTK_WIDGET(g_object_ref_sink(menu))), items_(std::move(items)) {}
  ~GtkTrayMenu() override {
    GtkWidget* menu = menu_;
    if (app_.on_main_thread()) {
      g_object_unref(menu);
    } else {
      (void)app_.post_to_main_thread([menu] { g_object_unref(menu); });
    }
  }
  std::size_t size() const override { return items_.size(); }
  std::shared_ptr<MenuItem> item(std::size_t index) const override {
    return index < items_.size() ? items_[index] : nullptr;
  }
  GtkWidget* widget() const { return menu_; }

 private:
  App& app_;
  GtkWidget* menu_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// What an item's "activate" signal needs: the tray that dispatches and the item's id.
struct Activation {
  GtkTray* tray;
  std::string id;
};

// A folder that only this user can enter, under a name nobody can guess or take first.
Result<fs::path> private_icon_folder() {
  fs::path base;
  if (auto runtime = platform::env_path("XDG_RUNTIME_DIR"); runtime && runtime->is_absolute()) {
    base = *runtime;
  } else {
    base = g_get_tmp_dir();
  }
  std::string pattern = (base / "wendlow-tray-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return Error(std::strerror(errno))
        .context("create a folder for the tray icon in " + base.string());
  }
  return fs::path(buf.data());
}

class GtkTray final : public Tray {
 public:
  explicit GtkTray(App& app) : app_(app) {}
  ~GtkTray() override { release_icon(); }

  Result<std::shared_ptr<TrayMenu>> build_menu(const std::vector<MenuEntry>& entries) override {
    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr) return Error("cannot create the tray menu");
    std::vector<std::shared_ptr<MenuItem>> items;
    for (const auto& entry : entries) {
      GtkWidget* widget = nullptr;
      switch (entry.kind) {
        case MenuEntry::Kind::kSeparator:
          widget = gtk_separator_menu_item_new();
          break;
        case MenuEntry::Kind::kItem:
          widget = gtk_menu_item_new_with_label(entry.text.c_str());
          break;
        case MenuEntry::Kind::kCheck:
          widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
          if (widget != nullptr) {
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
          }
          break;
      }
      if (widget == nullptr) {
        g_object_ref_sink(menu);
        g_object_unref(menu);
        return Error("cannot create the tray menu entry \"" + entry.text + "\"");
      }
      gtk_widget_set_sensitive(widget, entry.enabled);
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      if (entry.kind == MenuEntry::Kind::kSeparator) {
        items.push_back(nullptr);
        continue;
      }
      auto handle = std::make_shared<GtkMenuItemHandle>(app_, widget, entry.id,
                                                        entry.kind == MenuEntry::Kind::kCheck);
      // Connected after the creation values are set, so none of them counts as a choice.
      auto* activation = new Activation{this, entry.id};
      handle->set_activate_handler(g_signal_connect_data(
          widget, "activate", G_CALLBACK(&GtkTray::on_activate), activation,
          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
          GConnectFlags(0)));
      items.push_back(std::move(handle));
    }
    gtk_widget_show(menu);
    return std::shared_ptr<TrayMenu>(std::make_shared<GtkTrayMenu>(app_, menu, std::move(items)));
  }

  Result<TrayImage> decode_image(std::string_view png) override {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return Error("no PNG decoder");
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (!written || !closed || error != nullptr) {
      std::string text = error != nullptr ? error->message : "the picture cannot be decoded";
      if (error != nullptr) g_error_free(error);
      g_object_unref(loader);
      return Error(text);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr) {
      g_object_unref(loader);
      return Error("the picture cannot be decoded");
    }
    TrayImage image{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), std::string(png)};
    g_object_unref(loader);
    return image;
  }

  Status create_icon(TrayIconSpec spec) override {
    auto* menu = dynamic_cast<GtkTrayMenu*>(spec.menu.get());
    if (menu == nullptr) return Error("the tray menu was not built by this tray");
    if (indicator_ != nullptr) return Error("the tray icon exists already");
    auto folder = private_icon_folder();
    if (!folder) return std::move(folder).error();
    icon_folder_ = *folder;
    // The indicator looks the picture up by name in its theme folder.
    const std::string icon_name = spec.id.empty() ? "tray-icon" : spec.id;
    if (auto st =
            platform::replace_file_atomically(icon_folder_ / (icon_name + ".png"), spec.image.png);
        !st) {
      return std::move(st).context("write the tray icon");
    }
    indicator_ = app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_folder_.c_str());
    if (indicator_ == nullptr) return Error("cannot create the tray icon");
    handler_ = std::move(spec.on_menu_event);
    menu_ = std::move(spec.menu);
    app_indicator_set_title(indicator_, spec.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu->widget()));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // A process that ends outside the loop (a self-update) takes the icon and its folder along.
    // The tray lives as long as the application, which runs the step only while it exists.
    app_.add_exit_cleanup([this] { release_icon(); });
    return {};
  }

 private:
  // Takes the icon off the panel and removes its picture's folder; a second call does nothing.
  void release_icon() {
    if (indicator_ != nullptr) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    if (!icon_folder_.empty()) {
      std::error_code ec;
      fs::remove_all(icon_folder_, ec);
      icon_folder_.clear();
    }
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    GtkTray* tray = activation->tray;
    // Before the icon exists nothing can be chosen; afterwards the handler gets every choice.
    if (tray->handler_) {
      // A copy: the handler may change the menu's state, never the tray itself.
      TrayMenuHandler handler = tray->handler_;
      handler(tray->app_, activation->id);
    }
  }

  App& app_;
  AppIndicator* indicator_ = nullptr;
  std::shared_ptr<TrayMenu> menu_;
  TrayMenuHandler handler_;
  fs::path icon_folder_;
};

}  // namespace

std::shared_ptr<Tray> make_gtk_tray(App& app) { return std::make_shared<GtkTray>(app); }

}  // namespace wendlow::shell
