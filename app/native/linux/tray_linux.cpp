// The tray icon: an AppIndicator (StatusNotifierItem) with a GTK menu. Without a tray host the
// indicator still builds and waits for one.
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include "core/fileio.h"
#include "core/logging.h"
#include "native/linux/framework_impl.h"
#include "native/tray.h"

namespace native {
namespace {
constexpr const char* kTarget = "quorbin::framework";
constexpr const char* kIconName = "dictora-tray";
}  // namespace

struct Tray::Impl {
  TraySpec spec;
  App* app = nullptr;
  GRef<AppIndicator> indicator;
  GtkWidget* menu = nullptr;  // owned by the indicator once set
  std::vector<std::pair<GtkWidget*, std::string>> items;
  bool connected = false;

  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (const auto& [widget, id] : self->items) {
      if (widget == GTK_WIDGET(item)) {
        if (self->spec.on_menu) self->spec.on_menu(id);
        return;
      }
    }
  }
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<Impl*>(data)->connected = connected;
  }
};

namespace {

// The indicator takes an icon by name from a theme folder: write the PNG into a private runtime
// folder and point the indicator there.
tl::expected<std::string, std::string> write_icon(const std::string& png, const std::string& id) {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + id;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return tl::unexpected("failed to create " + dir);
  }
  std::string file = dir + "/" + kIconName + ".png";
  if (!fileio::write_atomic(file, png, 0600)) return tl::unexpected("failed to write " + file);
  return dir;
}

}  // namespace

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
  if (impl_->indicator)
    app_indicator_set_status(impl_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
}

tl::expected<std::unique_ptr<Tray>, std::string> Tray::create(App& app, TraySpec spec) {
  app.assert_main_thread();
  if (spec.icon_png.empty()) return tl::unexpected(std::string("the tray needs an icon"));
  auto dir = write_icon(spec.icon_png, spec.id);
  if (!dir) return tl::unexpected(dir.error());

  auto impl = std::make_unique<Impl>();
  impl->spec = std::move(spec);
  impl->app = &app;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  impl->indicator = GRef<AppIndicator>::adopt(app_indicator_new_with_path(
      impl->spec.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir->c_str()));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!impl->indicator) return tl::unexpected(std::string("failed to create the tray indicator"));

  impl->menu = gtk_menu_new();
  for (const auto& item : impl->spec.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, TRUE);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), widget);
    impl->items.emplace_back(widget, item.id);
  }
  gtk_widget_show_all(impl->menu);
  for (const auto& [widget, id] : impl->items) {
    g_signal_connect(widget, "activate", G_CALLBACK(Impl::on_item), impl.get());
    if (id == impl->spec.secondary_activate_item) {
      app_indicator_set_secondary_activate_target(impl->indicator.get(), widget);
    }
  }
  g_signal_connect(impl->indicator.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(Impl::on_connection_changed), impl.get());
  app_indicator_set_menu(impl->indicator.get(), GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  logging::debug_(kTarget, "tray indicator built");
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

bool Tray::shown() const {
  return impl_->connected;
}

void Tray::activate_item(const std::string& id) {
  for (const auto& [widget, item_id] : impl_->items) {
    if (item_id == id) {
      gtk_menu_item_activate(GTK_MENU_ITEM(widget));
      return;
    }
  }
}

}  // namespace native
