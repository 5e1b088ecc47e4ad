/*
 * Loads, saves and edits the settings file, a JSON envelope around settings that the page owns.
 * Each of the three entry points resolves the configuration folder, takes the process-wide lock
 * and reads what is stored; saves and edits then end in write_document, which keeps a backup. They
 * treat a damaged file differently: a load renames it aside, a save replaces it with the page's
 * copy, and an edit leaves it in place. The helpers take no lock themselves and rely on the
 * caller's.
 */
#include "platform/settings_document.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

// Larger files are read as damaged rather than pulled into memory.
constexpr std::size_t kMaxSettingsBytes = 64u << 20;

std::mutex& document_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<std::filesystem::path, std::string> config_dir(const AppFolders& folders) {
  if (!folders.config) return std::unexpected("Could not resolve QRN app config directory: " + folders.config.error());
  return *folders.config;
}

// Only the integer 1 passes: 1.0 parses as a float and is refused. The type tests come first
// because get throws on a string.
bool is_version_one(const json& value) {
  return (value.is_number_unsigned() || value.is_number_integer()) && !value.is_number_float() &&
         value.get<std::int64_t>() == 1;
}

// Does not look at "settings", so load_settings can tell a foreign document from a known one with
// a bad payload.
bool has_known_envelope(const json& value) {
  if (!value.is_object()) return false;
  auto schema = value.find("schema");
  auto version = value.find("version");
  return schema != value.end() && schema->is_string() && schema->get<std::string>() == kSettingsSchema &&
         version != value.end() && is_version_one(*version);
}

ordered_json load_result(std::string_view status, const json& document, const std::filesystem::path& path,
                         const std::filesystem::path* diagnostic) {
  ordered_json out;
  out["status"] = status;
  out["document"] = document.is_null() ? ordered_json(nullptr) : ordered_json(document);
  out["path"] = path_text(path);
  out["diagnosticPath"] = diagnostic ? ordered_json(path_text(*diagnostic)) : ordered_json(nullptr);
  return out;
}

// A recovery is reported only once the rename has worked; if it fails, the whole load fails with
// that error.
std::expected<ordered_json, std::string> recover(const std::filesystem::path& path, std::string_view kind,
                                                 std::string_view status) {
  auto moved = preserve_invalid_settings(path, kind);
  if (!moved) return std::unexpected(moved.error());
  return load_result(status, nullptr, path, &*moved);
}

std::string read_error(const std::filesystem::path& path, const std::string& cause) {
  return "Could not read QRN settings " + path_text(path) + ": " + cause;
}

// The stored document when it is valid settings; nothing when there is no
// file or it would be recovered as corrupt or unsupported.
std::expected<std::optional<json>, std::string> read_valid_document(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = read_file_bytes(path, kMaxSettingsBytes);
  // These cases must agree with load_settings: what it moves aside is empty here, and what it
  // reports as a read error, invalid UTF-8 included, is an error here too.
  if (!bytes && bytes.error() == std::errc::file_too_large) return std::nullopt;
  if (!bytes) return std::unexpected(read_error(path, system_error_text(bytes.error())));
  if (!is_valid_utf8(*bytes)) return std::unexpected(read_error(path, kInvalidUtf8Text));
  auto value = parse_json(*bytes);
  if (!value || !validate_settings_document(*value)) return std::nullopt;
  return std::move(*value);
}

struct Written {
  std::filesystem::path path, backup;
  bool backed_up = false;
};

// Neither validates nor locks: the caller passes a document with a good envelope and holds
// document_lock(), which also keeps two threads off the one fixed temp file name.
std::expected<Written, std::string> write_document(const std::filesystem::path& dir, const json& document) {
  // The configuration folder is the program's own: private when it is made.
  if (auto made = create_private_folders(dir); !made) {
    return std::unexpected("Could not create QRN config directory " + path_text(dir) + ": " +
                           system_error_text(made.error()));
  }

  std::string text;
  try {
    // dump throws when a string is not valid UTF-8. Encoding before the replacement leaves the
    // stored file as it was in that case.
    text = document.dump(2) + "\n";
  } catch (const json::exception& e) {
    return std::unexpected(std::string("Could not encode QRN settings: ") + e.what());
  }

  Written out{dir / kSettingsFileName, dir / (std::string(kSettingsFileName) + ".bak")};
  auto replaced = replace_file_contents(out.path, text,
                                        {.temp_path = dir / (std::string(kSettingsFileName) + ".tmp"),
                                         .sync = true,
                                         .backup_path = out.backup,
                                         .mode = 0600,
                                         .own_record = true});
  if (!replaced) {
    const std::string cause = system_error_text(replaced.error().error);
    // Each step has to return, because the code after the switch reads the result as a success; a
    // new ReplaceStep needs its own case.
    switch (replaced.error().step) {
      case ReplaceStep::create_temp: return std::unexpected("Could not create QRN settings temp file: " + cause);
      case ReplaceStep::write_temp:
      case ReplaceStep::sync_temp: return std::unexpected("Could not flush QRN settings temp file: " + cause);
      case ReplaceStep::backup: return std::unexpected("Could not preserve QRN settings backup: " + cause);
      case ReplaceStep::rename: return std::unexpected("Could not atomically replace QRN settings: " + cause);
    }
  }
  out.backed_up = replaced->backed_up;
  return out;
}

}  // namespace

std::expected<void, std::string> validate_settings_document(const json& document) {
  if (!document.is_object()) return std::unexpected(std::string("QRN settings document must be a JSON object."));
  auto schema = document.find("schema");
  if (schema == document.end() || !schema->is_string() || schema->get<std::string>() != kSettingsSchema) {
    return std::unexpected(std::string("QRN settings schema must be orven-qrn-settings."));
  }
  auto version = document.find("version");
  if (version == document.end() || !is_version_one(*version)) {
    return std::unexpected(std::string("QRN settings version must be 1."));
  }
  auto settings = document.find("settings");
  if (settings == document.end() || !settings->is_object()) {
    return std::unexpected(std::string("QRN settings payload must be an object."));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> preserve_invalid_settings(const std::filesystem::path& document,
                                                                            std::string_view kind) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 counts negative; zero keeps a minus sign out of the name. With kind
  // "corrupt" and a count of 1700000000000000000 the target is
  // "qrn-settings.corrupt-1700000000000000000.json".
  if (nanos < 0) nanos = 0;
  auto target = document.parent_path() / ("qrn-settings." + std::string(kind) + "-" + std::to_string(nanos) + ".json");
  if (auto moved = atomic_replace(document, target); !moved) {
    return std::unexpected("Could not preserve invalid QRN settings " + path_text(document) + ": " +
                           system_error_text(moved.error()));
  }
  return target;
}

std::expected<ordered_json, std::string> load_settings(const AppFolders& folders) {
  auto dir = config_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / kSettingsFileName;
  std::lock_guard lock(document_lock());

  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return load_result("missing", nullptr, path, nullptr);

  auto bytes = read_file_bytes(path, kMaxSettingsBytes);
  if (!bytes && bytes.error() == std::errc::file_too_large) return recover(path, "corrupt", "recovered_corrupt");
  // Other read failures leave the file in place, since a missing permission, for one, does not
  // show that the content is bad.
  if (!bytes) return std::unexpected(read_error(path, system_error_text(bytes.error())));
  if (!is_valid_utf8(*bytes)) return std::unexpected(read_error(path, kInvalidUtf8Text));

  auto value = parse_json(*bytes);
  if (!value) return recover(path, "corrupt", "recovered_corrupt");
  // The order sets the status: version 2 or another schema ends here as unsupported, while version
  // 1 with "settings": [] passes and then fails the full check below as corrupt.
  if (!has_known_envelope(*value)) return recover(path, "unsupported", "recovered_unsupported");
  if (!validate_settings_document(*value)) return recover(path, "corrupt", "recovered_corrupt");
  return load_result("loaded", *value, path, nullptr);
}

std::expected<ordered_json, std::string> save_settings(const AppFolders& folders, const json& document) {
  // Comes before the lock and the disk, so a refused document changes neither the file nor its
  // backup.
  if (auto valid = validate_settings_document(document); !valid) return std::unexpected(valid.error());
  auto dir = config_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(document_lock());

  json merged = document;
  // A stored file that cannot be read keeps nothing from it; the page's
  // copy then stands, as the save never depended on reading it.
  if (auto stored = read_valid_document(*dir / kSettingsFileName); stored && *stored) {
    for (auto member : kProgramSettingsMembers) {
      // With "A" sent and "B" stored for a member, "B" is written. A member that the stored file
      // lacks stays as the page sent it.
      auto kept = (*stored)->find(member);
      if (kept != (*stored)->end()) merged[std::string(member)] = *kept;
    }
  }
  auto written = write_document(*dir, merged);
  if (!written) return std::unexpected(written.error());
  ordered_json out;
  out["path"] = path_text(written->path);
  out["backupPath"] = written->backed_up ? ordered_json(path_text(written->backup)) : ordered_json(nullptr);
  return out;
}

std::expected<void, std::string> change_settings_document(const AppFolders& folders, const SettingsChange& change) {
  auto dir = config_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  // Held while change runs as well, so no other thread here writes between the read and the write.
  // The mutex is not recursive, so change must not call load_settings, save_settings or this
  // function.
  std::lock_guard lock(document_lock());
  const auto path = *dir / kSettingsFileName;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and is not taken
  // for a missing file that may be created afresh.
  const bool present = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  auto stored = read_valid_document(path);
  if (!stored) return std::unexpected(stored.error());
  if (present && !*stored) {
    // Only an error matters here: with no document to save, true and false both end without a
    // write.
    auto changed = change(nullptr);
    if (!changed) return std::unexpected(changed.error());
    return {};
  }
  json document = *stored ? std::move(**stored)
                          : json{{"schema", kSettingsSchema}, {"version", 1}, {"settings", json::object()}};
  // change edits a copy in memory, so an error or false leaves the disk untouched. It must keep
  // the envelope valid: the result is written without another check, and the next load would move
  // a broken one aside.
  auto changed = change(&document);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return {};
  if (auto written = write_document(*dir, document); !written) return std::unexpected(written.error());
  return {};
}

}  // namespace strandel
