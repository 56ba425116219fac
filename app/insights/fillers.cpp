/*
 * Counts filler words in a text against a fixed table and turns a transcript history into a
 * timeline of filler rates. The table's forms are indexed by their first word, so count_fillers
 * makes one pass over the tokens and compares further words only where a form can start.
 * build_filler_timeline sorts the usable entries, collects whole transcripts until a window is
 * full and counts each window with count_fillers. The to_json overloads turn the results into
 * JSON. Apart from lookup tables that are built once and then only read, no state is kept between
 * calls.
 */
#include "insights/fillers.h"

#include <algorithm>
#include <unordered_map>

#include "core/text.h"
#include "speech/cleanup.h"

namespace insights::language {
namespace {

constexpr std::string_view kPause =
    "Pause silently instead \u2014 a beat of silence sounds more confident than a filler.";

// A form split into its words, with the row it counts for.
struct Form {
  std::size_t row = 0;
  std::vector<std::string_view> words;
};

// A form without a space gives one element, so the result is never empty and front() on it is
// valid. For "you know" the first space is at 3: "you" is pushed, from becomes 4, no other space
// is found and "know" ends the list. The views point into the form's own characters.
std::vector<std::string_view> split_words(std::string_view form) {
  std::vector<std::string_view> words;
  std::size_t from = 0;
  for (;;) {
    const std::size_t space = form.find(' ', from);
    words.push_back(form.substr(from, space == std::string_view::npos ? space : space - from));
    if (space == std::string_view::npos) return words;
    from = space + 1;
  }
}

// The forms by their first word, so that one pass over the tokens finds every occurrence.
const std::unordered_map<std::string_view, std::vector<Form>>& forms_by_first_word() {
  // Built from FILLERS on the first call and then kept, so FILLERS has to be initialised by then;
  // do not call this from another file's static initialiser.
  static const auto index = [] {
    std::unordered_map<std::string_view, std::vector<Form>> m;
    for (std::size_t row = 0; row < FILLERS.size(); ++row) {
      for (const auto form : FILLERS[row].forms) {
        auto words = split_words(form);
        // The map lookup is sequenced before the argument, so words.front() is read before the
        // vector is moved from. The key outlives the move because it views the table's literal,
        // not the vector.
        m[words.front()].push_back(Form{row, std::move(words)});
      }
    }
    return m;
  }();
  return index;
}

// Compares the words after the first; the index lookup has already matched words[0], so k starts
// at 1. `at` must be below tokens.size(), or the subtraction wraps. With "you" as the last of 10
// tokens, 10 - 9 = 1 is less than the two words of "you know", and the form is refused before a
// read past the end.
bool matches_at(const std::vector<std::string>& tokens, std::size_t at, const Form& form) {
  if (tokens.size() - at < form.words.size()) return false;
  for (std::size_t k = 1; k < form.words.size(); ++k) {
    if (tokens[at + k] != form.words[k]) return false;
  }
  return true;
}

std::uint64_t timestamp_seconds(std::uint64_t unix_ms) {
  return unix_ms / 1000;
}

}  // namespace

// clang-format off
const std::array<Filler, 21> FILLERS = {{
    {"um", {"um", "umm", "ummm"}, kPause},
    {"uh", {"uh", "uhh", "uhhh", "uhm"}, kPause},
    {"er", {"er", "erm", "err"}, kPause},
    {"ah", {"ah", "ahh"}, kPause},
    {"hmm", {"hmm", "hmmm", "mmm"}, kPause},
    {"like", {"like"}, "Use 'such as' for examples, or just drop it: 'it's like good' \u2192 'it's good'."},
    {"so", {"so"}, "Lead with your point, or use 'therefore' / 'as a result' to connect ideas."},
    {"basically", {"basically"}, "Usually removable \u2014 state the point plainly without it."},
    {"actually", {"actually"}, "Drop it unless you're genuinely correcting something."},
    {"literally", {"literally"}, "Keep it only for things that are literally true; otherwise cut it."},
    {"yeah", {"yeah", "yep"}, "Drop the trailing 'yeah' and end on your point."},
    {"okay", {"okay", "ok"}, "Drop the filler 'okay' and move straight to the next point."},
    {"well", {"well"}, "Drop the opening 'well' and lead with your point."},
    {"right", {"right"}, "Drop the filler 'right?'; pause and let your point land instead."},
    {"honestly", {"honestly"}, "Drop it \u2014 your statement is already assumed to be honest."},
    {"obviously", {"obviously"}, "Drop it; it adds nothing and can sound condescending."},
    {"anyway", {"anyway", "anyways"}, "Use 'in any case', or just move on without it."},
    {"you know", {"you know"}, "Drop it, or ask a real check: 'does that make sense?'"},
    {"i mean", {"i mean"}, "Drop it, or use 'in other words' when you're clarifying."},
    {"sort of", {"sort of"}, "Commit to the claim: 'it's sort of useful' \u2192 'it's useful'."},
    {"kind of", {"kind of"}, "Commit to the claim: 'it's kind of useful' \u2192 'it's useful'."},
}};
// clang-format on

std::vector<WordCount> count_fillers(std::string_view text) {
  // Lower-casing comes first because the forms are lower-case and compared exactly.
  const std::vector<std::string> tokens = speech::cleanup::tokenize(text::to_lower(text));
  std::array<std::uint32_t, FILLERS.size()> counts{};
  const auto& index = forms_by_first_word();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto found = index.find(tokens[i]);
    if (found == index.end()) continue;
    for (const Form& form : found->second) {
      if (matches_at(tokens, i, form)) ++counts[form.row];
    }
  }
  std::vector<WordCount> out;
  for (std::size_t row = 0; row < FILLERS.size(); ++row) {
    if (counts[row] == 0) continue;
    out.push_back(WordCount{std::string(FILLERS[row].label), counts[row],
                            std::string(FILLERS[row].alternative)});
  }
  // Rows were added in table order, which the stable sort keeps for equal counts. "So, um, you
  // know, um" gives um 2, so 1, you know 1, with "so" ahead of "you know" because its row comes
  // earlier.
  std::stable_sort(out.begin(), out.end(),
                   [](const WordCount& a, const WordCount& b) { return a.count > b.count; });
  return out;
}

std::vector<FillerWindow> build_filler_timeline(const std::vector<history::Entry>& entries,
                                                std::size_t window_words) {
  // A window closes with at least this many words, so the rate never divides by zero.
  const std::size_t size = window_words == 0 ? 1 : window_words;
  // Pointers into the caller's vector: sorting them moves no transcript text, and they are used
  // only during this call.
  std::vector<const history::Entry*> kept;
  for (const auto& e : entries) {
    if (e.is_success() && e.word_count > 0) kept.push_back(&e);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
    return a->timestamp_unix_ms < b->timestamp_unix_ms;
  });

  std::vector<FillerWindow> windows;
  std::string text;
  std::size_t words = 0;
  std::size_t transcripts = 0;
  for (const history::Entry* e : kept) {
    // The space keeps the last word of one transcript and the first of the next from fusing into
    // one token.
    if (!text.empty()) text += ' ';
    text += e->text;
    words += static_cast<std::size_t>(e->word_count);
    ++transcripts;
    // With a size of 2000, transcripts of 1200, 500 and 900 stored words add up to 1200, 1700 and
    // 2600, so the third closes the window at 2600 words and nothing is carried over. 13 fillers
    // in it give a rate of 13 / 2600 * 1000 = 5.0.
    if (words < size) continue;
    FillerWindow w;
    w.index = windows.size() + 1;
    w.end_unix = static_cast<std::int64_t>(timestamp_seconds(e->timestamp_unix_ms));
    w.end_date = history::local_ymd(e->timestamp_unix_ms);
    w.words = words;
    w.transcripts = transcripts;
    w.counts = count_fillers(text);
    for (const auto& c : w.counts) w.total += c.count;
    w.rate = static_cast<double>(w.total) / static_cast<double>(w.words) * 1000.0;
    windows.push_back(std::move(w));
    text.clear();
    words = 0;
    transcripts = 0;
  }
  return windows;
}

const jsonio::tree::Record<WordCount>& record_of(std::type_identity<WordCount>) {
  static const jsonio::tree::Record<WordCount> r{
      "struct WordCount",
      {jsonio::tree::required<&WordCount::word>("word"),
       jsonio::tree::required<&WordCount::count>("count"),
       jsonio::tree::optional<&WordCount::alternative>("alternative")}};
  return r;
}

jsonio::Ordered to_json(const WordCount& c) {
  return jsonio::tree::Codec<WordCount>::write(c);
}

jsonio::Ordered to_json(const std::vector<WordCount>& counts) {
  return jsonio::tree::Codec<std::vector<WordCount>>::write(counts);
}

jsonio::Ordered to_json(const FillerWindow& w) {
  // The keys come out in the order of these assignments, so moving a line changes the output.
  jsonio::Ordered o = jsonio::Ordered::object();
  o["index"] = w.index;
  o["end_unix"] = w.end_unix;
  o["end_date"] = w.end_date;
  o["words"] = w.words;
  o["transcripts"] = w.transcripts;
  o["total"] = w.total;
  o["rate"] = w.rate;
  o["counts"] = to_json(w.counts);
  return o;
}

jsonio::Ordered to_json(const std::vector<FillerWindow>& windows) {
  // Starting from an explicit array makes an empty timeline come out as [] rather than null.
  jsonio::Ordered a = jsonio::Ordered::array();
  for (const auto& w : windows) a.push_back(to_json(w));
  return a;
}

tl::expected<WordCount, std::string> word_count_from_json(const jsonio::Ordered& value) {
  return jsonio::tree::Codec<WordCount>::from(value);
}

}  // namespace insights::language
