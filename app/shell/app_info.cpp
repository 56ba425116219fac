// The compiled-in application context and the serving of the embedded pages.
#include "shell/app_info.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "build_config.h"
#include "core/logging.h"
#include "core/text.h"
#include "ui_assets.h"

namespace shell::app_info {
namespace {

constexpr const char* kTarget = "quorbin::context";

// Reads exactly three numbers parted by dots, moving `p` past each one: "1.4.2" gives 1, 4 and 2.
// "1.4" fails for want of a second dot, and a number too large for int fails in from_chars.
tl::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{} || next == p)
      return tl::unexpected("invalid version: " + std::string(text));
    p = next;
    if (i < 2) {
      // The end is tested before the character is read, since a string_view need not have anything
      // readable after its last byte.
      if (p == end || *p != '.') return tl::unexpected("invalid version: " + std::string(text));
      ++p;
    }
  }
  // Anything left over is refused, so a suffix as in "1.4.2-rc1" makes the version invalid.
  if (p != end) return tl::unexpected("invalid version: " + std::string(text));
  return v;
}

bool looks_like_url(std::string_view url) {
  auto scheme = url.find("://");
  return scheme != std::string_view::npos && scheme > 0 && url.size() > scheme + 3;
}

// The value of one hex digit in either case, or -1, which callers must test for before doing
// arithmetic with it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: "%41" becomes 4 * 16 + 1 = 65, the letter A, while "%2541" becomes
// "%41" and is not decoded again. An incomplete or malformed escape, such as "%4" at the end or
// "%zz", is copied as it stands. The result may hold bytes that are not valid UTF-8.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Unpacks a whole stream held in memory, 16384 bytes at most per pass, so a page of 40000 bytes
// takes three passes. The unique_ptr frees the decoder on every way out.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  std::array<std::uint8_t, 16384> buffer;
  while (true) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    // Appended before the result is looked at, because the pass that reports success can also
    // deliver the last bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream that ends early
  }
}

// The PNG signature outranks the extension, so a PNG stored under an .ico name is still sent as
// image/png. SVG is settled by name first, and everything else falls to mime_for.
std::string content_type(std::string_view path, std::string_view body) {
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  return mime_for(path);
}

}  // namespace

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Sent with HTML answers only. Without 'unsafe-inline', inline scripts and styles do not run, so
// pages must keep both in files of their own; images may also come from data: URLs.
const std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; font-src 'self'; media-src 'self'; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string mime_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".json", "application/json"},
      {".ico", "image/x-icon"},  {".woff2", "font/woff2"},   {".mp3", "audio/mpeg"},
      {".txt", "text/plain"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

// --- assets -----------------------------------------------------------------------------------

AssetStore::AssetStore(std::vector<Entry> entries) : entries_(std::move(entries)) {}

// Keys match in full, leading slash included. The body is unpacked anew at each call, and one that
// does not unpack gives nothing, just like an unknown key.
std::optional<std::string> AssetStore::get(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.path == key) return brotli_decompress(e.data, e.size);
  }
  return std::nullopt;
}

std::vector<std::string> AssetStore::keys() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.emplace_back(e.path);
  return out;
}

// Turns a request path into an asset by trying four keys in order: "/history" misses as
// "/history", then hits "/history.html". An empty path means index.html. Since "/index.html" is
// also the last candidate, an unknown path gets that page, and the 404 comes only when it cannot
// be had either.
native::AssetResponse AssetStore::serve(std::string_view request_path) const {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  // Decoding comes before the UTF-8 repair, since escapes can produce invalid bytes that would
  // otherwise reach the lookup and the log.
  path = text::lossy_utf8(percent_decode(path));
  if (path.starts_with("/")) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    auto body = get(candidates[i]);
    if (!body) {
      if (i + 1 < std::size(candidates)) {
        logging::debug_(
            kTarget, "asset not found, trying the next fallback",
            {logging::text("path", candidates[i]), logging::text("fallback", candidates[i + 1])});
      }
      continue;
    }
    native::AssetResponse res;
    res.mime = content_type(candidates[i], *body);
    if (res.mime == "text/html") {
      res.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
    }
    // The body is moved out last, because content_type above still has to look at its first bytes.
    res.body = std::move(*body);
    return res;
  }
  logging::error(kTarget, "asset not found", {logging::text("path", "/" + path)});
  return native::AssetResponse{404, "text/plain", "not found", {}};
}

// --- permissions ----------------------------------------------------------------------------

// Pages may call exactly what the framework serves: a name outside its table has no answer.
PermissionSet::PermissionSet()
    : labels_{"history", "indicator", "main", "settings"},
      allowed_(native::framework_operations()) {}

// All three conditions must hold. Labels are compared in full, so the pages of a new window are
// refused every operation until its label is added to labels_.
bool PermissionSet::allows(std::string_view label, bool local_page,
                           std::string_view operation) const {
  if (std::find(allowed_.begin(), allowed_.end(), operation) == allowed_.end()) return false;
  if (!local_page) return false;
  return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

// --- the context ----------------------------------------------------------------------------

tl::expected<AppInfo, std::string> build_app_info() {
  Config config;
  config.product_name = "Dictora";
  config.main_binary_name = "dictora";
  config.version = build_config::kVersion;
  config.identifier = "com.quorbin.app";
  config.dev_url = "http://localhost:1420/";
  if (!looks_like_url(config.dev_url))
    return tl::unexpected("invalid development URL: " + config.dev_url);
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.updater.endpoints = {
      std::string(build_config::default_backend_url()) + "/updates/latest.json",
      std::string(build_config::github_url()) + "/" + build_config::kReleaseRepo +
          "/releases/latest/download/latest.json"};
  for (const auto& url : config.updater.endpoints) {
    if (!looks_like_url(url)) return tl::unexpected("invalid updater endpoint: " + url);
  }
  config.updater.pubkey = build_config::kUpdaterPubkey;

  // The version text must parse here, or no context is built at all; the package then carries the
  // same version in numbers.
  auto version = parse_semver(config.version);
  if (!version) return tl::unexpected(version.error());
  PackageInfo package{"Dictora", *version, "Dictora", "Voice typing for Windows and macOS",
                      "quorbin"};

  std::vector<AssetStore::Entry> entries;
  for (std::size_t i = 0; i < ui_assets::kEntryCount; ++i) {
    const auto& e = ui_assets::kEntries[i];
    // An entry without data is left out, so a required page that has none is reported as missing
    // by the check below.
    if (e.data) entries.push_back({e.path, e.data, e.size});
  }
  AssetStore assets(std::move(entries));
  // Makes a build without these pages fail at start rather than when a window asks for one. Only
  // the key is looked up; the body is not unpacked.
  for (const char* page : {"/history.html", "/indicator.html"}) {
    auto keys = assets.keys();
    if (std::find(keys.begin(), keys.end(), page) == keys.end()) {
      return tl::unexpected("embedded page missing: " + std::string(page));
    }
  }

  Icon icon;
  icon.width = 32;
  icon.height = 32;
  icon.png.assign(reinterpret_cast<const char*>(ui_assets::kIconPng), ui_assets::kIconPngSize);
  icon.rgba.assign(reinterpret_cast<const char*>(ui_assets::kIconRgba), ui_assets::kIconRgbaSize);
  // The pixels must fill the declared size exactly: 32 * 32 pixels of 4 bytes each, 4096 bytes.
  // Changing the width or height above means changing this check too.
  if (icon.rgba.size() != 32u * 32u * 4u || icon.png.empty()) {
    return tl::unexpected(std::string("the default window icon is missing"));
  }

  return AppInfo{std::move(config), std::move(package), std::move(assets), PermissionSet(),
                 std::move(icon)};
}

}  // namespace shell::app_info
