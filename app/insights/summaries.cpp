/*
 * Produces day and week summaries of transcripts by sending them to the backend, and keeps the
 * answers in one JSON cache file. Both kinds go through summarize, which differs between them only
 * by the Period and the cache key it is given. It looks in the cache first, then builds a capped
 * corpus, sends the request, extracts the answer and stores it with the transcript count. Lookups
 * treat a broken cache file as empty, whereas storing moves such a file aside before writing a new
 * one.
 */
#include "insights/summaries.h"

#include "core/file_locks.h"
#include "core/http.h"
#include "core/json_record.h"
#include "core/jsonio.h"
#include "core/keep_aside.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "insights/files.h"

namespace insights::summarize {
namespace {

constexpr std::string_view kTarget = "quorbin::summarize";
constexpr std::string_view kModel = "llama-3.1-8b-instant";
constexpr double kTemperature = 0.2;

// Sent unchanged as the system message, apart from the transcripts, which form the user message.
// The layout it asks for is not checked when the answer arrives; the text is only trimmed.
constexpr std::string_view kDayPrompt =
    "You are writing a short self-reflection summary of a person's voice transcripts from one "
    "day. They want to look back and see what they did, decided, or made progress on. Output "
    "exactly:\n"
    "\n"
    "1. ONE narrative paragraph (1-2 sentences max) capturing the day's overall theme and what "
    "they accomplished. Plain prose. Past tense.\n"
    "2. A blank line.\n"
    "3. 3-5 bullet points listing concrete actions, decisions, or ideas. Each bullet under 15 "
    "words. Start each with '- '.\n"
    "\n"
    "Do not add any header, preamble, or 'Here is the summary' text. Output starts directly with "
    "the paragraph.";

constexpr std::string_view kWeekPrompt =
    "You are writing a weekly self-reflection of a person's voice transcripts from the past 7 "
    "days. They want to see what they worked on, what they decided, what changed across the "
    "week. Output exactly:\n"
    "\n"
    "1. ONE narrative paragraph (2-3 sentences) capturing the week's overall theme and major "
    "arcs. Past tense.\n"
    "2. A blank line.\n"
    "3. 4-6 bullet points listing key projects, decisions, themes, or progress. Each bullet "
    "under 18 words. Start each with '- '.\n"
    "\n"
    "Do not add any header, preamble, or 'Here is the summary' text. Output starts directly with "
    "the paragraph.";

// A file that exists but cannot be read or does not parse; none for a missing file.
tl::expected<Cache, std::string> load(const std::filesystem::path& path) {
  // The result has two layers: the outer one fails when the file cannot be read, and the inner one
  // is empty when there is no file.
  auto text = insights::files::read_text(path);
  if (!text) return tl::make_unexpected(text.error());
  if (!*text) return Cache{};
  return parse_cache(**text);
}

// The start of the UTF-8 character that holds byte `at` (or `at` itself on a boundary).
std::size_t char_boundary_at_or_before(std::string_view s, std::size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  // Bytes of the form 10xxxxxx continue a character, which is what the mask tests. If a two-byte
  // character fills bytes 7 and 8, a position of 8 moves back to 7. A position equal to the size
  // is returned as it is, without reading a byte.
  return at;
}

std::uint64_t now_unix_seconds() {
  return static_cast<std::uint64_t>(timeutil::now_unix_ms() / 1000);
}

}  // namespace

const Period& day_period() {
  // The values are matched to the members of Period by position. The status text ends in a space
  // because summarize appends the status directly to it.
  static const Period p{kDayPrompt,
                        8000,
                        300,
                        std::chrono::seconds(20),
                        "no transcripts for that day",
                        "summarize API ",
                        "failed to write summary cache"};
  return p;
}

const Period& week_period() {
  // Each number is larger than the day's: 12000 against 8000, 400 against 300, and 30 seconds
  // against 20.
  static const Period p{kWeekPrompt,
                        12000,
                        400,
                        std::chrono::seconds(30),
                        "no transcripts for that week",
                        "weekly summarize API ",
                        "failed to write weekly summary cache"};
  return p;
}

// Day and week summaries share one map. The prefix keeps a week's key apart from the plain date
// that a day uses.
std::string week_key(std::string_view today) {
  return "week:" + std::string(today);
}

const jsonio::tree::Record<DaySummary>& record_of(std::type_identity<DaySummary>) {
  static const jsonio::tree::Record<DaySummary> r{
      "struct DaySummary",
      {jsonio::tree::required<&DaySummary::count>("count"),
       jsonio::tree::required<&DaySummary::text>("text"),
       jsonio::tree::required<&DaySummary::generated_at_unix>("generated_at_unix")}};
  return r;
}

// The file is an object with the single key "days", which holds the week summaries too.
const jsonio::tree::Record<Cache>& record_of(std::type_identity<Cache>) {
  static const jsonio::tree::Record<Cache> r{"struct Cache",
                                             {jsonio::tree::required<&Cache::days>("days")}};
  return r;
}

jsonio::Ordered to_json(const DaySummary& s) {
  return jsonio::tree::Codec<DaySummary>::write(s);
}

std::string to_file_text(const Cache& cache) {
  return jsonio::dump_pretty(jsonio::tree::Codec<Cache>::write(cache));
}

tl::expected<Cache, std::string> parse_cache(std::string_view text) {
  auto value = jsonio::parse_strict(text);
  if (!value) return tl::make_unexpected(value.error().display());
  return jsonio::tree::Codec<Cache>::from(*value);
}

// Meant for lookups: a file that cannot be read or parsed counts as empty and the reason is
// dropped. store_summary calls load instead, because it must know the difference before it
// overwrites anything.
Cache read_cache(const std::filesystem::path& path) {
  auto cache = load(path);
  return cache ? std::move(*cache) : Cache{};
}

// Replaces the file with exactly this cache; summaries that are only on disk are not merged in.
tl::expected<void, std::string> write_cache(const std::filesystem::path& path, const Cache& cache) {
  if (auto made = insights::files::make_parent(path); !made) return made;
  return insights::files::write(path, to_file_text(cache));
}

std::optional<DaySummary> cached_summary(const std::filesystem::path& path, std::string_view key,
                                         std::uint64_t count) {
  const Cache cache = read_cache(path);
  const auto it = cache.days.find(std::string(key));
  // The stored count serves as the freshness check. A summary made from 5 transcripts is no longer
  // returned once the caller counts 6, and the next store under that key replaces it.
  if (it == cache.days.end() || it->second.count != count) return std::nullopt;
  return it->second;
}

tl::expected<void, std::string> store_summary(const std::filesystem::path& path,
                                              const std::string& key, const DaySummary& summary) {
  if (auto made = insights::files::make_parent(path); !made) return made;
  // Held from the load to the write. Without it, two stores could read the same old cache, and the
  // later write would drop the summary added by the earlier one.
  const auto guard = file_locks::lock(path);
  auto loaded = load(path);
  Cache cache;
  if (loaded) {
    cache = std::move(*loaded);
  } else if (!fileio::keep_aside(path, loaded.error(), kTarget)) {
    return tl::make_unexpected("the unreadable cache could not be kept aside: " + loaded.error());
  }
  // Replaces an earlier summary under the same key, where a plain insert would keep the old one.
  cache.days.insert_or_assign(key, summary);
  return insights::files::write(path, to_file_text(cache));
}

std::string build_corpus(const std::vector<std::string>& texts, std::size_t cap) {
  std::string corpus;
  for (const auto& t : texts) {
    corpus += t;
    corpus += "\n\n";
    // The cap counts bytes, separators included. With a cap of 8000, texts of 5000 and 4000 bytes
    // bring the corpus to 5002 and then 9004; it is cut to 8000, or slightly less so as not to
    // split a character, and later texts are left out. The marker is added after the cut, so the
    // result can exceed the cap by the marker's length.
    if (corpus.size() >= cap) {
      corpus.resize(char_boundary_at_or_before(corpus, cap));
      corpus += kTruncatedMarker;
      break;
    }
  }
  return corpus;
}

std::string request_body(const Period& period, std::string_view corpus) {
  // A plain (sorted) object: the members are written in byte order of their keys.
  nlohmann::json body;
  body["max_tokens"] = period.max_tokens;
  // The JSON library reads a list of pairs that start with a string as an object, so this is an
  // array of two objects: the prompt as system message and the corpus as user message.
  body["messages"] = nlohmann::json::array({
      {{"content", std::string(period.prompt)}, {"role", "system"}},
      {{"content", std::string(corpus)}, {"role", "user"}},
  });
  body["model"] = kModel;
  body["temperature"] = kTemperature;
  return jsonio::dump_compact(body);
}

// Reads choices[0].message.content and checks the type at each level before going deeper. Only a
// body that does not parse is an error; JSON without that path, such as an empty choices array,
// gives an empty string.
tl::expected<std::string, std::string> answer_of(std::string_view body) {
  const auto parsed = jsonio::parse_value(body);
  if (!parsed)
    return tl::make_unexpected(std::string("error decoding response body: expected value"));
  const nlohmann::json& reply = *parsed;
  if (!reply.is_object()) return std::string();
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::string();
  const auto& first = (*choices)[0];
  if (!first.is_object()) return std::string();
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::string();
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::string();
  return text::trim(content->get_ref<const std::string&>());
}

// The checks run from cheap to costly: empty input is refused, then the cache is tried, and only
// then is a request sent. A cache hit therefore uses neither the token nor the network.
tl::expected<DaySummary, std::string> summarize(const Period& period,
                                                const std::filesystem::path& cache_path,
                                                const std::string& key, std::string_view token,
                                                std::string_view base_url,
                                                const std::vector<std::string>& texts) {
  if (texts.empty()) return tl::make_unexpected(std::string(period.empty_error));
  if (auto hit = cached_summary(cache_path, key, texts.size())) return *hit;

  http::Request request;
  request.method = "POST";
  request.url = std::string(base_url) + "/v1/summarize";
  request.timeout = period.timeout;
  request.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = request_body(period, build_corpus(texts, period.corpus_cap));

  const http::Result sent = http::send(request);
  // A failed send has no response to look at, so this test must come before sent.response is
  // dereferenced.
  if (!sent.ok()) return tl::make_unexpected(sent.error ? sent.error->message : "no response");
  const http::Response& response = *sent.response;
  if (response.status < 200 || response.status > 299) {
    return tl::make_unexpected(std::string(period.status_error) +
                               http::status_text(response.status) + ": " + response.body);
  }
  auto answer = answer_of(response.body);
  if (!answer) return tl::make_unexpected(answer.error());

  // Stores the same number that the lookup above compares, so a repeated call with as many texts
  // is answered from the cache.
  DaySummary summary{texts.size(), std::move(*answer), now_unix_seconds()};
  // A failed store loses only the cache entry: it is logged, the caller still gets the summary,
  // and a later call has to send the request again.
  if (auto stored = store_summary(cache_path, key, summary); !stored) {
    logging::warn(kTarget, period.cache_warning, {logging::debug("e", stored.error())});
  }
  return summary;
}

tl::expected<DaySummary, std::string> summarize_day(const std::filesystem::path& cache_path,
                                                    const std::string& date, std::string_view token,
                                                    std::string_view base_url,
                                                    const std::vector<std::string>& texts) {
  return summarize(day_period(), cache_path, date, token, base_url, texts);
}

// Takes today's plain date and forms the key itself, so callers must not add the prefix.
tl::expected<DaySummary, std::string> summarize_week(const std::filesystem::path& cache_path,
                                                     std::string_view today, std::string_view token,
                                                     std::string_view base_url,
                                                     const std::vector<std::string>& texts) {
  return summarize(week_period(), cache_path, week_key(today), token, base_url, texts);
}

}  // namespace insights::summarize
