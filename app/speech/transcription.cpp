/*
 * Wraps the two backend steps that lead to the final text. `transcribe_with_renewal` runs the
 * caller's `send` and repeats it at most once, and `polish_or_raw` then tries the cleanup and
 * falls back to its input.
 */
#include "speech/transcription.h"

#include "account/auth.h"
#include "core/logging.h"
#include "core/text.h"
#include "speech/cleanup.h"

namespace speech {

transcribe::Result transcribe_with_renewal(
    account::auth::Session& session, std::string& token,
    const std::function<transcribe::Result(std::string_view token)>& send) {
  auto first = send(token);
  // Success and every error other than a rejected token return at once, without touching the
  // session.
  if (first || !first.error().is<transcribe::Unauthorized>()) return first;
  auto renewed = session.force_refresh();
  if (!renewed) return first;
  // Stored before the second send, so the caller keeps the new token even if that send fails.
  token = std::move(*renewed);
  // This answer is final: a second 401 is returned, not retried.
  return send(token);
}

std::string polish_or_raw(const settings::Settings& s, const std::string& raw,
                          const std::string& token, std::string_view log_target,
                          std::string_view failure_line, std::string_view applied_line) {
  if (!s.ai_cleanup || text::is_blank(raw)) return raw;
  auto p = cleanup::polish(account::auth::backend_url(), raw, token);
  if (p.failed()) {
    logging::warn(log_target, failure_line, {logging::debug("e", p.error)});
    return raw;
  }
  if (!applied_line.empty()) logging::info(log_target, applied_line);
  return std::move(p.text);
}

}  // namespace speech
