/*
 * Turns the page's JSON into a start request, checks it, derives the identities that tell one
 * worker setup from another and finds a Java to run it. Reading settles only presence and type;
 * what the values mean is left to the validation, which has to be called separately. The
 * identities depend on their inputs alone, so equal requests give equal names. No state is kept
 * between calls.
 */
#include "streams_reflowing/worker_request.hpp"

#include <cstdint>
#include <cstdlib>

#include "dispatch/dispatcher.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/game_folder.hpp"

namespace strandel::streams_reflowing::worker {

namespace fs = std::filesystem;

namespace {

// The last input of every cache identity: a change here gives all of them new values.
constexpr const char* kRequestConstant = "orven-qrn.streams-reflowing-request.v1";

// True for empty text, so the caller has to test for that itself.
bool all_of(std::string_view text, std::string_view allowed_extra) {
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || allowed_extra.find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<StartRequest, std::string> read_start_request(const json& value, std::string_view command) {
  auto fail = [&](std::string reason) { return std::unexpected(invalid_args_message("request", command, reason)); };
  if (!value.is_object()) return fail(json_type_error(value, "struct StartStreamsReflowingWorkerRequest"));
  StartRequest out;
  // The error it returns already carries the full argument wording, so callers pass it on without
  // going through fail again.
  auto text = [&](const char* key, std::string& into) -> std::expected<void, std::string> {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(json_type_error(*it, "a string"));
    into = it->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, bool& into) -> std::expected<void, std::string> {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_boolean()) return fail(json_type_error(*it, "a boolean"));
    into = it->get<bool>();
    return {};
  };
  if (auto r = text("profilePath", out.profile_path); !r) return std::unexpected(r.error());
  if (auto r = text("profileFingerprint", out.profile_fingerprint); !r) return std::unexpected(r.error());
  // Missing and null both mean that no Java was asked for.
  if (auto it = value.find("javaExecutable"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return fail(json_type_error(*it, "a string"));
    out.java_executable = it->get<std::string>();
  }
  if (auto r = text("neoforgeVersion", out.neoforge_version); !r) return std::unexpected(r.error());
  if (auto r = text("seed", out.seed); !r) return std::unexpected(r.error());
  if (auto r = text("dimension", out.dimension); !r) return std::unexpected(r.error());
  // A missing member leaves the overrides empty, but null is refused, unlike with
  // "javaExecutable". The settings are taken over with whatever JSON type they have.
  if (auto it = value.find("configOverrides"); it != value.end()) {
    if (!it->is_object()) return fail(json_type_error(*it, "a map"));
    for (const auto& [key, setting] : it->items()) out.config_overrides.emplace(key, setting);
  }
  if (auto r = flag("eulaAccepted", out.eula_accepted); !r) return std::unexpected(r.error());
  if (auto r = flag("thirdPartyExecutionAccepted", out.third_party_execution_accepted); !r)
    return std::unexpected(r.error());
  return out;
}

std::expected<void, std::string> validate_dimension(std::string_view dimension) {
  auto colon = dimension.find(':');
  // Exactly one colon is allowed: "minecraft:the_nether" splits into "minecraft" and "the_nether",
  // while "minecraft:a:b" fails on the second one.
  bool ok = colon != std::string_view::npos && dimension.find(':', colon + 1) == std::string_view::npos;
  if (ok) {
    std::string_view ns = dimension.substr(0, colon), path = dimension.substr(colon + 1);
    // Only the path part may hold "/". Capital letters fail in both parts.
    ok = !ns.empty() && !path.empty() && all_of(ns, "_.-") && all_of(path, "_./-");
  }
  if (!ok) return std::unexpected(std::string("Dimension must be a valid namespaced identifier."));
  return {};
}

std::expected<void, std::string> validate_start_request(const StartRequest& r) {
  auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  // The first failed check gives the message, so the two consents are asked for before any path or
  // version is looked at.
  if (!r.eula_accepted) return fail("The operator must explicitly accept the Minecraft EULA before exact preview.");
  if (!r.third_party_execution_accepted) return fail("Explicit third-party mod execution consent is required.");
  if (!fs::path(r.profile_path).is_absolute()) return fail("Streams Reflowing profile path must be absolute.");
  if (trim_white_space(r.profile_fingerprint).empty()) return fail("Source profile fingerprint is required.");
  // A blank path counts as not given, the same as in resolve_java.
  if (r.java_executable && !trim_white_space(*r.java_executable).empty() && !fs::path(*r.java_executable).is_absolute())
    return fail("Java executable must be absolute.");
  // Digits, "." and "-" only: "21.1.77" passes, "21.1.77-beta" does not, and no "/" can get into
  // the version.
  if (r.neoforge_version.empty() || r.neoforge_version.find_first_not_of("0123456789-.") != std::string::npos)
    return fail("NeoForge version contains unsupported characters.");
  return validate_dimension(r.dimension);
}

std::string overrides_identity(const StartRequest& request) {
  // The order in which the page sent the settings does not change the hash. Without overrides the
  // text hashed is "{}", so the suffix is there in that case too.
  json overrides = json::object();  // sorted by key bytes
  for (const auto& [key, value] : request.config_overrides) overrides[key] = value;
  auto digest = sha256(overrides.dump());
  return request.profile_fingerprint + ":overrides:" + to_hex(digest);
}

std::string exact_cache_identity(std::string_view adapter_fingerprint, std::string_view jar_fingerprint,
                                 std::string_view overrides, std::string_view config_fingerprint,
                                 std::string_view seed, std::string_view dimension) {
  Sha256Stream stream;
  // The order is part of the identity. The length before each input keeps neighbours apart: "ab"
  // with "c" and "a" with "bc" would otherwise hash the same bytes.
  for (std::string_view input : {adapter_fingerprint, jar_fingerprint, overrides, config_fingerprint, seed, dimension,
                                 std::string_view(kRequestConstant)}) {
    std::uint8_t length[8];
    std::uint64_t n = input.size();
    // Lowest byte first, whatever the machine's own order: a length of 300 becomes 44, 1 and six
    // zeros.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(n >> (8 * i));
    stream.update(std::span<const std::uint8_t>(length, 8));
    stream.update(input);
  }
  return "sha256:" + to_hex(stream.finish());
}

// Gathers all candidates in order of preference and tests them afterwards, so a requested Java
// that does not exist is passed over for the next one.
std::expected<fs::path, std::string> resolve_java(const std::optional<std::string>& requested,
                                                  const fs::path& profile_path) {
  std::vector<fs::path> candidates;
  if (requested && !trim_white_space(*requested).empty()) candidates.emplace_back(*requested);
  if (auto cfg = instance_cfg_of(profile_path)) {
    if (auto line = instance_cfg_value(*cfg, "JavaPath")) candidates.emplace_back(*line);
  }
  if (const char* home = std::getenv("JAVA_HOME")) candidates.push_back(fs::path(home) / "bin" / "java");
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    // An empty entry becomes the relative path "java": "/usr/bin::/bin" gives "/usr/bin/java",
    // "java" and "/bin/java". The absolute-path test below drops the middle one, so the working
    // folder is not searched.
    for (;;) {
      auto end = rest.find(':');
      candidates.push_back(fs::path(std::string(rest.substr(0, end))) / "java");
      if (end == std::string_view::npos) break;
      rest = rest.substr(end + 1);
    }
  }
  for (const auto& candidate : candidates) {
    if (is_existing_absolute_file(candidate)) return candidate;
  }
  return std::unexpected(std::string("No absolute Java 21 executable was found for the exact worker."));
}

}  // namespace strandel::streams_reflowing::worker
