// The one road from recorded audio to text, shared by the dictation job, the upload and the retry:
// the transcription request with one renewal of a rejected token, and the cleanup.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "settings/settings.h"
#include "speech/transcribe.h"

namespace speech {

// Sends one request with `token`. When the backend rejects the token (401) `session` is
// renewed once and the request sent again with the new token, which `token` then holds; a failed
// renewal leaves the first answer standing.
transcribe::Result transcribe_with_renewal(
    account::auth::Session& session, std::string& token,
    const std::function<transcribe::Result(std::string_view token)>& send);

// The cleaned text, or the raw one when cleanup is off, the text is blank or the cleanup fails
// (logged as `failure_line` under `log_target`). `applied_line`, when given, is logged after a
// cleanup.
std::string polish_or_raw(const settings::Settings& s, const std::string& raw,
                          const std::string& token, std::string_view log_target,
                          std::string_view failure_line, std::string_view applied_line = {});

}  // namespace speech
