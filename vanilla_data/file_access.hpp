#pragma once
// The file-system calls source profiles make beside platform/files.hpp.
// Everything that opens a profile's file for reading goes through
// open_read_only (platform/read_only.hpp), so tests can prove when no archive
// was opened.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/read_only.hpp"
#include "platform/system_error.hpp"

namespace strandel {

// Metadata queries that follow symbolic links; false when the metadata
// cannot be read.
bool path_exists(const std::filesystem::path& path);
bool path_is_directory(const std::filesystem::path& path);
bool path_is_regular_file(const std::filesystem::path& path);
// Whether the path leads into a loop of symbolic links (too many levels of
// links): it cannot be reached, though something is there.
bool path_is_link_loop(const std::filesystem::path& path);

// Absolute, with every link, "." and ".." resolved (realpath).
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// mkdir -p with mode 0777 less the umask; fails with system_error_text.
std::expected<void, std::string> make_directories(const std::filesystem::path& path);

// Nanoseconds since the Unix epoch now (0 before the epoch).
std::uint64_t unix_time_nanos();

}  // namespace strandel
