/*
 * Checks a managed world before work on it. prove_world_offline tests for a conflicting lock and
 * keeps nothing, hold_session_lock takes the lock and hands its descriptor to the caller, and
 * ensure_world_fingerprint compares level.dat with the registered document. The two lock functions
 * share their wording for a held lock and for a link. None of the three calls another, so their
 * order is up to the caller.
 */
#include "managed_world/world_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

constexpr const char* kHeld = "managed world appears to be running; session.lock is held";
constexpr const char* kRemoveLink =
    "remove the link, since the game makes a new session.lock when it opens the world, and try again";

// "a link to <target>" for a session.lock that is a link, else nothing.
std::optional<std::string> link_description(const std::filesystem::path& lock) {
  std::error_code ec;
  // An error while testing for a link also gives nothing, so the caller falls back to its plain
  // open error.
  if (!std::filesystem::is_symlink(lock, ec)) return std::nullopt;
  auto target = std::filesystem::read_symlink(lock, ec);
  return ec ? std::string("a link") : "a link to " + path_text(target);
}

}  // namespace

std::expected<void, std::string> prove_world_offline(const std::filesystem::path& world_root) {
  struct stat st{};
  if (::stat((world_root / "level.dat").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("managed world identity level.dat is missing"));
  }
  const auto lock = world_root / "session.lock";
  // Only nothing at all is offline: a dangling link or a loop there is
  // something the game may still hold through another path.
  if (::lstat(lock.c_str(), &st) != 0) {
    // ENOENT means nothing is there to lock; another error, such as a folder that may not be
    // searched, leaves the question open and is refused.
    if (errno == ENOENT) return {};
    return std::unexpected("could not inspect session.lock: " + system_error_text(errno));
  }
  // Links are followed here, unlike in hold_session_lock, so a link that resolves is tested at its
  // target.
  UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    // Saved first, because the calls in link_description can overwrite errno.
    const int error = errno;
    if (auto link = link_description(lock)) {
      return std::unexpected("could not inspect session.lock: it is " + *link + ", which cannot be opened (" +
                             system_error_text(error) + "); " + kRemoveLink);
    }
    return std::unexpected("could not inspect session.lock: " + system_error_text(error));
  }
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // to the end and beyond
  if (::fcntl(fd.get(), F_GETLK, &probe) != 0) {
    return std::unexpected("could not inspect session.lock: " + system_error_text(errno));
  }
  // F_GETLK places no lock: it sets l_type to F_UNLCK when the write lock would have been granted,
  // and otherwise describes a lock in the way. The answer holds for this moment only.
  if (probe.l_type != F_UNLCK) return std::unexpected(std::string(kHeld));
  return {};
}

std::expected<UniqueFd, std::string> hold_session_lock(const std::filesystem::path& world_root, bool create) {
  const auto lock = world_root / "session.lock";
  // O_NOFOLLOW makes the open fail on a link, which link_description then explains. The descriptor
  // must be writable for a write lock.
  UniqueFd fd(::open(lock.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) {
    const int error = errno;
    if (auto link = link_description(lock)) {
      return std::unexpected("could not open session.lock: it is " + *link +
                             ", and chunk work locks only a session.lock that lies in the world itself; " + kRemoveLink);
    }
    return std::unexpected("could not open session.lock: " + system_error_text(error));
  }
  struct flock whole{};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // The zeroed start and length cover the whole file, and this command needs l_pid to be zero as
  // well. It does not wait: a conflicting lock fails at once with EAGAIN or EACCES.
  if (::fcntl(fd.get(), F_OFD_SETLK, &whole) != 0) {
    if (errno == EAGAIN || errno == EACCES) return std::unexpected(std::string(kHeld));
    return std::unexpected("could not lock session.lock: " + system_error_text(errno));
  }
  return fd;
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
