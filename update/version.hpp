#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre-release][+build]) and their
// order. Unlike the standard, build metadata breaks ties: the release channel
// publishes rebuilds of one version that differ only there.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers between "-" and "+"
  std::vector<std::string> build;        // identifiers after "+"
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence with the build-metadata tie-break: equal only when every part is.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace strandel
