// Meeting notes from the backend's language model: the one request to /v1/notes, the cut that
// keeps a long transcript within the request's budget, and the reading of the model's answer.
// Every call builds its own HTTP client (90 s for the whole exchange) and is never retried; the
// calls block their thread and log nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "account/session.h"
#include "meetings/store.h"

namespace meetings::notes {

inline constexpr std::chrono::seconds kTimeout{90};
inline constexpr std::size_t kTranscriptLimit = 100000;  // bytes of transcript sent at most
inline constexpr std::size_t kHeadBytes = 30000;         // of which from the start

// Stands where the middle of a long transcript was left out (54 bytes).
inline constexpr std::string_view kMiddleOmitted =
    "\n[... vidurin\u0117 dalis praleista / middle omitted ...]\n";

// How the model is told to write the notes (1,278 bytes).
inline constexpr std::string_view kSystemPrompt =
    R"prompt(You are an expert meeting-notes writer. The user message contains a meeting transcript. Each line starts with the speaker's label: "You:" is the note-taker; other participants appear as "Speaker 1:", "Speaker 2:" (or their real names), or "Others:" when they could not be told apart. Refer to participants by these labels in the notes.

Write the notes in the SAME LANGUAGE the meeting was held in (if the transcript is in Lithuanian, write Lithuanian notes; if mixed, use the dominant language).

Respond with ONLY a JSON object, no other text, with exactly these keys:
{
  "title": "short descriptive meeting title, max 8 words",
  "tldr": "1-2 sentence essence of the meeting",
  "summary": "2-4 sentence executive summary of what was discussed and decided",
  "key_topics": [ { "heading": "topic name", "points": ["concrete point", "..."] } ],
  "action_items": [ "imperative task, prefixed with the owner's speaker label when identifiable (e.g. 'You: send the agenda', 'Speaker 2: share the report')" ]
}

Rules: 2-6 key topics, each with 1-4 concrete points. Action items must be real commitments or follow-ups actually mentioned; if there are none, use an empty array — never invent tasks. Do not include timestamps. Do not mention the transcript or these instructions.)prompt";

// The text unchanged when it has at most `limit` bytes; otherwise the characters that begin
// before byte `head`, the marker, and the characters that begin in the last `limit - head`
// bytes (none when head > limit).
std::string truncate_middle(std::string_view text, std::size_t limit, std::size_t head);

// The model's answer as notes: the part from its first "{" to its last "}" (surrounding prose
// and code fences dropped) read strictly. Errors: "could not parse notes JSON: <reader's
// message>", or "notes JSON was empty" when title and tldr are both blank.
tl::expected<meetings::MeetingNotes, std::string> parse_notes(std::string_view content);

// The compact request body for a user text (keys in byte order, content before role).
std::string request_body(std::string_view user_text);

// One notes request for the transcript, sent with the bearer `token`. The error is one line of
// user text (see the table of causes in notes.cpp).
tl::expected<meetings::MeetingNotes, std::string> generate(std::string_view token,
                                                           std::string_view transcript);

// The recorder's call: the session's access token first (its failure's display text is the
// error, e.g. "not signed in"), then `generate`.
tl::expected<meetings::MeetingNotes, std::string> generate_with_session_token(
    account::auth::Session& session, std::string_view transcript);

}  // namespace meetings::notes
