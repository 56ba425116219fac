// The language coach: the newest successful transcripts go to a language model on the backend
// (POST /v1/coach) with a strict grading prompt; the graded answer is completed with filler
// counts made here and the figures only this side knows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "history/history.h"
#include "insights/records.h"

namespace insights::language {

inline constexpr std::uint64_t kMinCoachWords = 3;  // stored words of a qualifying transcript
inline constexpr std::size_t kMaxCoachTranscripts = 60;
inline constexpr std::size_t kCoachCorpusBytes = 14000;  // inclusive
inline constexpr std::uint64_t kCoachWordLimit = 1999;   // the corpus ends once the sum passes it
inline constexpr std::size_t kTopFillers = 6;
inline constexpr std::chrono::milliseconds kCoachTimeout{60000};

// What one analysis sends: "[i] text\n" pieces, newest first, and the same texts for counting.
struct CoachCorpus {
  std::string text;
  std::string filler_text;  // the trimmed texts, each followed by one space
  std::uint64_t transcript_count = 0;
  std::uint64_t word_sum = 0;
};

// The corpus of the qualifying entries (successful, at least 3 stored words) in the order given
// (newest first), each counted by its stored words. The newest one alone longer than the byte
// budget is cut at a character boundary so that it fits; the fillers and the word sum are then
// those of the part sent (its words counted as the history counts them).
CoachCorpus build_corpus(const std::vector<history::Entry>& entries_newest_first);

// The coach's system prompt (4,591 bytes).
std::string_view coach_prompt();

// The user message: a request id, the instruction with the transcript count, the corpus.
std::string user_message(std::int64_t request_id, const CoachCorpus& corpus);

// The compact request body, keys in declared order: model, temperature, top_p, response_format,
// messages.
std::string request_body(std::string_view user_message);

// The current UTC time in nanoseconds since the epoch (0 when it does not fit).
std::int64_t request_id_now();

// The analysis in the model's answer body, completed from the corpus; an error text otherwise.
tl::expected<LanguageAnalysis, std::string> analysis_from_reply(std::string_view body,
                                                                const CoachCorpus& corpus);

// One analysis: corpus, request, answer, completion. Blocks until done or the time limit.
tl::expected<LanguageAnalysis, std::string> analyze(
    const std::vector<history::Entry>& entries_newest_first, std::string_view token,
    std::string_view base_url);

}  // namespace insights::language
