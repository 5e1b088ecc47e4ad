#pragma once
// The integrity checks of self-update: minisign signatures of the release
// channel, file digests, and files that must not exist yet.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace strandel {

// `signature_text` is the body of a ".sig" file of the channel: the base64
// of a minisign signature file. `public_key` is the 56-character minisign
// public key line. Only prehashed ("ED") signatures are accepted.
std::expected<void, std::string> verify_minisign_with_key(std::span<const std::uint8_t> data,
                                                          std::string_view signature_text,
                                                          std::string_view public_key);
std::expected<void, std::string> verify_minisign_with_key(std::string_view data, std::string_view signature_text,
                                                          std::string_view public_key);
// The same over a file's content, hashed in a stream (update archives).
std::expected<void, std::string> verify_minisign_file_with_key(const std::filesystem::path& path,
                                                               std::string_view signature_text,
                                                               std::string_view public_key);

struct UpdateFileDigest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

std::expected<UpdateFileDigest, std::string> sha256_file(const std::filesystem::path& path);

// Creates the file (never over anything, not even a dangling link), writes
// all bytes and fsyncs it.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace strandel
