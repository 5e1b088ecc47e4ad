#pragma once
// Paths under a managed server root.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace strandel::pregen {

// The relative path joined under the server root; an absolute path or one
// with a ".." component is refused with "managed runtime path escaped server
// root". No symbolic link is examined.
std::expected<std::filesystem::path, std::string> safe_join(const std::filesystem::path& server_root,
                                                            std::string_view relative);

// A regular file at the path, symbolic links followed.
bool regular_file_at(const std::filesystem::path& path);

// The folder the program shares with the companion mod, under the server root.
inline constexpr std::string_view kExchangeFolder = "config/orven_pregen";

// A file of the exchange folder: the server root joined with the folder and
// the name.
std::string exchange_file(std::string_view server_root, std::string_view name);

// The exchange folder, opened without following a link on the way: a link
// there would carry the files written for the runner anywhere.
std::expected<UniqueFd, std::string> open_exchange_folder(const std::filesystem::path& server_root);

}  // namespace strandel::pregen
