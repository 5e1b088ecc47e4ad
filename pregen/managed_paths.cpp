/*
 * Builds paths below a server root as plain text and, separately, asks the file system about them.
 * The joins don't touch the disk, so a joined path may not exist; the regular file check and the
 * opening of the exchange folder do.
 */
#include "pregen/managed_paths.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/system_error.hpp"

namespace strandel::pregen {

std::expected<std::filesystem::path, std::string> safe_join(const std::filesystem::path& server_root,
                                                            std::string_view relative) {
  const std::string refusal = "managed runtime path escaped server root";
  std::filesystem::path rel{std::string(relative)};
  if (rel.is_absolute()) return std::unexpected(refusal);
  // Whole components are compared: "a..b" passes, while "mods/../x" is refused even though it
  // would end inside the root.
  for (const auto& part : rel) {
    if (part == "..") return std::unexpected(refusal);
  }
  std::string joined = server_root.native();
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  return std::filesystem::path(joined + std::string(relative));
}

bool regular_file_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string exchange_file(std::string_view server_root, std::string_view name) {
  std::string path(server_root);
  if (!path.ends_with('/')) path += '/';
  return path + std::string(kExchangeFolder) + "/" + std::string(name);
}

std::expected<UniqueFd, std::string> open_exchange_folder(const std::filesystem::path& server_root) {
  auto folder = open_folder_below(server_root, std::filesystem::path(kExchangeFolder));
  if (folder) return std::move(*folder);
  // ELOOP means a link stood on the way, which the user can put right, so it gets advice; other
  // errors keep the system's text.
  if (folder.error().value() == ELOOP)
    return std::unexpected("the server's exchange folder " + std::string(kExchangeFolder) +
                           " is reached through a link; make config and config/orven_pregen real folders and stage "
                           "the job again");
  return std::unexpected(system_error_text(folder.error()));
}

}  // namespace strandel::pregen
