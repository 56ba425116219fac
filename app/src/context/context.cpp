// Stub: being implemented.
#include "context/context.h"

namespace context {
// Plain decimals without padding: 1, 2 and 3 give "1.2.3".
std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}
// Restricts a page to resources from its own origin; under this policy browsers also refuse inline
// scripts and styles.
const std::string_view kContentSecurityPolicy = "default-src 'self'";
// Taken by value and moved, so a caller that gives up its entries avoids copying them.
AssetStore::AssetStore(std::vector<Entry> entries) : entries_(std::move(entries)) {}
std::optional<std::string> AssetStore::get(std::string_view) const { return std::nullopt; }
std::vector<std::string> AssetStore::keys() const { return {}; }
native::AssetResponse AssetStore::serve(std::string_view) const { return {404, "text/plain", "", {}}; }
std::string mime_for(std::string_view) { return "application/octet-stream"; }
PermissionSet::PermissionSet() = default;
bool PermissionSet::allows(std::string_view, bool, std::string_view) const { return false; }
tl::expected<AppContext, std::string> build_app_context() {
  return tl::unexpected(std::string("not implemented"));
}
}  // namespace context
