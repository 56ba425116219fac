/*
 * Reports an installation to the backend, with a marker file as the memory between launches.
 * note_install looks for the marker and, without one, queues send_install_ping, which posts a
 * small JSON body and then writes the marker. A failed request leaves the marker unwritten, so a
 * later launch tries again.
 */
#include "shell/install_ping.h"

#include <system_error>

#include "build_config.h"
#include "core/fileio.h"
#include "core/http.h"
#include "core/jobs.h"
#include "core/logging.h"

namespace shell::install_ping {
namespace {

constexpr std::string_view kTarget = "quorbin::ping";
constexpr std::string_view kOs = "linux";

}  // namespace

bool send_install_ping(const std::filesystem::path& dir) {
  http::Request req;
  req.method = "POST";
  req.url = std::string(build_config::default_backend_url()) + "/app/ping";
  req.headers = {{"x-dictora-client", std::string("Dictora/") + build_config::kVersion, false},
                 {"content-type", "application/json", false}};
  req.body = std::string("{\"e\":\"install\",\"os\":\"") + std::string(kOs) + "\"}";
  req.timeout = std::chrono::seconds(10);
  const auto result = http::send(req);
  // Stays empty only for a 2xx answer, so transport errors and other statuses share one exit: 204
  // passes, 302 and 500 do not.
  std::string failure;
  if (!result.ok()) {
    failure = result.error->message;
  } else if (result.response->status < 200 || result.response->status > 299) {
    failure = "status " + http::status_text(result.response->status);
  }
  if (!failure.empty()) {
    logging::debug_(kTarget, "install ping failed; retrying next launch",
                    {logging::display("e", failure)});
    return false;
  }
  // The ping has already gone out here; if this write fails, the result is false and the next
  // launch sends it again.
  auto written = fileio::write_atomic(dir / kMarkerName, "1", 0600);
  if (!written) {
    logging::debug_(kTarget, "install ping sent but the marker did not write",
                    {logging::debug("e", written.error().message)});
  }
  logging::info(kTarget, "install ping sent");
  return written.has_value();
}

// The job captures its own copy of `dir`, since it can run after the caller's reference has ended.
void note_install(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto marker = std::filesystem::status(dir / kMarkerName, ec);
  // A status that can't be read counts as no marker, so the ping is sent and not skipped.
  if (!ec && std::filesystem::exists(marker)) return;
  // On the shared pool: its request ends when the application quits, and the pool joins it.
  jobs::spawn([dir] { send_install_ping(dir); });
}

}  // namespace shell::install_ping
