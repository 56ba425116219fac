// The compiled-in application context: identity, updater configuration, package information,
// the embedded pages and how they are served, the pages' permission set and the default window
// icon. Nothing here is read from disk at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "native/framework.h"

namespace shell::app_info {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // two manifest URLs, the backend's first
  std::string pubkey;                  // Base64 of a minisign public-key file (152 characters)
};

struct Config {
  std::string product_name;      // "Dictora"
  std::string main_binary_name;  // "dictora"
  std::string version;           // "0.2.4"
  std::string identifier;        // "com.quorbin.app"
  std::string dev_url;           // "http://localhost:1420/"
  std::string frontend_dist;     // "../dist"
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
  // No windows are declared: every window is created in code.
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string text() const;
};

struct PackageInfo {
  std::string name;          // "Dictora"
  SemVer version;            // 0.2.4
  std::string authors;       // "Dictora"
  std::string description;   // "Voice typing for Windows and macOS"
  std::string package_name;  // "quorbin"
};

// The embedded pages: path keys ("/history.html") to Brotli-compressed bytes.
class AssetStore {
 public:
  struct Entry {
    std::string_view path;
    const std::uint8_t* data;  // compressed
    std::size_t size;
  };
  explicit AssetStore(std::vector<Entry> entries);

  // The decompressed bytes of the entry, or nothing when the key is missing or the stream does
  // not decompress.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> keys() const;  // in stored order

  // Serves one request path: trailing "/" dropped, percent-decoded, then the key, the path plus
  // ".html" and the path plus "/index.html"; no asset gives status 404. HTML pages carry the
  // content-security policy header.
  native::AssetResponse serve(std::string_view request_path) const;

 private:
  std::vector<Entry> entries_;
};

// The content type of an asset by its path's extension ("text/html", "text/javascript", ...).
std::string mime_for(std::string_view path);

// The content-security policy of every served page.
extern const std::string_view kContentSecurityPolicy;

// Which framework-service operations pages may call (those the framework serves,
// "plugin:<service>|<operation>", e.g. "plugin:dialog|message"), and from which windows.
class PermissionSet {
 public:
  PermissionSet();
  // Allowed when the operation is in the allow list, the window label is one of the page
  // capability's labels and the page is one of our own.
  bool allows(std::string_view label, bool local_page, std::string_view operation) const;
  const std::vector<std::string>& window_labels() const { return labels_; }
  const std::vector<std::string>& allowed_operations() const { return allowed_; }

 private:
  std::vector<std::string> labels_;
  std::vector<std::string> allowed_;
};

struct Icon {
  int width = 0, height = 0;
  std::string rgba;  // width*height*4 bytes, rows top to bottom
  std::string png;   // the same image as PNG
};

struct AppInfo {
  Config config;
  PackageInfo package;
  AssetStore assets;
  PermissionSet permissions;
  Icon default_icon;
};

// Builds the context from the compiled-in constants and the embedded asset table. Fails when an
// embedded page or the icon is missing.
tl::expected<AppInfo, std::string> build_app_info();

}  // namespace shell::app_info
