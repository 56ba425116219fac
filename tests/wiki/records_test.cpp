// The texts of the language-model exchange: the request body, reply decoding, the slice, the two
// prompts, the catalog, the pages block, the planned list, and the handling of plan and write
// replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wiki/chat.h"
#include "wiki/ingest.h"

namespace {

using Strings = std::vector<std::string>;

TEST(WikiChat, RequestBody_CompactKeysInByteOrder) {
  EXPECT_EQ(wiki::chat_request_body("sys \"q\"", "user\n\xC4\x85", 900),
            "{\"max_tokens\":900,\"messages\":[{\"content\":\"sys \\\"q\\\"\",\"role\":\"system\"},"
            "{\"content\":\"user\\n\xC4\x85\",\"role\":\"user\"}],"
            "\"model\":\"llama-3.3-70b-versatile\",\"response_format\":{\"type\":\"json_object\"},"
            "\"temperature\":0.3}");
}

TEST(WikiChat, DecodeReply_Table) {
  // `out` holds the content when `ok` is set and the error text otherwise. Unknown keys are
  // skipped even when they repeat, but a repeated known key is refused. The first choice supplies
  // the content, yet later choices are still checked: a fault in the second one rejects the whole
  // reply.
  const struct {
    std::string body;
    bool ok;
    std::string out;
  } cases[] = {
      {R"({"choices":[{"message":{"content":"hi"}}]})", true, "hi"},
      {R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":""},"finish_reason":"stop"}],"usage":{"a":1}})",
       true, ""},
      {R"({"choices":[]})", true, ""},
      {R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", true,
       "first"},
      {R"({"id":1,"id":2,"choices":[{"message":{"content":"dup of a skipped key"}}]})", true,
       "dup of a skipped key"},
      {R"({"choices":[{"message":{"content":null}}]})", false,
       "invalid type: null, expected a string"},
      {R"({"choices":[{"delta":{}}]})", false, "missing field `message`"},
      {R"({"choices":[{"message":{}}]})", false, "missing field `content`"},
      {R"({})", false, "missing field `choices`"},
      {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", false,
       "duplicate field `content`"},
      {R"({"choices":[],"choices":[]})", false, "duplicate field `choices`"},
      {R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"},"message":{}}]})",
       false, "duplicate field `message`"},
      {R"({"choices":{}})", false, "invalid type: map, expected a sequence"},
      {R"([])", false, "invalid type: sequence, expected struct Resp"},
  };
  for (const auto& c : cases) {
    const auto r = wiki::decode_chat_reply(c.body);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    // Reads the value or the error, whichever the result holds; the assertion above makes `ok` a
    // valid guide to that.
    EXPECT_EQ(c.ok ? *r : r.error(), c.out) << c.body;
  }
  // Text after the object is refused as well. These two check for failure alone, leaving the
  // wording of a syntax error open.
  EXPECT_FALSE(wiki::decode_chat_reply(R"({"choices":[]} x)"));
  EXPECT_FALSE(wiki::decode_chat_reply("not json"));
}

TEST(WikiChat, JsonSlice_Table) {
  // The slice runs from the first "{" to the last "}" and is not checked for balance, so two
  // objects come back together with the text between them. Without such a pair in the right order,
  // the whole input is returned trimmed, and it is left to the parser to refuse it.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Sure! Here: {\"a\": 1} Hope that helps.", "{\"a\": 1}"},
      {"  {\"a\": {\"b\": 2}}\n", "{\"a\": {\"b\": 2}}"},
      {"```json\n{\"skip\": true}\n```", "{\"skip\": true}"},
      {" no braces ", "no braces"},
      {"only { open", "only { open"},
      {"only } close", "only } close"},
      {"} before {", "} before {"},
      {"{\"a\":1} {\"b\":2}", "{\"a\":1} {\"b\":2}"},
      {"", ""},
      {" \n\t\xE2\x80\x83", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wiki::json_slice(c.in), c.out) << c.in;
}

TEST(WikiPrompts, ByteCountsAndLines) {
  // The sizes are bytes, not characters. An edit to either prompt that changes its length has to
  // change these numbers too.
  EXPECT_EQ(wiki::plan_prompt().size(), 871u);
  EXPECT_EQ(wiki::write_prompt().size(), 1466u);
  // Counts line feeds and adds one for the last line, which is right for a text that does not end
  // in a line feed, as the two checks below require.
  const auto lines = [](std::string_view s) { return std::count(s.begin(), s.end(), '\n') + 1; };
  EXPECT_EQ(lines(wiki::plan_prompt()), 11);
  EXPECT_EQ(lines(wiki::write_prompt()), 16);
  EXPECT_FALSE(wiki::plan_prompt().ends_with('\n'));
  EXPECT_TRUE(wiki::write_prompt().ends_with("\n}"));
}

wiki::Page page(std::string slug, std::string kind, Strings tags, std::string summary,
                std::string body = "Body.") {
  wiki::Page p;
  p.slug = std::move(slug);
  // Reads p.slug, not the parameter, whose text was moved away on the line before.
  p.title = "Title of " + p.slug;
  p.kind = std::move(kind);
  p.tags = std::move(tags);
  p.summary = std::move(summary);
  p.body = std::move(body);
  return p;
}

TEST(WikiPrompts, CatalogPagesBlockAndPlannedList) {
  EXPECT_EQ(wiki::catalog_text({}), "(the wiki is empty \u2014 this is the first ingest)");
  const std::vector<wiki::Page> pages = {
      page("garden-plan", "project", {"garden", "home"}, "Raised beds."),
      page("sleep", "habit", {}, "", std::string(7000, 'z')),
  };
  // Lines are joined by line feeds with none after the last. A page without tags or summary keeps
  // the fixed parts of its line, which is why two blanks stand after "tags:".
  EXPECT_EQ(wiki::catalog_text(pages),
            "- [[garden-plan]] (project) tags: garden,home \u2014 Raised beds.\n"
            "- [[sleep]] (habit) tags:  \u2014 ");

  EXPECT_EQ(wiki::pages_block(pages, {}), "(no existing pages selected)");
  // Names are turned into slugs before the lookup, so both spellings find the page. Repeats are
  // not merged: the page appears twice. The unknown name adds nothing.
  EXPECT_EQ(wiki::pages_block(pages, {"Garden Plan", "nothing", "garden-plan"}),
            "=== PAGE [[garden-plan]] (title: Title of garden-plan, type: project, tags: "
            "garden,home) ===\nBody.\n\n"
            "=== PAGE [[garden-plan]] (title: Title of garden-plan, type: project, tags: "
            "garden,home) ===\nBody.\n\n");
  // The body of 7,000 characters is cut to 6,000 and gets the marker; the blank line that ends a
  // block comes after it.
  EXPECT_EQ(wiki::pages_block(pages, {"sleep"}),
            "=== PAGE [[sleep]] (title: Title of sleep, type: habit, tags: ) ===\n" +
                std::string(6000, 'z') + "\n[...truncated...]\n\n");
  // Only the first eight entries count, found or not.
  Strings ten(8, "missing");
  ten.push_back("sleep");
  ten.push_back("garden-plan");
  EXPECT_EQ(wiki::pages_block(pages, ten), "(no existing pages selected)");

  EXPECT_EQ(wiki::planned_list({}), "(none)");
  // The names are listed as slugs, so the list shows the model the form that links and file names
  // use. A name without usable characters appears as "page".
  EXPECT_EQ(wiki::planned_list({{"New Idea", "t", "idea"}, {"!!!", "", ""}}),
            "[[new-idea]], [[page]]");

  EXPECT_EQ(wiki::plan_message("CAT", "2025-03-01", "words"),
            "WIKI CATALOG:\nCAT\n\nDAY 2025-03-01 MATERIAL:\nwords");
  EXPECT_EQ(wiki::write_message("CAT", "BLOCK", "(none)", "2025-03-01", "words"),
            "WIKI CATALOG:\nCAT\n\nPAGES TO UPDATE (current content):\nBLOCK\n"
            "NEW PAGES PLANNED: (none)\n\nDAY 2025-03-01 MATERIAL:\nwords");
}

TEST(WikiReplies, Plan_Table) {
  // Prose, a code fence and an unknown key all have to be tolerated. The planned page has no type,
  // which is accepted.
  const auto plan = wiki::parse_plan(
      "Here you go:\n```json\n{\"read_slugs\": [\"a\"], \"skip\": false, \"new_pages\": "
      "[{\"slug\": \"b\", \"title\": \"B\"}], \"extra\": 1}\n```");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->read_slugs, Strings{"a"});
  EXPECT_FALSE(plan->skip);
  ASSERT_EQ(plan->new_pages.size(), 1u);
  EXPECT_EQ(plan->new_pages[0].slug, "b");

  const auto empty = wiki::parse_plan("{}");
  ASSERT_TRUE(empty);
  // Absent fields take their defaults: empty lists, and no skip.
  EXPECT_TRUE(empty->read_slugs.empty() && empty->new_pages.empty() && !empty->skip);

  // Null is not the same as absent: it is refused for the lists, the flag and the title. The slug
  // is the one field a planned page must have, and repeated keys are refused at both levels.
  const std::string refused[] = {
      R"({"read_slugs": null})",
      R"({"skip": null})",
      R"({"skip": "yes"})",
      R"({"new_pages": [{}]})",
      R"({"new_pages": [{"slug": "a", "title": null}]})",
      R"({"skip": true, "skip": false})",
      "no object",
      R"([1])",
      R"({"new_pages": [{"slug": "a", "slug": "b"}]})",
  };
  for (const auto& r : refused) EXPECT_FALSE(wiki::parse_plan(r)) << r;

  // Deep nesting is refused, not a crash.
  const std::string deep =
      "{\"read_slugs\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  // 200,000 nested brackets would exhaust the stack of a parser that recursed without a limit.
  // Both parse_plan and decode_chat_reply have to return an error instead.
  EXPECT_FALSE(wiki::parse_plan(deep));
  EXPECT_FALSE(wiki::decode_chat_reply(std::string(200000, '{')));
}

TEST(WikiReplies, Write_Table) {
  // Sets all the fields of a written page. The refused replies below show that title and body are
  // required, while the row with the missing title, like the empty object, gets by without tags,
  // summary, type or log entry being reported.
  const auto write = wiki::parse_write(
      R"({"pages": [{"slug": "a", "title": "A", "body": "x", "tags": ["t"], "summary": "s", "type": "idea"}], "log_entry": "L"})");
  ASSERT_TRUE(write) << write.error();
  ASSERT_EQ(write->pages.size(), 1u);
  EXPECT_EQ(write->pages[0].tags, Strings{"t"});
  EXPECT_EQ(write->log_entry, "L");
  EXPECT_TRUE(wiki::parse_write("{}")->pages.empty());

  const struct {
    std::string reply, message;
  } refused[] = {
      {R"({"pages": null})", "invalid type: null, expected a sequence"},
      {R"({"pages": [{"slug": "a", "body": "x"}]})", "missing field `title`"},
      {R"({"pages": [{"slug": "a", "title": "A"}]})", "missing field `body`"},
      {R"({"pages": [{"slug": "a", "title": "A", "body": "x", "tags": "t"}]})",
       "invalid type: string \"t\", expected a sequence"},
      {R"({"log_entry": 5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& r : refused) {
    const auto parsed = wiki::parse_write(r.reply);
    ASSERT_FALSE(parsed) << r.reply;
    // Compares the beginning alone, so a parser may add more after the message, such as a
    // position.
    EXPECT_EQ(parsed.error().substr(0, r.message.size()), r.message) << parsed.error();
  }
}

TEST(WikiReplies, WrittenEntryToPage) {
  EXPECT_EQ(wiki::normalise_tags({"#Garden", " Work ", "##", "Sleep"}),
            (Strings{"garden", "work", "sleep"}));
  // At most six tags are kept, and the empty one does not count towards them: "g" is the seventh
  // and falls away.
  EXPECT_EQ(wiki::normalise_tags({"A", "b", "", "c", "d", "e", "F", "g"}),
            (Strings{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(wiki::normalise_tags({"# \xC3\x84pfel", "\xC4\xB0"}),
            (Strings{" \xC3\xA4pfel", "i\xCC\x87"}));

  // The blank title and empty type both fall back: the title to the slug with blanks, the kind to
  // "concept". The null pointer stands for a page that does not exist yet, so its sources hold the
  // day alone.
  wiki::WrittenPage entry{"Garden plan", "  ", "", {}, "", "  Body  "};
  auto p = wiki::page_from_reply(entry, "2025-03-02", nullptr);
  EXPECT_EQ(p.slug, "garden-plan");
  EXPECT_EQ(p.title, "garden plan");
  EXPECT_EQ(p.kind, "concept");
  EXPECT_EQ(p.sources, Strings{"2025-03-02"});
  EXPECT_EQ(p.updated, "2025-03-02");
  EXPECT_EQ(p.body, "Body");

  wiki::Page existing = page("garden-plan", "idea", {"old"}, "old");
  existing.sources = {"2025-03-01", "2025-03-04"};
  entry.summary = std::string(250, 's');
  entry.type = " Project ";
  // From an existing page the sources are taken over; the tags are not, so an entry without tags
  // clears the old ones. The cut summary still holds the marker's line feed here, as that turns
  // into a blank when the file text is built.
  p = wiki::page_from_reply(entry, "2025-03-02", &existing);
  EXPECT_EQ(p.sources, (Strings{"2025-03-01", "2025-03-04", "2025-03-02"}));
  EXPECT_EQ(p.kind, "Project");
  EXPECT_EQ(p.summary, std::string(200, 's') + "\n[...truncated...]");
  EXPECT_TRUE(p.tags.empty());
  existing.sources = p.sources;
  // Ingesting the same day again must not list it twice, so the sources stay as they are.
  EXPECT_EQ(wiki::page_from_reply(entry, "2025-03-02", &existing).sources, existing.sources);
}

}  // namespace
