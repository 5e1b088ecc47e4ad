#pragma once
// Opening files from outside (archives, profile files) for reading, counted
// in test builds so tests can prove when nothing was opened.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/files.hpp"

namespace strandel {

// open_regular_file following links, failing with errno (EISDIR, EINVAL for
// a FIFO or device).
std::expected<UniqueFd, int> open_read_only(const std::filesystem::path& path);

// Number of open_read_only calls so far (test builds only).
#ifdef STRANDEL_TEST_SEAMS
std::uint64_t read_only_open_count();
#endif

}  // namespace strandel
