/*
 * Checks how version texts are parsed and ordered. Valid texts pass through one helper that
 * reports a parse failure and carries on with a default version, while the refusal test calls the
 * parser directly, since failure is its expected result.
 */
#include <gtest/gtest.h>

#include "update/version.hpp"

namespace strandel {
namespace {

SemanticVersion v(const char* text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed.value_or(SemanticVersion{});
}

// The Semantic Versioning document's example order, then the build-metadata
// tie-break the release channel relies on.
TEST(SemanticVersion, PrecedenceFollowsTheStandardThenBuildMetadata) {
  // Each entry must rank strictly above all earlier ones, so a new text has to go in at its exact
  // rank. Numbers compare by value (beta.2 before beta.11), and +1 and +01 still differ.
  const std::vector<const char*> ascending = {
      "0.9.0",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.4", "1.0.0-beta.4+b1", "1.0.0-beta.5",   "1.0.0-beta.11",
      "1.0.0-rc.1",   "1.0.0",        "1.0.0+1",       "1.0.0+01",         "1.0.0+2",
      "1.0.0+10",     "1.0.0+a",      "1.0.0+a.1",     "1.0.1",            "1.1.0",
      "2.0.0",        "2.1.0",        "2.1.1"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[i])), std::strong_ordering::equal) << ascending[i];
    for (std::size_t j = i + 1; j < ascending.size(); ++j) {
      EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[j])), std::strong_ordering::less)
          << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(compare_versions(v(ascending[j]), v(ascending[i])), std::strong_ordering::greater);
    }
  }
}

TEST(SemanticVersion, ParsesEveryPart) {
  auto parsed = v("10.20.30-rc.1.x-y+build.007");
  EXPECT_EQ(parsed.major, 10u);
  EXPECT_EQ(parsed.minor, 20u);
  EXPECT_EQ(parsed.patch, 30u);
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  // Build identifiers stay text, so "007" keeps its zeros, though a pre-release "01" is refused
  // below.
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"build", "007"}));
}

TEST(SemanticVersion, RefusesTextsOutsideTheStandard) {
  // The last text starts with 2^64, one more than 64 bits hold, and must not wrap to 0.
  for (const char* text : {"", "v1.0.0", " 1.0.0", "1.0.0 ", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-",
                           "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0+a..b", "1.0.0-beta_1", "latest", "1.-1.0",
                           "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace strandel
