#include "common/text.hpp"

#include <gtest/gtest.h>

namespace strandel {
namespace {

TEST(TextTest, LossyUtf8ReplacesEachIllFormedPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                     // cut short: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"a\xE2\x82z", "a\xEF\xBF\xBDz"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/\xFF/x")), "/tmp/\xEF\xBF\xBD/x");
}

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"\xC2\xA0\xE3\x80\x80id 7\xE2\x80\xA8 ", "id 7"},  // NBSP, ideographic space, line separator
      {"  a b  ", "a b"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero width space is not White_Space
      {" \xFF ", "\xFF"},                  // ill-formed bytes stop the trim
      {"x\xC2\x85", "x"},                   // NEXT LINE
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

}  // namespace
}  // namespace strandel
