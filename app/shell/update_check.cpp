/*
 * Finds the version of the newest release by asking several web addresses in turn and keeping the
 * first usable answer. cmd_fetch_latest_version walks the list from update_sources; for each
 * attempt try_source sends a GET, follows redirects itself and hands the JSON body to
 * parse_version. Failures travel back as text, which is logged before the next attempt or source;
 * the caller gets one general message when all have failed. Nothing is kept between calls, and the
 * version found is not compared with the installed one here.
 */
#include "shell/update_check.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "account/auth.h"
#include "build_config.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/quitting.h"

namespace shell {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";
constexpr auto kUpdateTimeout = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(400);
constexpr int kAttemptsPerSource = 2;
// The GitHub download link answers with a redirect to the file's storage host.
constexpr int kMaxRedirects = 5;

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  // The search starts behind "://" so that its slashes are not taken for the path's. Without a
  // path, find gives npos and substr keeps the whole URL.
  const auto path_start = url.find('/', scheme_end + 3);
  return url.substr(0, path_start);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Where a redirect leads: absolute http(s) links and absolute paths on the same origin; never
// from https down to plain http.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  std::string next;
  if (starts_with(location, "https://") || starts_with(location, "http://")) {
    // A location beginning with "//" names another host, so it must not be appended to the old
    // origin; like a relative path, it yields nothing.
    next = location;
  } else if (starts_with(location, "/") && !starts_with(location, "//")) {
    next = origin_of(from) + location;
  } else {
    return std::nullopt;
  }
  if (starts_with(from, "https://") && !starts_with(next, "https://")) return std::nullopt;
  return next;
}

// One attempt on one source: the version, or the failure text.
tl::expected<std::string, std::string> try_source(const std::string& url) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"User-Agent", std::string(kUpdateUserAgent)}};
  request.timeout = kUpdateTimeout;

  http::Result result = http::send(request);
  // At most six requests: the first and five redirects. When the hops run out or a redirect cannot
  // be followed, the 3xx response stays in `result` and fails the status check below.
  for (int hop = 0; hop < kMaxRedirects && result.ok(); ++hop) {
    const long status = result.response->status;
    // 304 lies in the redirect range but reports an unchanged document, not another address.
    if (status < 300 || status > 399 || status == 304) break;
    auto location = result.response->header("location");
    if (!location) break;
    // Resolved against the current hop's address, not the source's: an absolute path belongs to
    // the host that just answered, and the https rule is checked at every step.
    auto next = redirect_target(request.url, *location);
    if (!next) break;
    request.url = *next;
    result = http::send(request);
  }

  if (!result.ok()) return tl::unexpected(describe(*result.error));
  const long status = result.response->status;
  if (status < 200 || status > 299) return tl::unexpected("HTTP " + http::status_text(status));
  auto body = jsonio::parse_value(result.response->body);
  if (!body) return tl::unexpected(body.error().display());
  return parse_version(*body);
}

}  // namespace

std::vector<UpdateSource> update_sources() {
  const std::string repo = build_config::kReleaseRepo;
  return {
      {"update mirror", account::auth::backend_url() + "/updates/latest.json"},
      {"GitHub API",
       std::string(build_config::github_api_url()) + "/repos/" + repo + "/releases/latest"},
      {"GitHub", std::string(build_config::github_url()) + "/" + repo +
                     "/releases/latest/download/latest.json"},
  };
}

tl::expected<std::string, std::string> parse_version(const nlohmann::json& body) {
  const nlohmann::json* value = nullptr;
  if (body.is_object()) {
    if (auto it = body.find("version"); it != body.end()) {
      // Once "version" exists it is the one used: if it is not a string the answer fails, even
      // with a good "tag_name" beside it.
      value = &*it;
    } else if (auto tag = body.find("tag_name"); tag != body.end()) {
      value = &*tag;
    }
  }
  if (value == nullptr || !value->is_string()) return tl::unexpected(std::string(kNoVersion));
  const auto& text = value->get_ref<const std::string&>();
  // Text that is empty or all "v" gives npos, which min turns into the size because substr throws
  // beyond the end. "v1.2" becomes "1.2" and "v" becomes "".
  return text.substr(std::min(text.find_first_not_of('v'), text.size()));
}

std::string describe(const std::exception& error) {
  try {
    // Throws the nested exception if there is one, and the recursion goes on down to the
    // innermost. A nested object that is no std::exception is swallowed, and the outer text is
    // used.
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return describe(inner);
  } catch (...) {
  }
  std::string text = error.what();
  // The JSON library puts its own identifier in front of the message.
  if (starts_with(text, "[json.exception.")) {
    // "[json.exception.type_error.302] type must be string" becomes "type must be string".
    if (auto close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

std::string describe(const http::TransportError& error) {
  return error.message;
}

tl::expected<std::string, std::string> cmd_fetch_latest_version() {
  for (const auto& source : update_sources()) {
    for (int attempt = 0; attempt < kAttemptsPerSource; ++attempt) {
      auto version = try_source(source.url);
      if (version) return version;
      logging::warn(kTarget, "update check failed",
                    {logging::text("source", source.label), logging::display("attempt", attempt),
                     logging::text("url", source.url), logging::text("error", version.error())});
      // Pauses only between two attempts on the same source; after the last one the next source is
      // asked at once.
      if (attempt + 1 < kAttemptsPerSource) (void)quitting::sleep_for(kRetryPause);
    }
  }
  return tl::unexpected(std::string(kUpdateUnreachable));
}

}  // namespace shell
