/*
 * Wraps POSIX file calls and the system clock so that callers get plain answers. The queries ask
 * the file system afresh each time, so an answer can be out of date once it is returned. Directory
 * creation uses the same queries to tell a usable existing folder from an obstacle.
 */
#include "vanilla_data/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "vanilla_data/path_text.hpp"

namespace strandel {

bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool path_is_directory(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_is_regular_file(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_is_link_loop(const std::filesystem::path& path) {
  struct stat st;
  // errno has a meaning only after a failed call, so the result of stat is tested first.
  return ::stat(path.c_str(), &st) != 0 && errno == ELOOP;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  // Given a null buffer, realpath allocates the result with malloc; it is copied and then released
  // with free.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::filesystem::path out(real);
  std::free(real);
  return out;
}

std::expected<void, std::string> make_directories(const std::filesystem::path& path) {
  if (path_is_directory(path)) return {};
  // Create each missing ancestor from the top down.
  auto parts = path_components(path.native());
  std::string current;
  // For "/a/b" this tries "/a", then "/a/b". A failure leaves the folders already made in place.
  for (auto part : parts) {
    if (part == "/") {
      current.assign(1, '/');
      continue;
    }
    if (!current.empty() && current.back() != '/') current.push_back('/');
    current.append(part);
    if (::mkdir(current.c_str(), 0777) == 0) continue;
    // Saved at once, since the stat inside the directory check may overwrite errno.
    const int error = errno;
    // An existing folder is fine, even one another process has just made; a plain file of that
    // name is an error.
    if (error == EEXIST && path_is_directory(current)) continue;
    return std::unexpected(system_error_text(error));
  }
  return {};
}



std::uint64_t unix_time_nanos() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // A negative count would wrap to a huge value if cast.
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

}  // namespace strandel
