#pragma once
// Review bundles: a JSON text the page composes, stored only when it is
// byte-for-byte canonical, never over an existing file, synced and read back.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#ifdef STRANDEL_TEST_SEAMS
#include <filesystem>
#include <functional>
#endif

namespace strandel {

inline constexpr const char* kReviewBundleSchema = "orven-strandel.world-observatory-review-bundle.v1";
inline constexpr std::size_t kMaxReviewBundleBytes = 2'097'152;

struct SaveDizarUzivadivozeReviewInput {
  std::string directory;
  std::string file_name;
  std::string canonical_json;
};

struct SavedDizarUzivadivozeReview {
  std::string path;
  std::string sha256;
};

// The text must be the compact form of its own value (keys in byte order,
// minimal escapes) plus one line feed, with the bundle schema at the top.
std::expected<void, std::string> validate_canonical_review(std::string_view text);

std::expected<SavedDizarUzivadivozeReview, std::string> write_review_bundle(const SaveDizarUzivadivozeReviewInput& input);

#ifdef STRANDEL_TEST_SEAMS
// Runs with the chosen target just before the synced temporary file is
// published (empty: none).
void set_review_publish_hook(std::function<void(const std::filesystem::path& target)> hook);
#endif

}  // namespace strandel
