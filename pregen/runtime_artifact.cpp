/*
 * Checks the companion jar that a managed document names, and hashes a jar on request. Both
 * functions join a relative path to the server folder with safe_join and stream the file through
 * sha256_of_file. The hex text that inspection returns has the same form that validation compares
 * with runtimeArtifactSha256.
 */
#include "pregen/runtime_artifact.hpp"

#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/file_digest.hpp"
#include "platform/system_error.hpp"
#include "pregen/companion_jars.hpp"
#include "pregen/managed_paths.hpp"
#include "managed_world/managed_profile.hpp"

namespace strandel::pregen {

std::expected<void, std::string> validate_runtime_artifact(const json& document, std::string_view server_root) {
  if (!document.is_object() || !document.contains("runtime"))
    return std::unexpected(std::string("managed runtime missing"));
  auto loader = text(document, "loader");
  if (!loader) return std::unexpected(std::move(loader.error()));
  auto jar_name = companion_jar_name(*loader);
  if (!jar_name) return std::unexpected(std::string("unsupported managed loader"));
  const json& runtime = document["runtime"];
  auto relative = text(runtime, "runtimeArtifact");
  if (!relative) return std::unexpected(std::move(relative.error()));
  auto jar = safe_join(server_root, *relative);
  if (!jar) return std::unexpected(std::move(jar.error()));
  // Only the last path component is compared, so the jar may sit in any folder that safe_join
  // accepts.
  const std::string file_name = jar->filename().native();
  if (!is_valid_utf8(file_name) || file_name != *jar_name)
    return std::unexpected("runtime artifact is incompatible; expected " + std::string(*jar_name));
  // Streamed, so a jar of any size is hashed in bounded memory.
  auto digest = sha256_of_file(*jar);
  if (!digest) return std::unexpected(std::string("managed runtime artifact is missing"));
  auto stored = text(runtime, "runtimeArtifactSha256");
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The texts are compared exactly, so a digest recorded in upper case does not match.
  if (*stored != to_hex(digest->sha256)) return std::unexpected(std::string("managed runtime artifact checksum mismatch"));
  return {};
}

std::expected<std::string, std::string> inspect_runtime_artifact(std::string_view server_root,
                                                                 std::string_view relative) {
  // A relative root would be resolved against this process's working directory, so it is refused
  // before the join.
  if (!server_root.starts_with('/')) return std::unexpected(std::string("server root must be absolute"));
  auto path = safe_join(server_root, relative);
  if (!path) return std::unexpected(std::move(path.error()));
  auto digest = sha256_of_file(*path);
  if (!digest) return std::unexpected("could not read runtime artifact: " + system_error_text(digest.error()));
  return to_hex(digest->sha256);
}

}  // namespace strandel::pregen
