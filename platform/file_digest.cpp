/*
 * Hashes a file by feeding blocks of 128 KiB from a descriptor into one running SHA-256.
 * sha256_of_file decides how the path is opened and owns the descriptor, sha256_of_fd reads it to
 * the end without closing it, and hash_file turns the digest into hex or the error into a message.
 */
#include "platform/file_digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

std::error_code errno_code(int value) { return {value, std::system_category()}; }

}  // namespace

std::expected<FileDigest, std::error_code> sha256_of_fd(int fd) {
  constexpr std::size_t kBlock = 1 << 17;
  std::vector<std::uint8_t> block(kBlock);
  Sha256Stream stream;
  FileDigest out;
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_code(errno));
    }
    if (n == 0) break;
    stream.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
    // Counts the bytes read, not the size from the file's status, so it matches the digest even
    // when the file grows meanwhile.
    out.size += static_cast<std::uint64_t>(n);
  }
  out.sha256 = stream.finish();
  return out;
}

std::expected<FileDigest, std::error_code> sha256_of_file(const std::filesystem::path& path,
                                                          const FileDigestOptions& options) {
  if (options.regular_only) {
    auto fd = open_regular_file(path, options.follow_final_link);
    if (!fd) return std::unexpected(fd.error());
    return sha256_of_fd(fd->get());
  }
  // Non-blocking for the open alone: the flag is cleared below so that reads wait for data instead
  // of failing with EAGAIN.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (!options.follow_final_link) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return std::unexpected(errno_code(errno));
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return sha256_of_fd(fd.get());
}

std::expected<std::string, std::string> hash_file(const std::filesystem::path& path) {
  auto digest = sha256_of_file(path);
  if (!digest) return std::unexpected("could not hash " + path_text(path) + ": " + system_error_text(digest.error()));
  return to_hex(digest->sha256);
}

}  // namespace strandel
