/*
 * Reads small JSON records through the same steps a command would use: parse the text, pick the
 * named fields, then convert each one. The first fault stops the reading, and its message carries
 * the line and column where it was found. The tests compare whole messages, so wording and
 * position are both fixed.
 */
#include "common/record_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace strandel {
namespace {

struct Pair {
  std::string name;
  std::uint64_t count = 0;
};

// The order decides which fault is reported: syntax and depth first, then missing or duplicate
// fields, then the type of each value.
std::expected<Pair, std::string> read_pair(std::string_view text) {
  auto value = parse_record_json(text, 4);
  if (!value) return std::unexpected(value.error());
  auto fields = record_fields<2>(*value, "struct Pair", {"name", "count"});
  if (!fields) return std::unexpected(fields.error());
  Pair out;
  std::string error;
  // The && stops at the first field that fails, so error holds that field's message and count is
  // not read after a bad name.
  if (record_read(*(*fields)[0], record_string, out.name, error) &&
      record_read(*(*fields)[1], record_u64, out.count, error))
    return out;
  return std::unexpected(error);
}

TEST(RecordJson, MessagesEndWithTheLineAndColumnOfTheFault) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A bad value is placed at its last character: -12 fills columns 21 to 23, so 23 is reported.
  // Columns count characters, not bytes: the two-byte letters in the fifth case count once each,
  // which puts the end of true at 25 rather than 27.
  const Case cases[] = {
      {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
      {"{\n  \"name\": \"a\",\n  \"count\": 1,\n  \"name\": \"b\"\n}", "duplicate field `name` at line 4 column 13"},
      {R"({"name":5,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"x","count":-12})", "invalid value: integer `-12`, expected u64 at line 1 column 23"},
      {"{\"name\":\"\xC3\x9C\xC3\x9C\",\"count\":true}", "invalid type: boolean `true`, expected u64 at line 1 column 25"},
      {"{\"name\":\"x\",\n\"count\":[]}", "invalid type: sequence, expected u64 at line 2 column 10"},
      {R"({"name":"x","count":1} x)", "syntax error while parsing value - invalid literal; last read: '1} x'; "
                                      "expected end of input at line 1 column 24"},
      {R"({"name":"x")", "syntax error while parsing object - unexpected end of input; expected '}' at line 1 "
                         "column 11"},
      {R"({"name":{"a":{"b":{"c":{}}}}})", "JSON text is nested deeper than 4 levels at line 1 column 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_pair(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.message);
  }
  // Unknown members are skipped and the order of fields does not matter.
  auto read = read_pair(R"( {"count": 7, "other": [1, {"x": null}], "name": "n"} )");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->count, 7u);
  EXPECT_EQ(read->name, "n");
}

TEST(RecordJson, ValuesBuiltInMemoryCarryNoPosition) {
  RecordValue value;
  EXPECT_EQ(record_type_error(value, "a string"), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace strandel
