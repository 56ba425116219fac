// The tray icon: an AppIndicator (StatusNotifierItem) with a GTK menu. Without a tray host the
// indicator still builds and waits for one: the library's own fallback for that case (an XEmbed
// status icon) is switched off, as its icon lookup reads past the end of the theme's search path
// and so can crash a long-running process; GNOME shows no XEmbed icon anyway.
#include <libayatana-appindicator/app-indicator-enum-types.h>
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
  bool waiting = false;  // the absence of a host is logged once, until one shows up

  // The library found no tray host: it asks for its fallback icon, which this indicator has not.
  void no_host() {
    if (waiting) return;
    waiting = true;
    logging::info(kTarget, "no tray host on the session bus; the tray icon waits for one");
  }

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
    auto* self = static_cast<Impl*>(data);
    self->connected = connected;
    if (connected) self->waiting = false;
  }
};

// An AppIndicator whose fallback makes no icon and tells its tray instead.
struct DictoraIndicator {
  AppIndicator parent;
  Tray::Impl* tray;  // cleared before the tray goes
};
struct DictoraIndicatorClass {
  AppIndicatorClass parent;
};
G_DEFINE_TYPE(DictoraIndicator, dictora_indicator, APP_INDICATOR_TYPE)

namespace {

GtkStatusIcon* no_fallback(AppIndicator* indicator) {
  auto* self =
      G_TYPE_CHECK_INSTANCE_CAST(indicator, dictora_indicator_get_type(), DictoraIndicator);
  if (self->tray) self->tray->no_host();
  return nullptr;
}

}  // namespace

void dictora_indicator_class_init(DictoraIndicatorClass* klass) {
  klass->parent.fallback = no_fallback;
  klass->parent.unfallback = nullptr;  // never called: no fallback icon exists
}

void dictora_indicator_init(DictoraIndicator* self) {
  self->tray = nullptr;
}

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
  if (!impl_->indicator) return;
  G_TYPE_CHECK_INSTANCE_CAST(impl_->indicator.get(), dictora_indicator_get_type(), DictoraIndicator)
      ->tray = nullptr;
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
  // What app_indicator_new_with_path() does, for the subclass: the category goes by its nick.
  auto* categories =
      static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const GEnumValue* category =
      g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  impl->indicator = GRef<AppIndicator>::adopt(G_TYPE_CHECK_INSTANCE_CAST(
      g_object_new(dictora_indicator_get_type(), "id", impl->spec.id.c_str(), "category",
                   category ? category->value_nick : nullptr, "icon-name", kIconName,
                   "icon-theme-path", dir->c_str(), nullptr),
      APP_INDICATOR_TYPE, AppIndicator));
  g_type_class_unref(categories);
  if (!impl->indicator) return tl::unexpected(std::string("failed to create the tray indicator"));
  G_TYPE_CHECK_INSTANCE_CAST(impl->indicator.get(), dictora_indicator_get_type(), DictoraIndicator)
      ->tray = impl.get();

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
