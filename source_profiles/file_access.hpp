#pragma once
// The file-system calls source profiles make beside platform/files.hpp.
// Everything that opens a profile's file for reading goes through
// open_read_only, so tests can prove when no archive was opened.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

// Opens a regular file for reading (following links) without ever blocking
// in open(); fails with errno (EISDIR, EINVAL for a FIFO or device).
std::expected<UniqueFd, int> open_read_only(const std::filesystem::path& path);

// Number of open_read_only calls so far (test builds only).
#ifdef STRANDEL_TEST_SEAMS
std::uint64_t read_only_open_count();
#endif

// Metadata queries that follow symbolic links; false when the metadata
// cannot be read.
bool path_exists(const std::filesystem::path& path);
bool path_is_directory(const std::filesystem::path& path);
bool path_is_regular_file(const std::filesystem::path& path);

// Absolute, with every link, "." and ".." resolved (realpath).
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// mkdir -p with mode 0777 less the umask; fails with system_error_text.
std::expected<void, std::string> make_directories(const std::filesystem::path& path);

// Nanoseconds since the Unix epoch now (0 before the epoch).
std::uint64_t unix_time_nanos();

}  // namespace strandel
