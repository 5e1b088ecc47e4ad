#pragma once
// Paths under a managed server root.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace strandel::pregen {

// The relative path joined under the server root; an absolute path or one
// with a ".." component is refused with "managed runtime path escaped server
// root". No symbolic link is examined.
std::expected<std::filesystem::path, std::string> safe_join(const std::filesystem::path& server_root,
                                                            std::string_view relative);

// A regular file at the path, symbolic links followed.
bool regular_file_at(const std::filesystem::path& path);

}  // namespace strandel::pregen
