/*
 * Merges one day's transcripts into the wiki through two model calls. ingest_day loads the pages
 * and sends their catalog with the day's text; the plan that comes back names pages to read and
 * pages to create. The second call receives the chosen pages and returns rewritten ones, which
 * page_from_reply brings into stored form before they are saved. Both replies pass through strict
 * readers, where one bad element refuses the whole reply. A day is marked processed when it is
 * skipped or after its pages and log entry are written, so a failed model call leaves it unmarked.
 */
#include "wiki/ingest.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "core/fileio.h"
#include "core/json_object.h"
#include "core/text.h"
#include "wiki/state.h"

namespace wiki {
namespace {

namespace strict = jsonio::strict;

// parse_plan and read_planned look up the reply keys named here, so prompt and readers must change
// together. Within a planned page `slug` is required; the other keys fall back to empty or false
// when absent.
constexpr std::string_view kPlanPrompt =
    "You are the maintainer of a personal knowledge wiki built from one person's voice "
    "transcripts (dictations and meetings). You will receive the wiki's current page catalog and "
    "one day's raw transcript material.\n"
    "\n"
    "Decide how to integrate this day into the wiki. Think like a wiki gardener: most days should "
    "UPDATE a few existing pages and only create pages for genuinely recurring or significant "
    "topics \u2014 projects they work on, concepts they think about, people they mention "
    "repeatedly, habits, goals, ideas.\n"
    "\n"
    "Respond with ONLY a JSON object:\n"
    "{\n"
    "  \"read_slugs\": [\"existing page slugs worth reading before writing, max 8\"],\n"
    "  \"new_pages\": [ { \"slug\": \"kebab-case-slug\", \"title\": \"Page Title\", \"type\": "
    "\"concept|project|person|habit|idea\" } ],\n"
    "  \"skip\": false\n"
    "}\n"
    "Set \"skip\": true (with empty arrays) only if the day contains nothing worth keeping (pure "
    "test phrases, gibberish).";

// parse_write and read_written read the keys named here. Word counts and link targets are left to
// the model, while the number of tags and the length of the summary are also bounded in code, by
// normalise_tags and page_from_reply.
constexpr std::string_view kWritePrompt =
    "You are the maintainer of a personal knowledge wiki built from one person's voice "
    "transcripts. You will receive: the wiki catalog, the full content of the pages you chose to "
    "update, and one day's transcript material.\n"
    "\n"
    "Rewrite/write the pages so the wiki absorbs what this day revealed. Rules:\n"
    "- Each page is timeless and cumulative \u2014 merge new information INTO what the page "
    "already says; never write \"today\" diaries. Note evolution when views change (\"Earlier "
    "leaned X, now Y\").\n"
    "- Cross-link generously with [[slug]] links (only slugs that exist in the catalog or that you "
    "are writing now). The links are what turn pages into a map: weave every related page's "
    "[[slug]] into each body naturally \u2014 a page about a project should link its people, "
    "tools, and related ideas. Aim for 2-4 links per page once the wiki has enough pages.\n"
    "- 80-350 words per page body. Markdown allowed: ## headings, bullet lists, **bold**.\n"
    "- Write in the language the person speaks in the transcripts (if mostly Lithuanian, write "
    "Lithuanian).\n"
    "- tags: 2-5 lowercase topic words each.\n"
    "- summary: one line, under 15 words, same language.\n"
    "- Do not invent facts not present in the material or the existing pages.\n"
    "\n"
    "Respond with ONLY a JSON object:\n"
    "{\n"
    "  \"pages\": [ { \"slug\": \"...\", \"title\": \"...\", \"type\": "
    "\"concept|project|person|habit|idea\", \"tags\": [\"...\"], \"summary\": \"...\", \"body\": "
    "\"markdown with [[links]]\" } ],\n"
    "  \"log_entry\": \"one sentence: what this day added to the wiki, same language\"\n"
    "}";

// The first three texts fill sections of the model's messages that would otherwise be blank. The
// two in the form "skipped (...)" are returned by ingest_day as successful results, and the last
// one goes into the wiki's log.
constexpr std::string_view kEmptyCatalog = "(the wiki is empty \u2014 this is the first ingest)";
constexpr std::string_view kNoPagesSelected = "(no existing pages selected)";
constexpr std::string_view kNothingPlanned = "(none)";
constexpr std::string_view kTooLittle = "skipped (too little material)";
constexpr std::string_view kNothingWorthKeeping = "skipped (nothing worth keeping)";
constexpr std::string_view kSkipLogEntry = "skipped \u2014 nothing worth keeping";

template <class T>
using Read = strict::Read<T>;

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string dashes_to_blanks(std::string s) {
  std::replace(s.begin(), s.end(), '-', ' ');
  return s;
}

std::string updated_pages(std::size_t count) {
  return "updated " + std::to_string(count) + " pages";
}

// Gives file errors the same type as failed model calls, so ingest_day has one error type for
// both.
tl::unexpected<Error> io_error(const fileio::Error& e) {
  return tl::make_unexpected(Error{fileio::user_text(e), {}});
}

// The elements of an optional list of objects under `key`, each read by `read`.
template <class T, class F>
Read<std::vector<T>> read_objects(const strict::Object& parent, std::string_view key,
                                  std::string_view what, F&& read) {
  auto list = parent.find(key);
  if (!list) return tl::make_unexpected(list.error());
  std::vector<T> out;
  // A null pointer means there is no list under the key, which is allowed: a plan that skips the
  // day may leave out new_pages.
  if (*list == nullptr) return out;
  if (!(*list)->is_array()) return tl::make_unexpected(jsonio::invalid_type(**list, "a sequence"));
  // The first element that fails ends the reading with its error, so the caller gets the complete
  // list or none of it.
  for (const auto& item : **list) {
    auto object = strict::Object::of(parent.document(), item, parent.element_path(key), what);
    if (!object) return tl::make_unexpected(object.error());
    auto value = read(*object);
    if (!value) return tl::make_unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

// A plan entry needs just its slug, and planned_list works from the slug alone.
Read<PlannedPage> read_planned(const strict::Object& o) {
  auto slug = o.text("slug");
  if (!slug) return tl::make_unexpected(slug.error());
  auto title = o.text_or_empty("title");
  if (!title) return tl::make_unexpected(title.error());
  auto type = o.text_or_empty("type");
  if (!type) return tl::make_unexpected(type.error());
  return PlannedPage{std::move(*slug), std::move(*title), std::move(*type)};
}

Read<WrittenPage> read_written(const strict::Object& o) {
  WrittenPage p;
  // Each tuple holds a key, the field it fills and whether the key is required. The order is also
  // the order of checking: if title and body are both missing, the title's error is reported. A
  // required text may still be empty; page_from_reply replaces an empty title, and ingest_day
  // passes over blank bodies.
  for (auto [key, out, required] :
       {std::tuple{"slug", &p.slug, true}, std::tuple{"title", &p.title, true},
        std::tuple{"type", &p.type, false}, std::tuple{"summary", &p.summary, false},
        std::tuple{"body", &p.body, true}}) {
    auto v = required ? o.text(key) : o.text_or_empty(key);
    if (!v) return tl::make_unexpected(v.error());
    *out = std::move(*v);
  }
  auto tags = o.texts_or_empty("tags");
  if (!tags) return tl::make_unexpected(tags.error());
  p.tags = std::move(*tags);
  return p;
}

// Runs `parse` on the reply narrowed to its outermost object.
template <class F>
auto read_reply(std::string_view reply, std::string_view what, F&& parse)
    -> decltype(parse(std::declval<const strict::Object&>())) {
  // The cut comes before parsing because the strict reader refuses text after the object. `doc`
  // ends with this function, so what `parse` returns must not point into it.
  auto doc = strict::parse(json_slice(reply));
  if (!doc) return tl::make_unexpected(doc.error());
  auto top = strict::Object::of(*doc, doc->value, "", what);
  if (!top) return tl::make_unexpected(top.error());
  return parse(*top);
}

// Both the keys and the pointers refer into `pages`, so the vector must outlive the index and stay
// unchanged while it is in use. If a slug occurs twice, the last page wins.
std::unordered_map<std::string_view, const Page*> by_slug(const std::vector<Page>& pages) {
  std::unordered_map<std::string_view, const Page*> index;
  for (const auto& page : pages) index[page.slug] = &page;
  return index;
}

// Null means the wiki has no such page: pages_block then leaves the slug out, and page_from_reply
// treats the entry as a new page.
const Page* lookup(const std::unordered_map<std::string_view, const Page*>& index,
                   const std::string& slug) {
  const auto it = index.find(slug);
  return it == index.end() ? nullptr : it->second;
}

// Marks the day and appends its log entry, in the order the outcome needs.
tl::expected<void, Error> mark(const std::filesystem::path& dir, std::string_view date) {
  if (auto r = mark_processed(dir, date); !r) return io_error(r.error());
  return {};
}
tl::expected<void, Error> log(const std::filesystem::path& dir, std::string_view date,
                              std::string_view entry) {
  if (auto r = append_log(dir, date, entry); !r) return io_error(r.error());
  return {};
}

}  // namespace

std::string_view plan_prompt() {
  return kPlanPrompt;
}
std::string_view write_prompt() {
  return kWritePrompt;
}

// An empty object is a valid plan: nothing to read, nothing new and `skip` false, so ingest_day
// goes on to the write call.
tl::expected<PlanResponse, std::string> parse_plan(std::string_view reply) {
  return read_reply(
      reply, "struct PlanResponse", [](const strict::Object& o) -> Read<PlanResponse> {
        PlanResponse plan;
        auto read_slugs = o.texts_or_empty("read_slugs");
        if (!read_slugs) return tl::make_unexpected(read_slugs.error());
        plan.read_slugs = std::move(*read_slugs);
        auto skip = o.boolean_or_false("skip");
        if (!skip) return tl::make_unexpected(skip.error());
        plan.skip = *skip;
        auto planned =
            read_objects<PlannedPage>(o, "new_pages", "struct PlannedPage", read_planned);
        if (!planned) return tl::make_unexpected(planned.error());
        plan.new_pages = std::move(*planned);
        return plan;
      });
}

// A missing `pages` list is not refused here but comes out empty; ingest_day turns that into an
// error of its own.
tl::expected<WriteResponse, std::string> parse_write(std::string_view reply) {
  return read_reply(
      reply, "struct WriteResponse", [](const strict::Object& o) -> Read<WriteResponse> {
        WriteResponse write;
        auto pages = read_objects<WrittenPage>(o, "pages", "struct WrittenPage", read_written);
        if (!pages) return tl::make_unexpected(pages.error());
        write.pages = std::move(*pages);
        auto entry = o.text_or_empty("log_entry");
        if (!entry) return tl::make_unexpected(entry.error());
        write.log_entry = std::move(*entry);
        return write;
      });
}

std::string catalog_text(const std::vector<Page>& pages) {
  if (pages.empty()) return std::string(kEmptyCatalog);
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Page& p = pages[i];
    if (i > 0) out += "\n";
    // A finished line reads `- [[voice-notes]] (project) tags: audio,mobile`, then a dash and the
    // summary. This is what the model sees of pages it has not asked to read.
    out += "- [[" + p.slug + "]] (" + p.kind + ") tags: " + joined(p.tags, ",") + " \u2014 " +
           p.summary;
  }
  return out;
}

std::string pages_block(const std::vector<Page>& pages,
                        const std::vector<std::string>& read_slugs) {
  const auto index = by_slug(pages);
  std::string out;
  // The limit applies to the slugs as requested, before the lookup, so unknown and repeated ones
  // use up places too.
  const std::size_t n = std::min(read_slugs.size(), kMaxReadSlugs);
  for (std::size_t i = 0; i < n; ++i) {
    // The index is keyed by stored slugs, so the model's spelling is normalised before the search.
    const Page* page = lookup(index, slugify(read_slugs[i]));
    if (page == nullptr) continue;
    out += "=== PAGE [[" + page->slug + "]] (title: " + page->title + ", type: " + page->kind +
           ", tags: " + joined(page->tags, ",") + ") ===\n" +
           truncate_chars(page->body, kPageBodyBytes) + "\n\n";
  }
  return out.empty() ? std::string(kNoPagesSelected) : out;
}

std::string planned_list(const std::vector<PlannedPage>& planned) {
  if (planned.empty()) return std::string(kNothingPlanned);
  std::vector<std::string> links;
  // page_from_reply applies the same slugify to the written pages, so a planned slug repeated in
  // the reply ends up as the name shown here.
  for (const auto& p : planned) links.push_back("[[" + slugify(p.slug) + "]]");
  return joined(links, ", ");
}

std::string plan_message(std::string_view catalog, std::string_view date,
                         std::string_view material) {
  std::string out = "WIKI CATALOG:\n";
  out.append(catalog).append("\n\nDAY ").append(date).append(" MATERIAL:\n").append(material);
  return out;
}

std::string write_message(std::string_view catalog, std::string_view block,
                          std::string_view planned, std::string_view date,
                          std::string_view material) {
  std::string out = "WIKI CATALOG:\n";
  // One line break is enough before the new pages' heading, since each page block already ends
  // with two. The day's material comes last, as in plan_message.
  out.append(catalog)
      .append("\n\nPAGES TO UPDATE (current content):\n")
      .append(block)
      .append("\nNEW PAGES PLANNED: ")
      .append(planned)
      .append("\n\nDAY ")
      .append(date)
      .append(" MATERIAL:\n")
      .append(material);
  return out;
}

std::vector<std::string> normalise_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    std::string t = text::trim(tag);
    const std::size_t kept = t.find_first_not_of('#');
    // For a tag made only of # signs the search gives npos, and erasing the full length leaves it
    // empty. Thus `#voice`, `##` and `work` become voice and work.
    t.erase(0, kept == std::string::npos ? t.size() : kept);
    t = text::to_lower(t);
    if (t.empty()) continue;
    out.push_back(std::move(t));
    // Counted after the push, so emptied tags take no place. Repeated tags are kept and do count.
    if (out.size() == kMaxTags) break;
  }
  return out;
}

// `existing` is null for a new page. Only the list of sources is carried over from a stored page;
// title, kind, tags, summary and body come from the reply, so older content survives only where
// the model has merged it into the new body.
Page page_from_reply(const WrittenPage& entry, std::string_view date, const Page* existing) {
  Page page;
  page.slug = slugify(entry.slug);
  if (existing != nullptr) page.sources = existing->sources;
  // The date is added once, so taking the same day again leaves the list as it was.
  if (std::find(page.sources.begin(), page.sources.end(), date) == page.sources.end()) {
    page.sources.emplace_back(date);
  }
  page.title = text::trim(entry.title);
  // An empty title is made from the slug: voice-notes gives "voice notes".
  if (page.title.empty()) page.title = dashes_to_blanks(page.slug);
  page.kind = text::trim(entry.type);
  // "concept" is one of the types both prompts offer.
  if (page.kind.empty()) page.kind = "concept";
  page.tags = normalise_tags(entry.tags);
  page.summary = truncate_chars(text::trim(entry.summary), kSummaryBytes);
  page.updated = std::string(date);
  page.body = text::trim(entry.body);
  return page;
}

tl::expected<std::string, Error> ingest_day(const std::filesystem::path& wiki_dir,
                                            std::string_view token, std::string_view date,
                                            std::string_view material) {
  // Words are counted on the whole material, before the cut.
  if (count_words(material) < kMinDayWords) {
    // The day is marked without a model call or a log entry, so a day with too few words costs no
    // request.
    if (auto r = mark(wiki_dir, date); !r) return tl::make_unexpected(r.error());
    return std::string(kTooLittle);
  }
  // One cut serves both calls, so the plan and the writing rest on the same text.
  const std::string cut = truncate_chars(material, kMaterialBytes);
  // Read once, before the first call: the catalog, the page block and the later slug index all
  // come from this one snapshot.
  const std::vector<Page> pages = load_pages(wiki_dir);
  const std::string catalog = catalog_text(pages);

  auto plan_reply = chat_json(token, kPlanPrompt, plan_message(catalog, date, cut), kPlanMaxTokens);
  if (!plan_reply) return tl::make_unexpected(plan_reply.error());
  auto plan = parse_plan(*plan_reply);
  // The prefix tells a faulty plan from a faulty write reply, since both carry the same kind of
  // reader message.
  if (!plan) return tl::make_unexpected(Error{"wiki plan parse: " + plan.error(), {}});

  if (plan->skip) {
    // Here the mark comes before the log entry. If the entry cannot be written, the caller gets an
    // error, but the day stays marked and the model is not asked about it again.
    if (auto r = mark(wiki_dir, date); !r) return tl::make_unexpected(r.error());
    if (auto r = log(wiki_dir, date, kSkipLogEntry); !r) return tl::make_unexpected(r.error());
    return std::string(kNothingWorthKeeping);
  }

  // Bodies are sent only for the pages the plan asked to read; the others are represented by their
  // catalog lines.
  const std::string message = write_message(catalog, pages_block(pages, plan->read_slugs),
                                            planned_list(plan->new_pages), date, cut);
  auto write_reply = chat_json(token, kWritePrompt, message, kWriteMaxTokens);
  if (!write_reply) return tl::make_unexpected(write_reply.error());
  auto written = parse_write(*write_reply);
  if (!written) return tl::make_unexpected(Error{"wiki write parse: " + written.error(), {}});
  // The plan chose not to skip the day, so an empty list counts as a failure and the day stays
  // unmarked.
  if (written->pages.empty()) return tl::make_unexpected(Error{"wiki write returned no pages", {}});

  const auto index = by_slug(pages);
  std::size_t saved = 0;
  // The limit counts the entries of the reply, blank ones included, so fewer than `n` pages may be
  // saved.
  const std::size_t n = std::min(written->pages.size(), kMaxWrittenPages);
  for (std::size_t i = 0; i < n; ++i) {
    const WrittenPage& entry = written->pages[i];
    // Without this check a blank body would replace the text of a stored page.
    if (text::is_blank(entry.body)) continue;
    // The index still describes the pages as loaded. If the reply names a slug twice, both entries
    // take their sources from the stored page and not from the one just saved.
    const Page page = page_from_reply(entry, date, lookup(index, slugify(entry.slug)));
    // A failed save ends the run with the earlier pages already written and the day unmarked. When
    // the day is taken again, their sources do not gain a second copy of the date.
    if (auto r = save_page(wiki_dir, page); !r) return io_error(r.error());
    ++saved;
  }

  std::string entry = text::trim(written->log_entry);
  // The model's own sentence is preferred for the log; the count, such as "updated 3 pages", is
  // the fallback. The caller receives the count in either case.
  if (entry.empty()) entry = updated_pages(saved);
  // The reverse of the skip path: the mark comes last, so a failed log entry leaves the day
  // unmarked. Marking earlier would count the day as done before its work was complete.
  if (auto r = log(wiki_dir, date, entry); !r) return tl::make_unexpected(r.error());
  if (auto r = mark(wiki_dir, date); !r) return tl::make_unexpected(r.error());
  return updated_pages(saved);
}

}  // namespace wiki
