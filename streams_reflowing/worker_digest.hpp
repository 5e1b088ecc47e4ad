#pragma once
// The file digest of the exact worker's identity (the adapter jar's
// fingerprint): the same "sha256:" text as a profile's fingerprints, with the
// worker's own failure text.

#include <expected>
#include <filesystem>
#include <string>

namespace strandel::streams_reflowing::worker {

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace strandel::streams_reflowing::worker
