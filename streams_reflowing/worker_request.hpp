#pragma once
// The request that starts an exact worker, its checks, the identity that
// names the worker's folder and the search for the Java that runs it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "streams_reflowing/profile.hpp"

namespace strandel::streams_reflowing::worker {

struct StartRequest {
  std::string profile_path;
  std::string profile_fingerprint;
  std::optional<std::string> java_executable;
  std::string neoforge_version;
  std::string seed;
  std::string dimension;
  ConfigValues config_overrides;  // ordered by key bytes
  bool eula_accepted = false;
  bool third_party_execution_accepted = false;
};

// Reads the page's object; a missing member or a wrong type fails with the
// dispatcher's argument wording for `command`.
std::expected<StartRequest, std::string> read_start_request(const json& value, std::string_view command);

std::expected<void, std::string> validate_dimension(std::string_view dimension);
std::expected<void, std::string> validate_start_request(const StartRequest& request);

// profileFingerprint ":overrides:" and the SHA-256 hex of the overrides'
// compact JSON (keys in byte order).
std::string overrides_identity(const StartRequest& request);

// "sha256:" and hex of the length-framed inputs and the request constant.
std::string exact_cache_identity(std::string_view adapter_fingerprint, std::string_view jar_fingerprint,
                                 std::string_view overrides, std::string_view config_fingerprint,
                                 std::string_view seed, std::string_view dimension);

// The requested Java, then "JavaPath=" of the launcher's instance.cfg of the
// profile's instance (instance_cfg_of), then JAVA_HOME, then PATH: the first absolute existing file.
std::expected<std::filesystem::path, std::string> resolve_java(const std::optional<std::string>& requested,
                                                               const std::filesystem::path& profile_path);

}  // namespace strandel::streams_reflowing::worker
