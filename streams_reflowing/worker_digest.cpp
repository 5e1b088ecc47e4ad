/*
 * Hashes a file into the same "sha256:" plus hex form as the profile's function of this name, but
 * reports failures to open and to read alike.
 */
#include "streams_reflowing/worker_digest.hpp"

#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/file_digest.hpp"
#include "platform/system_error.hpp"

namespace strandel::streams_reflowing::worker {

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  auto digest = sha256_of_file(path);
  if (!digest) return std::unexpected("Could not hash " + path_text(path) + ": " + system_error_text(digest.error()));
  return "sha256:" + to_hex(digest->sha256);
}

}  // namespace strandel::streams_reflowing::worker
