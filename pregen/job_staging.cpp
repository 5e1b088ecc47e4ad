/*
 * Checks a pre-generation job against its managed profile and the state of the server, then writes
 * it as job.json in the server's exchange folder. stage_managed_pregen_job runs the whole sequence
 * and stops at the first refusal, before creating any folder or file of its own. The JSON writers
 * below it replace a target through a candidate and a backup file, under a lock for that target.
 */
#include "pregen/job_staging.hpp"

#include <fcntl.h>

#include "managed_world/world_identity.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "managed_world/backed_up_replace.hpp"
#include "pregen/managed_paths.hpp"
#include "managed_world/managed_profile.hpp"
#include "managed_world/path_lock.hpp"
#include "pregen/runtime_artifact.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

// Same type and value; an integer never equals a non-integer (1 and 1.0 differ).
bool same_json(const json& a, const json& b) {
  // Numbers are handled before the type comparison because the library stores signed and unsigned
  // integers as different types. A 5 held either way must match, while 5 and 5.0 must not,
  // although the library's own comparison calls them equal.
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
    // extra one.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Returns a pointer into value, valid only while value lives unchanged. Null means no such key or
// not an object; a key holding JSON null still gives a pointer.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool is_string_equal(const json* value, std::string_view expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

// Tests run from the schema down to the chunks, and the first failure decides the message.
std::expected<void, std::string> validate_runtime_job(const json& document, const json& job) {
  if (!is_string_equal(member(job, "schema"), kRuntimeJobSchema))
    return std::unexpected(std::string("unsupported runtime job schema"));
  if (!is_string_equal(member(job, "operation"), "generate"))
    return std::unexpected(std::string("server runtime accepts generate-only jobs"));
  for (auto [job_key, document_key] : {std::pair{"profileId", "profileId"}, {"profileFingerprint", "fingerprint"}}) {
    const json* ours = member(job, job_key);
    const json* theirs = member(document, document_key);
    // A member present on one side only is a mismatch. When both have it, type and value must
    // agree, so "7" does not match 7.
    if ((ours == nullptr) != (theirs == nullptr) || (ours && !same_json(*ours, *theirs)))
      return std::unexpected("runtime job " + std::string(job_key) + " does not match managed profile");
  }
  const json* dimension = member(job, "dimensionId");
  if (!dimension || !dimension->is_string()) return std::unexpected(std::string("runtime dimension missing"));
  bool managed = false;
  if (const json* dims = member(document, "dimensions"); dims && dims->is_array()) {
    for (const auto& entry : *dims) {
      if (is_string_equal(member(entry, "dimensionId"), dimension->get_ref<const std::string&>())) managed = true;
    }
  }
  if (!managed) return std::unexpected(std::string("runtime job dimension is not managed"));
  const json* chunks = member(job, "chunks");
  if (!chunks || !chunks->is_array() || chunks->empty())
    return std::unexpected(std::string("runtime job chunks are empty"));
  return {};
}

std::expected<void, std::string> atomic_json(const fs::path& target, const json& value) {
  auto parent = target.parent_path();
  // A bare file name has an empty parent, which is replaced by "." to mean the current folder.
  auto folder = open_folder_at(AT_FDCWD, parent.empty() ? fs::path(".") : parent);
  if (!folder) return std::unexpected(system_error_text(folder.error()));
  return atomic_json_at(folder->get(), target, value);
}

std::expected<void, std::string> atomic_json_at(int folder, const fs::path& target, const json& value) {
  std::string encoded;
  try {
    // Encoding comes first: strict mode throws on text that is not valid UTF-8, and the target is
    // then still untouched.
    encoded = value.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // One writer per target: the candidate and backup names are fixed.
  PathWriteLock writer(target);
  // For job.json the names are job.json.tmp and job.json.bak. They are bare names, resolved
  // against the open folder; the full target path serves only as the lock's key.
  auto candidate = target.filename();
  candidate.replace_extension(".json.tmp");
  auto backup = target.filename();
  backup.replace_extension(".json.bak");
  auto replaced = replace_with_backup_at(folder, {target.filename(), candidate, backup}, encoded, "");
  if (!replaced) return std::unexpected(system_error_text(replaced.error().error));
  return {};
}

std::expected<std::string, std::string> stage_managed_pregen_job(const fs::path& config_folder,
                                                                 std::string_view profile_id, const json& job) {
  auto profile = managed_profile(config_folder, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  // A world must be shown to be offline and to match its stored fingerprint before the job itself
  // is examined.
  if (auto offline = prove_world_offline(profile->world_root); !offline) return std::unexpected(offline.error());
  if (auto same = ensure_world_fingerprint(profile->document, profile->world_root); !same)
    return std::unexpected(same.error());
  if (auto valid = validate_runtime_job(profile->document, job); !valid) return std::unexpected(valid.error());
  if (auto jar = validate_runtime_artifact(profile->document, profile->server_root); !jar)
    return std::unexpected(jar.error());
  const std::string job_path = exchange_file(profile->server_root, "job.json");
  std::error_code ec;
  // An exchange folder that already exists is no error. It is then opened, and the write goes
  // through that handle, which must stay open until atomic_json_at returns.
  fs::create_directories(fs::path(job_path).parent_path(), ec);
  if (ec) return std::unexpected(system_error_text(ec));
  auto exchange = open_exchange_folder(profile->server_root);
  if (!exchange) return std::unexpected(exchange.error());
  if (auto written = atomic_json_at(exchange->get(), job_path, job); !written) return std::unexpected(written.error());
  return job_path;
}

}  // namespace strandel::pregen
