/*
 * Builds vocabulary statistics from dictation history in one pass, oldest entry first, and turns
 * them into JSON. Each text is lower-cased, split into tokens and counted in one map; the
 * addresses of that map's keys then stand for the words in the running list, the open window and
 * the set of words already met. Windows are closed during the pass, while ranking, coverage and
 * the rare words wait until it ends, because they need final counts.
 */
#include "insights/vocabulary.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "speech/cleanup.h"

namespace insights::vocabulary {
namespace {

constexpr std::size_t kTopWords = 12;
constexpr std::size_t kRareWords = 24;
// Counted in characters, not bytes: "čia" takes four bytes but has three characters, so it is too
// short.
constexpr std::size_t kRareMinChars = 4;
constexpr std::size_t kCurvePoints = 150;

// U8_NEXT moves `i` past one code point and yields a negative value for malformed bytes, which
// fails both tests, so bad input is skipped rather than ending the scan. "2024" is refused, "3d"
// passes.
bool has_letter(std::string_view token) {
  const auto* p = reinterpret_cast<const uint8_t*>(token.data());
  const auto n = static_cast<int32_t>(token.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    // ASCII is decided here without the ICU property lookup.
    if (c >= 0 && c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    } else if (c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
      return true;
    }
  }
  return false;
}

// Unicode characters of a UTF-8 word: every byte that does not continue a sequence.
std::size_t char_count(std::string_view word) {
  return static_cast<std::size_t>(std::count_if(word.begin(), word.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A word of the profile: the map's own key, so that pointers identify words.
using Word = const std::string*;

// `word` borrows a key of the counted map, so a ranking must not outlive that map.
struct Ranked {
  Word word;
  std::uint32_t count;
};

// Most frequent first. Keys are unique, so breaking ties by bytes gives one definite order,
// whatever order the hash map iterates in.
std::vector<Ranked> rank(const std::unordered_map<std::string, std::uint32_t>& counts) {
  std::vector<Ranked> ranked;
  ranked.reserve(counts.size());
  for (const auto& [word, count] : counts) ranked.push_back({&word, count});
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    return *a.word < *b.word;  // byte order of the UTF-8 text
  });
  return ranked;
}

// The number of top words needed to reach `share` of all uses. With counts 5, 3 and 2 (total 10),
// a share of 0.5 gives 1, 0.8 gives 2 and 0.9 gives 3. An empty ranking gives 0.
std::size_t coverage_rank(const std::vector<Ranked>& ranked, std::size_t total, double share) {
  const double denominator = total == 0 ? 1.0 : static_cast<double>(total);
  std::uint64_t sum = 0;
  for (std::size_t r = 0; r < ranked.size(); ++r) {
    sum += ranked[r].count;
    if (static_cast<double>(sum) / denominator >= share) return r + 1;
  }
  return 0;
}

}  // namespace

// clang-format off
const std::array<std::string_view, 142> STOP_WORDS_EN = {
    "the", "a", "an", "and", "or", "but", "if", "so", "because", "as", "of", "at", "by", "for",
    "with", "about", "into", "to", "from", "in", "on", "off", "out", "up", "down", "over",
    "under", "then", "than", "that", "this", "these", "those", "there", "here", "when", "where",
    "which", "who", "whom", "what", "how", "why", "is", "are", "was", "were", "be", "been",
    "being", "am", "do", "does", "did", "doing", "have", "has", "had", "having", "will", "would",
    "can", "could", "should", "shall", "may", "might", "must", "i", "you", "he", "she", "it",
    "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its", "our", "their",
    "mine", "yours", "hers", "ours", "theirs", "myself", "yourself", "itself", "not", "no", "yes",
    "just", "very", "really", "some", "any", "all", "more", "most", "much", "many", "one", "two",
    "also", "now", "get", "got", "go", "going", "like", "want", "need", "make", "made", "know",
    "think", "see", "say", "said", "thing", "things", "let", "s", "t", "re", "ve", "ll", "d", "m",
    "don", "doesn", "didn", "isn", "aren", "wasn", "won",
};

// Several words stand here both with and without diacritics, such as "cia" and "čia", because the
// lookup compares bytes and folds nothing.
const std::array<std::string_view, 82> STOP_WORDS_LT = {
    "ir", "bet", "arba", "kad", "nes", "jei", "tai", "tas", "ta", "tie", "tos", "sis", "si",
    "yra", "buvo", "bus", "buti", "as", "tu", "jis", "ji", "mes", "jus", "jie", "jos", "man",
    "tau", "jam", "jai", "mums", "jums", "mano", "tavo", "savo", "jo", "musu", "jusu", "ne",
    "taip", "gal", "labai", "tik", "jau", "dar", "kaip", "kur", "kada", "kodel", "koks", "kokia",
    "su", "be", "is", "i", "ant", "po", "prie", "apie", "uz", "nuo", "iki", "per", "pas", "o",
    "na", "tada", "visi", "visa", "kiek", "toks", "tokia", "cia", "ačiū", "šis", "ši", "būti",
    "aš", "jūs", "mūsų", "jūsų", "kodėl", "čia",
};
// clang-format on

bool is_stop_word(std::string_view word) {
  // An exact match, so the caller must pass the word in lower case, as build_profile does.
  return std::find(STOP_WORDS_EN.begin(), STOP_WORDS_EN.end(), word) != STOP_WORDS_EN.end() ||
         std::find(STOP_WORDS_LT.begin(), STOP_WORDS_LT.end(), word) != STOP_WORDS_LT.end();
}

VocabProfile build_profile(const std::vector<history::Entry>& entries, std::size_t window_words) {
  VocabProfile profile;
  // A size of zero would keep the window loop below running forever, since it would never consume
  // a word.
  const std::size_t size = window_words == 0 ? 1 : window_words;
  profile.window_words = size;

  std::vector<const history::Entry*> kept;
  for (const auto& e : entries) {
    if (e.is_success() && e.word_count > 0) kept.push_back(&e);
  }
  // Entries with the same time stamp keep their input order, which makes the windows repeatable.
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
    return a->timestamp_unix_ms < b->timestamp_unix_ms;
  });

  // Rehashing an unordered_map does not move its elements, so pointers to its keys stay valid
  // while words are added. Nothing may be erased from it while they are in use.
  std::unordered_map<std::string, std::uint32_t> counts;
  std::vector<Word> all;          // every counted word, in order
  std::vector<Word> buffer;       // the open window
  std::unordered_set<Word> seen;  // words of earlier windows
  for (const history::Entry* e : kept) {
    for (std::string& token : speech::cleanup::tokenize(text::to_lower(e->text))) {
      if (!has_letter(token)) continue;
      // A new word starts at 0 and a known one keeps its count, so the increment below serves
      // both. Either way `it->first` is the one stored key.
      const auto [it, inserted] = counts.try_emplace(std::move(token), 0);
      ++it->second;
      all.push_back(&it->first);
      buffer.push_back(&it->first);
    }
    // Windows run across entries. With a size of 5, three words left over and nine from this entry
    // make 12: two windows close, both dated by this entry, and two words stay open.
    std::size_t taken = 0;
    while (buffer.size() - taken >= size) {
      // Collecting the pointers in a set leaves each different word once, which is what `distinct`
      // counts.
      const std::unordered_set<Word> words(
          buffer.begin() + static_cast<std::ptrdiff_t>(taken),
          buffer.begin() + static_cast<std::ptrdiff_t>(taken + size));
      taken += size;
      VocabWindow w;
      w.index = profile.windows.size() + 1;
      w.end_unix = static_cast<std::int64_t>(e->timestamp_unix_ms / 1000);
      w.end_date = history::local_ymd(e->timestamp_unix_ms);
      w.distinct = words.size();
      for (Word word : words) {
        // The insertion succeeds just for words that no earlier window held. With a size of 3, "a
        // b a" has 2 distinct and 2 fresh; a following "b c c" has 2 distinct and 1 fresh.
        if (seen.insert(word).second) ++w.fresh;
      }
      profile.windows.push_back(std::move(w));
    }
    // The remainder opens the next window. Words still here after the last entry form no window,
    // though they count in the totals.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken));
  }

  const auto ranked = rank(counts);
  profile.total_words = all.size();
  profile.distinct_words = counts.size();
  profile.coverage_50 = coverage_rank(ranked, all.size(), 0.5);
  profile.coverage_80 = coverage_rank(ranked, all.size(), 0.8);
  profile.coverage_90 = coverage_rank(ranked, all.size(), 0.9);
  // No early exit once the lists are full: `used_once` needs the whole ranking, and its words
  // stand at the end.
  for (const auto& r : ranked) {
    if (profile.top_overall.size() < kTopWords) profile.top_overall.push_back({*r.word, r.count});
    if (profile.top_content.size() < kTopWords && !is_stop_word(*r.word))
      profile.top_content.push_back({*r.word, r.count});
    // The size before the insertion plus one is the rank, so ranks start at 1.
    if (profile.curve.size() < kCurvePoints)
      profile.curve.push_back({profile.curve.size() + 1, r.count});
    if (r.count == 1) ++profile.used_once;
  }
  std::unordered_set<Word> taken;
  // Walks back from the newest word, so the latest finds fill the list first. The count tested is
  // the final one: a word that also occurs in an older transcript is not rare.
  for (auto it = all.rbegin(); it != all.rend() && profile.rare_content.size() < kRareWords; ++it) {
    const Word word = *it;
    if (counts.at(*word) != 1 || is_stop_word(*word) || char_count(*word) < kRareMinChars) continue;
    if (taken.insert(word).second) profile.rare_content.push_back(*word);
  }
  return profile;
}

jsonio::Ordered to_json(const VocabProfile& p) {
  using jsonio::Ordered;
  auto words = [](const std::vector<VocabWord>& list) {
    Ordered a = Ordered::array();
    for (const auto& w : list) {
      Ordered o = Ordered::object();
      o["word"] = w.word;
      o["count"] = w.count;
      a.push_back(std::move(o));
    }
    return a;
  };
  Ordered windows = Ordered::array();
  for (const auto& w : p.windows) {
    Ordered o = Ordered::object();
    o["index"] = w.index;
    o["end_unix"] = w.end_unix;
    o["end_date"] = w.end_date;
    o["distinct"] = w.distinct;
    o["fresh"] = w.fresh;
    windows.push_back(std::move(o));
  }
  Ordered curve = Ordered::array();
  for (const auto& c : p.curve) {
    Ordered o = Ordered::object();
    o["rank"] = c.rank;
    o["count"] = c.count;
    curve.push_back(std::move(o));
  }
  Ordered o = Ordered::object();
  o["total_words"] = p.total_words;
  o["distinct_words"] = p.distinct_words;
  o["used_once"] = p.used_once;
  o["coverage_50"] = p.coverage_50;
  o["coverage_80"] = p.coverage_80;
  o["coverage_90"] = p.coverage_90;
  o["windows"] = std::move(windows);
  o["window_words"] = p.window_words;
  o["top_content"] = words(p.top_content);
  o["top_overall"] = words(p.top_overall);
  // Bare strings rather than word and count pairs, as each of these words has a count of 1.
  o["rare_content"] = p.rare_content;
  o["curve"] = std::move(curve);
  return o;
}

}  // namespace insights::vocabulary
