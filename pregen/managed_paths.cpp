#include "pregen/managed_paths.hpp"

#include <sys/stat.h>

namespace strandel::pregen {

std::expected<std::filesystem::path, std::string> safe_join(const std::filesystem::path& server_root,
                                                            std::string_view relative) {
  const std::string refusal = "managed runtime path escaped server root";
  std::filesystem::path rel{std::string(relative)};
  if (rel.is_absolute()) return std::unexpected(refusal);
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

}  // namespace strandel::pregen
