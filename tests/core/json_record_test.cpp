// The field tables against real texts: one record read by both readers (the positioned tree and
// a parsed value) and written back, the codecs no stored record of the app reaches yet included.
#include "core/json_record.h"

#include <gtest/gtest.h>

namespace probe {

struct Inner {
  bool on = false;
  // Probe's defaulted comparison depends on this one, since std::map compares its values with
  // their own operator.
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Probe {
  std::uint32_t small = 0;
  std::int64_t signed_value = 0;
  std::map<std::string, Inner> by_name;
  std::optional<std::string> note;
  friend bool operator==(const Probe&, const Probe&) = default;
};

// The argument carries no data and only selects the overload. As probe::Inner is its template
// argument, namespace probe takes part in argument-dependent lookup, so an unqualified call from a
// template can find this function.
const jsonio::tree::Record<Inner>& record_of(std::type_identity<Inner>) {
  static const jsonio::tree::Record<Inner> r{"struct Inner",
                                             {jsonio::tree::required<&Inner::on>("on")}};
  return r;
}

const jsonio::tree::Record<Probe>& record_of(std::type_identity<Probe>) {
  // Built on the first call and kept, so the returned reference stays valid. Only "small" must be
  // present in a text; the row order here is also the order in which the keys are written.
  static const jsonio::tree::Record<Probe> r{
      "struct Probe",
      {jsonio::tree::required<&Probe::small>("small"),
       jsonio::tree::optional<&Probe::signed_value>("signed"),
       jsonio::tree::optional<&Probe::by_name>("by_name"),
       jsonio::tree::optional<&Probe::note>("note")}};
  return r;
}

}  // namespace probe

namespace {

using Codec = jsonio::tree::Codec<probe::Probe>;

std::string tree_read(std::string_view text) {
  auto r = jsonio::tree::read(text, Codec::read);
  return r ? "ok" : r.error();
}

// Failures arrive in two forms: a syntax error is an object whose display() adds the position, a
// decoding error is plain text without one.
std::string value_read(std::string_view text) {
  auto v = jsonio::parse_strict(text);
  if (!v) return v.error().display();
  auto r = Codec::from(*v);
  return r ? "ok" : r.error();
}

struct Case {
  const char* name;
  std::string text;
  std::string tree;   // the positioned reader's answer
  std::string value;  // the parsed value's reader's answer
};

// The two answers differ only by the position. A bad number is reported at its last digit: in
// {"small":4294967296} the digits fill columns 10 to 19, hence 19. A bad container is reported
// just before its bracket, so [] at the very start gives column 0.
TEST(JsonRecord, BothReaders_Table) {
  const Case cases[] = {
      {"every key", R"({"small":7,"signed":-3,"by_name":{"a":{"on":true}},"note":null})", "ok",
       "ok"},
      {"unknown keys skipped", R"({"x":[1],"small":1})", "ok", "ok"},
      {"u32 too large", R"({"small":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19",
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", R"({"small":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 11",
       "invalid value: integer `-1`, expected u32"},
      {"i64 too large", R"({"small":1,"signed":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"bool of a map entry", R"({"small":1,"by_name":{"a":{"on":1}}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 33",
       "invalid type: integer `1`, expected a boolean"},
      {"not a map", R"({"small":1,"by_name":[]})",
       "invalid type: sequence, expected a map at line 1 column 21",
       "invalid type: sequence, expected a map"},
      {"missing required", R"({"note":"n"})", "missing field `small` at line 1 column 12",
       "missing field `small`"},
      {"not an object", "[]", "invalid type: sequence, expected struct Probe at line 1 column 0",
       "invalid type: sequence, expected struct Probe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tree_read(c.text), c.tree);
    EXPECT_EQ(value_read(c.text), c.value);
  }
}

TEST(JsonRecord, Written_EveryKeyInTableOrder_ReadBackEqual) {
  probe::Probe p;
  p.small = 4294967295u;
  // The lowest int64 is built by subtraction because 9223372036854775808 alone does not fit a long
  // long.
  p.signed_value = -9223372036854775807LL - 1;
  // The map sorts its keys, so "a" is written before "b" although it is given second.
  p.by_name = {{"b", {true}}, {"a", {false}}};
  const std::string text = jsonio::dump_compact(Codec::write(p));
  // An empty note is written as null, not left out.
  EXPECT_EQ(text, R"({"small":4294967295,"signed":-9223372036854775808,)"
                  R"("by_name":{"a":{"on":false},"b":{"on":true}},"note":null})");
  EXPECT_EQ(jsonio::tree::read(text, Codec::read), p);
  EXPECT_EQ(Codec::from(*jsonio::parse_strict(text)), p);
}

}  // namespace
