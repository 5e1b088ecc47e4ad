#pragma once
// SHA-256 of a file, streamed in fixed-size blocks so a file of any size is
// hashed in bounded memory. Every subsystem that fingerprints a file (worlds'
// level.dat, jars, configuration files, update payloads) uses this one core
// and maps its errors to its own texts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/hash.hpp"

namespace strandel {

struct FileDigest {
  Sha256 sha256{};
  std::uint64_t size = 0;  // bytes hashed
};

struct FileDigestOptions {
  // A symbolic link at the path itself fails with ELOOP instead of being followed.
  bool follow_final_link = true;
  // Anything but a regular file (a folder, a FIFO, a device) fails: a folder
  // with EISDIR, the rest with EINVAL. The file is opened non-blocking, so a
  // FIFO never holds the caller in open().
  bool regular_only = true;
};

std::expected<FileDigest, std::error_code> sha256_of_file(const std::filesystem::path& path,
                                                          const FileDigestOptions& options = {});

// A file's fingerprint: its SHA-256 as 64 lower-case hexadecimal digits, or
// "could not hash <path>: <system text>". Worlds are identified by this over
// their level.dat wherever they are read or managed.
std::expected<std::string, std::string> hash_file(const std::filesystem::path& path);

// The same over an open descriptor, from its current offset to the end.
std::expected<FileDigest, std::error_code> sha256_of_fd(int fd);

}  // namespace strandel
