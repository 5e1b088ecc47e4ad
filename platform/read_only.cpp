/*
 * Opens a regular file for reading and reduces a failure to its bare errno value; test builds
 * count each call before the open, so failed ones count too.
 */
#include "platform/read_only.hpp"

#include <atomic>

namespace strandel {

namespace {
#ifdef STRANDEL_TEST_SEAMS
std::atomic<std::uint64_t> read_only_opens{0};
#endif
}  // namespace

std::expected<UniqueFd, int> open_read_only(const std::filesystem::path& path) {
#ifdef STRANDEL_TEST_SEAMS
  // Relaxed order is enough, as the counter guards no other data.
  read_only_opens.fetch_add(1, std::memory_order_relaxed);
#endif
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error().value());
  return std::move(*fd);
}

#ifdef STRANDEL_TEST_SEAMS
std::uint64_t read_only_open_count() { return read_only_opens.load(std::memory_order_relaxed); }
#endif

}  // namespace strandel
