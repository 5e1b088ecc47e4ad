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

}  // namespace
}  // namespace strandel
