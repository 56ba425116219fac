// The transcription job: one finished recording to text, a history entry and keystrokes.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>

#include "account/auth.h"
#include "core/logging.h"
#include "core/text.h"
#include "dictation/indicator.h"
#include "dictation/orchestrator.h"
#include "dictation/permissions.h"
#include "dictation/sounds.h"
#include "dictation/typing.h"
#include "history/commands.h"
#include "native/permissions.h"
#include "speech/transcribe.h"
#include "speech/transcription.h"
#include "speech/wav.h"

namespace dictation::orchestrator {
namespace {

using state_machine::Event;

// Serves as the style sample at the end of the recognition prompt. Whisper tends to copy the style
// of its prompt, so this one is punctuated and has no filler words.
constexpr std::string_view kCleanupSentence =
    "Okay, so the screen says a few words, and then it continues to the next point.";
// The counterpart for ai_cleanup off: the same content full of "um" and "uh", so that fillers are
// more likely to survive in the transcript.
constexpr std::string_view kVerbatimSentence =
    "Um, okay, so, like, you know, the screen says a few words, and, uh, then it just keeps going "
    "to the next point.";

// Errors of a transcript that could not be typed while the history setting is off.
const std::string kTypingFailed = "Couldn't type the transcript: ";
// The typer's own reason is appended after the colon, so the text must keep its trailing space.
const std::string kCannotType = "Couldn't type the transcript \u2014 Dictora cannot type here: ";
constexpr std::string_view kNotTrusted =
    "Couldn't type the transcript \u2014 Dictora needs permission to type into other apps";

// Entries are compared with text that was lower-cased, stripped of punctuation and collapsed to
// single spaces. An entry such as "Thank you!" could never match. The array size has to grow with
// the list.
constexpr std::array<std::string_view, 15> kSilenceSet = {
    "",
    "ok",
    "uh",
    "um",
    "you",
    "bye",
    "okay",
    "music",
    "thanks",
    "thank you",
    "subscribe",
    "like and subscribe",
    "thanks for watching",
    "thanks for listening",
    "thank you for watching",
};

// Counts and durations are unsigned here, while the log fields are given signed values.
long long as_field(std::uint64_t v) {
  return static_cast<long long>(v);
}

// Unicode alphanumeric: the Alphabetic property or a numeric general category.
bool is_alphanumeric(UChar32 c) {
  // The Alphabetic property covers letters but not plain digits, so "7" gets through by its
  // category, decimal digit number.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto cat = u_charType(c);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

// Drops punctuation, symbols and broken UTF-8 and copies the rest byte for byte: "thank you."
// becomes "thank you".
std::string keep_words_only(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past one whole sequence, also an ill-formed one, for which c comes out negative. The
    // loop therefore always advances, and start to i is exactly the character just read.
    U8_NEXT(p, i, n, c);
    if (c < 0) continue;  // an invalid sequence is neither a letter nor white space
    if (is_alphanumeric(c) || u_isUWhiteSpace(c)) out.append(s.substr(start, i - start));
  }
  return out;
}

// What one job shares with its steps.
class Job {
 public:
  // Keeps references only. The app, sender and deps must outlive the job, which holds because
  // do_transcribe keeps the job on its own stack.
  Job(native::App& app, const Sender& sender, const dictation::Deps& deps,
      std::uint64_t duration_ms)
      : app_(app), sender_(sender), deps_(deps), duration_ms_(duration_ms) {}

  void run(std::vector<std::int16_t> samples);
  // Lets the exception handler in do_transcribe tell whether the run loop already has its answer.
  bool reported() const { return reported_; }

  void report(Event e) {
    // Set before the send, so that a fault from the send does not lead the handler in
    // do_transcribe to report a second time.
    reported_ = true;
    dictation::close_indicator_window(app_);
    (void)sender_.send(e);
  }

 private:
  // A failed history entry with `message`; whatever the history setting says.
  // `text` is empty except for words that were transcribed but could not be delivered.
  history::Entry push_failed(std::string message, std::string text = {}) {
    history::Entry e;
    e.text = std::move(text);
    e.timestamp_unix_ms = now_unix_ms();
    e.duration_ms = duration_ms_;
    e.error = std::move(message);
    // Callers that need the entry's id, such as the one that keeps failed audio, take it from the
    // returned entry.
    return deps_.history->push(std::move(e));
  }
  // Follows each push in this job, so that listeners hear of the change once the entry is in the
  // history.
  void history_changed() {
    app_.emit("history-changed", nullptr);
    (void)history::announce_unsaved(app_, *deps_.history);
  }
  // The full ending for a failure that deserves a history entry. It already reports, so the caller
  // must return without reporting again.
  void fail_with_entry(std::string message) {
    push_failed(std::move(message));
    history_changed();
    report(Event::TranscriptionFailed);
  }

  // On none, the failure has been recorded and reported already; the caller just returns.
  std::optional<std::string> token();
  // The user's text when typing failed, else none.
  std::optional<std::string> type_text(const std::string& text);
  // The same with a typer that does not go through the X server, whose access is not asked.
  std::optional<std::string> type_in_session(const std::string& text);

  native::App& app_;
  const Sender& sender_;
  const dictation::Deps& deps_;
  std::uint64_t duration_ms_;
  // Read once at the start of run(), so a settings change during a slow request does not affect
  // this job halfway through.
  settings::Settings settings_;
  bool reported_ = false;
};

std::optional<std::string> Job::token() {
  auto t = deps_.session->access_token();
  if (t) {
    logging::info(kTarget, "session token ready for transcription");
    return std::move(*t);
  }
  // Being signed out is something the user can put right, so it opens Settings when that callback
  // is set. Other token errors only leave a failed entry with their text.
  if (t.error().kind() == account::auth::AuthError::Kind::NotSignedIn) {
    logging::warn(kTarget, "not signed in; opening Settings");
    if (deps_.open_settings) deps_.open_settings();
    fail_with_entry("Not signed in \u2014 open Settings to sign in");
    return std::nullopt;
  }
  logging::error(kTarget, "could not get session token", {logging::debug("e", t.error().debug())});
  fail_with_entry("Sign-in error: " + t.error().display());
  return std::nullopt;
}

std::optional<std::string> Job::type_text(const std::string& text) {
  // Typing that is switched off, or has no text, counts as no failure. The result is none, just as
  // after successful typing, and no failed entry follows.
  if (!settings_.type_into_focused_app || text.empty()) return std::nullopt;
  // A missing typer stays on the X server path below and is passed on as a null pointer. Only a
  // typer of another kind takes the session path.
  if (deps_.typer && deps_.typer->kind() != native::session::TyperKind::Xtest) {
    return type_in_session(text);
  }
  const native::InputAccess access;
  if (access.trusted()) {
    auto typed = typing::type_string(text, deps_.typer.get());
    if (typed) {
      logging::info(kTarget, "typed transcript into focused app");
      return std::nullopt;
    }
    logging::error(kTarget, "type_string failed", {logging::debug("e", typed.error())});
    return kTypingFailed + typed.error();
  }
  logging::warn(kTarget,
                "typing not available \u2014 transcript not typed (still in history); typing needs "
                "an X11 session whose server offers the XTEST extension");
  (void)deps_.ax_prompt->request_grant_once(access);
  // Tells the page which permission is absent; the session path sends the same event with "typing"
  // and a reason instead.
  app_.emit("permission-needed", nlohmann::json{{"permission", "accessibility"}});
  return std::string(kNotTrusted);
}

std::optional<std::string> Job::type_in_session(const std::string& text) {
  // Asked before any typing, so a session that cannot type gives its reason, and the user sees
  // that rather than a failed attempt.
  if (auto reason = deps_.typer->unavailable()) {
    logging::warn(kTarget, "typing not available in this session (still in history)",
                  {logging::display("reason", *reason)});
    app_.emit("permission-needed", nlohmann::json{{"permission", "typing"}, {"reason", *reason}});
    return kCannotType + *reason;
  }
  auto typed = deps_.typer->type(text);
  if (typed) {
    logging::info(kTarget, "typed transcript into focused app");
    return std::nullopt;
  }
  logging::error(kTarget, "typing failed", {logging::debug("e", typed.error())});
  return kTypingFailed + typed.error();
}

void Job::run(std::vector<std::int16_t> samples) {
  settings_ = deps_.settings->read_or_default();
  if (settings_.beep_on_stop) sounds::play();

  // Checked before the length, so a capture that never started ends as a failure even though its
  // duration is 0. No history entry is made, as there is nothing to keep.
  if (samples.empty()) {
    logging::warn(kTarget, "samples empty; aborting transcription");
    return report(Event::TranscriptionFailed);
  }
  // 399 ms is discarded and 400 ms goes on. This comes before the token step, so a brushed key
  // never opens Settings or sends a request. It reports Finished, since nothing went wrong.
  if (duration_ms_ < kAccidentalMs) {
    logging::info(kTarget, "recording shorter than 400ms; discarding as accidental",
                  {logging::display("duration_ms", as_field(duration_ms_))});
    return report(Event::TranscriptionFinished);
  }

  auto tok = token();
  // token() has reported by now; a second report here would send the run loop an extra event.
  if (!tok) return;

  auto wav = speech::wav::encode_pcm_i16(samples);
  if (!wav) return fail_with_entry("WAV encode: " + wav.error());
  samples = {};

  const speech::transcribe::Client client(account::auth::backend_url());
  const std::string prompt = build_prompt(settings_.vocabulary, settings_.ai_cleanup);
  logging::info(kTarget, "calling Groq API",
                {logging::display("wav_bytes", as_field(wav->size()))});

  // A view into the WAV buffer, which must stay in place until the transcription returns, because
  // the callback below may run again with a renewed token. Only after that may the failure branch
  // move the buffer away.
  const std::span<const std::uint8_t> bytes(*wav);
  auto outcome = speech::transcribe_with_renewal(*deps_.session, *tok, [&](std::string_view token) {
    return client.transcribe_with_language(bytes, settings_.language, prompt, duration_ms_, token);
  });
  if (!outcome) {
    logging::error(kTarget, "transcription failed", {logging::debug("e", outcome.error().debug())});
    // The audio is filed under the id of this entry, so the push has to come first.
    // history_changed() waits until both are stored, so a listener that reacts to it finds the
    // audio in place.
    const auto entry = push_failed(outcome.error().display());
    deps_.failed_audio->keep(entry.id,
                             dictation::FailedAudio{std::move(*wav), prompt, duration_ms_});
    history_changed();
    return report(Event::TranscriptionFailed);
  }
  logging::info(kTarget, "transcription succeeded",
                {logging::display("text_len", as_field(outcome->size()))});

  // A failed cleanup does not fail the job: the raw transcript takes its place and goes through
  // the same steps below.
  const std::string final_text =
      speech::polish_or_raw(settings_, *outcome, *tok, kTarget,
                            "AI cleanup failed; using raw transcript", "AI cleanup applied");

  // Both conditions must hold. "Thank you." after 1200 ms is dropped without a history entry,
  // while the same words after 1500 ms are kept and typed.
  if (duration_ms_ < kSilenceWindowMs && is_silence_hallucination(final_text)) {
    logging::info(kTarget, "discarding Whisper silence hallucination",
                  {logging::display("duration_ms", as_field(duration_ms_)),
                   logging::text("text", final_text)});
    return report(Event::TranscriptionFinished);
  }

  // Saved before typing, so the words are already in the history if typing fails or throws.
  if (settings_.save_to_history) {
    deps_.history->push(history::Entry::new_success(0, duration_ms_, final_text));
    history_changed();
  }
  // Queued before the typing starts, which is why the end of this method sends its event directly
  // instead of calling report(), which would close the window again.
  dictation::close_indicator_window(app_);
  // With history on, the text is already saved and the typing error stays in the log. With history
  // off, the failed entry is the only place where the words survive.
  if (auto untyped = type_text(final_text); untyped && !settings_.save_to_history) {
    // The words were neither typed nor saved: a failed entry keeps them, as it keeps every
    // failure after the recording.
    push_failed(std::move(*untyped), final_text);
    history_changed();
  }
  // Typing that failed still ends in Finished, because the transcription itself succeeded.
  reported_ = true;
  (void)sender_.send(Event::TranscriptionFinished);
}

}  // namespace

std::uint64_t now_unix_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Without the check, a clock set before 1970 would turn a negative count into a huge unsigned
  // one.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string_view style_sentence(bool ai_cleanup) {
  return ai_cleanup ? kCleanupSentence : kVerbatimSentence;
}

// For example, the vocabulary " foo, bar " gives "foo, bar", a blank line and then the style
// sentence.
std::string build_prompt(std::string_view vocabulary, bool ai_cleanup) {
  const std::string words = text::trim(vocabulary);
  const std::string_view sentence = style_sentence(ai_cleanup);
  if (words.empty()) return std::string(sentence);
  return words + "\n\n" + std::string(sentence);
}

bool is_silence_hallucination(std::string_view text_in) {
  // White space is collapsed last, because removing punctuation can leave gaps: "Thank - you"
  // becomes "thank  you" and then "thank you".
  const std::string normalised =
      text::collapse_whitespace(keep_words_only(text::to_lower(text_in)));
  // The whole text must match, so "um" counts as silence but "um, call me" does not.
  for (std::string_view s : kSilenceSet) {
    if (normalised == s) return true;
  }
  return false;
}

void do_transcribe(native::App& app, const Sender& sender, const dictation::Deps& deps,
                   std::vector<std::int16_t> samples, std::uint64_t duration_ms) {
  logging::info(kTarget, "do_transcribe entered",
                {logging::display("sample_count", as_field(samples.size())),
                 logging::display("duration_ms", as_field(duration_ms))});
  if (!deps.history || !deps.failed_audio) {
    // Without the stores there is nowhere to keep anything; the state machine must still return
    // to Idle.
    dictation::close_indicator_window(app);
    (void)sender.send(Event::TranscriptionFailed);
    // Returns before a Job exists, so the event above is the only report.
    return;
  }
  Job job(app, sender, deps, duration_ms);
  try {
    job.run(std::move(samples));
  } catch (const std::exception& e) {
    // The state machine waits for this job's report; it must come even after a fault.
    logging::error(kTarget, "transcription job failed", {logging::debug("e", e.what())});
    // A fault after the report, for instance while the last event is sent, is only logged.
    if (!job.reported()) job.report(Event::TranscriptionFailed);
  }
}

}  // namespace dictation::orchestrator
