// Stub: being implemented.
#include "native/tray.h"

namespace native {
struct Tray::Impl {};
Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here rather than in the header, where Impl is incomplete and unique_ptr could not delete
// it.
Tray::~Tray() = default;
tl::expected<std::unique_ptr<Tray>, std::string> Tray::create(App&, TraySpec) {
  return std::unique_ptr<Tray>(new Tray(std::make_unique<Impl>()));
}
bool Tray::shown() const { return false; }
void Tray::activate_item(const std::string&) {}
}  // namespace native
