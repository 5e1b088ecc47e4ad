#include "managed_world/world_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/json.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

std::expected<void, std::string> prove_world_offline(const std::filesystem::path& world_root) {
  struct stat st{};
  if (::stat((world_root / "level.dat").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("managed world identity level.dat is missing"));
  }
  const auto lock = world_root / "session.lock";
  // Only nothing at all is offline: a dangling link or a loop there is
  // something the game may still hold through another path.
  if (::lstat(lock.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected("could not inspect session.lock: " + system_error_text(errno));
  }
  UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected("could not inspect session.lock: " + system_error_text(errno));
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // to the end and beyond
  if (::fcntl(fd.get(), F_GETLK, &probe) != 0) {
    return std::unexpected("could not inspect session.lock: " + system_error_text(errno));
  }
  if (probe.l_type != F_UNLCK) {
    return std::unexpected(std::string("managed world appears to be running; session.lock is held"));
  }
  return {};
}

std::expected<void, std::string> ensure_world_fingerprint(const json& document,
                                                          const std::filesystem::path& world_root) {
  const json* stored = nullptr;
  if (document.is_object()) {
    auto it = document.find("fingerprint");
    if (it != document.end() && it->is_string()) stored = &*it;
  }
  if (!stored) return std::unexpected(std::string("managed world fingerprint missing"));
  auto actual = hash_file(world_root / "level.dat");
  if (!actual) return std::unexpected(std::move(actual.error()));
  const auto& expected = stored->get_ref<const std::string&>();
  if (expected != *actual) {
    return std::unexpected("managed world fingerprint changed: expected " + expected + ", actual " + *actual);
  }
  return {};
}

}  // namespace strandel
