#pragma once
// Builds real ZIP archives with libzip for tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace strandel::testing {

struct ZipEntrySpec {
  std::string name;   // stored exactly as given; a name ending in "/" is a folder entry
  std::string bytes;  // ignored for folders
  // Unix file type and permission bits recorded for the entry (0120777: a symbolic link).
  std::optional<std::uint32_t> unix_mode;
};

// The archive's bytes, entries in the given order, deflated.
std::string make_zip(const std::vector<ZipEntrySpec>& entries);
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);

}  // namespace strandel::testing
