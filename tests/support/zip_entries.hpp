#pragma once
// Reading ZIP archives in tests (libzip), for the game data in ../shared.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace strandel::testing {

// Name -> bytes of every file entry whose name begins with prefix. Throws
// std::runtime_error when the archive cannot be read.
std::map<std::string, std::string> read_zip_entries(const std::filesystem::path& zip, std::string_view prefix = {});

}  // namespace strandel::testing
