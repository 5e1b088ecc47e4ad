#include "streams_reflowing/config_patch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <limits>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "vanilla_data/file_access.hpp"

namespace strandel::streams_reflowing {

namespace fs = std::filesystem;

namespace {

using K = SettingKind;

std::string setting_error(std::string_view name, std::string_view what) {
  return "Streams Reflowing setting " + std::string(name) + " " + std::string(what);
}

struct Line {
  std::string_view content;
  std::string_view terminator;
};

// Where a comment starts in the text after "=": a "#" outside a
// double-quoted string. Single quotes are not tracked.
std::size_t comment_start(std::string_view value) {
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The position of the "=" that ends the setting's key on this line, if the
// line sets exactly this name.
std::optional<std::size_t> setting_equals(std::string_view content, std::string_view name) {
  const std::string_view trimmed = trim_white_space(content);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - content.data());
  const std::string_view rest = content.substr(start);
  if (!rest.starts_with(name)) return std::nullopt;
  const std::size_t equals = rest.find('=', name.size());
  if (equals == std::string_view::npos) return std::nullopt;
  if (!trim_white_space(rest.substr(name.size(), equals - name.size())).empty()) return std::nullopt;
  return start + equals;
}

std::string display(const fs::path& path) { return path_text(path); }

}  // namespace

std::string decimal_text(double value) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  (void)error;  // the buffer holds any fixed-notation double
  return std::string(buffer, end);
}

std::expected<std::string, std::string> validate_value(std::string_view name, const json& value) {
  const SettingSpec* spec = nullptr;
  for (const auto& s : setting_specs())
    if (name == s.name) spec = &s;
  if (!spec) return std::unexpected("unsupported Streams Reflowing setting: " + std::string(name));

  switch (spec->kind) {
    case K::boolean:
      if (!value.is_boolean()) return std::unexpected(setting_error(name, "must be boolean"));
      return value.get<bool>() ? "true" : "false";
    case K::level:
      if (!value.is_string()) return std::unexpected(setting_error(name, "must be a string"));
      for (const char* level : kAccuracyLevels)
        if (value.get_ref<const std::string&>() == level) return "\"" + std::string(level) + "\"";
      return std::unexpected(setting_error(name, "has an unsupported value"));
    case K::whole: {
      // A number written with a fraction or exponent (5.0, 1e3) is parsed as a float, so it is refused here.
      const bool fits = value.is_number_integer() &&
                        (!value.is_number_unsigned() ||
                         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
      if (!fits) return std::unexpected(setting_error(name, "must be an integer"));
      const auto v = value.get<std::int64_t>();
      if (v < static_cast<std::int64_t>(spec->min) || v > static_cast<std::int64_t>(spec->max))
        return std::unexpected(setting_error(name, "is outside its supported range"));
      return std::to_string(v);
    }
    case K::decimal: {
      if (!value.is_number()) return std::unexpected(setting_error(name, "must be a finite number"));
      const double v = value.get<double>();
      if (v < spec->min || v > spec->max) return std::unexpected(setting_error(name, "is outside its supported range"));
      return decimal_text(v);
    }
  }
  return std::unexpected("unsupported Streams Reflowing setting: " + std::string(name));
}

std::expected<std::string, std::string> patch_config_text(std::string_view text, const ChangeSet& changes) {
  struct Pending {
    std::string_view name;
    std::string toml;
    int occurrences = 0;
  };
  std::vector<Pending> pending;
  pending.reserve(changes.size());
  for (const auto& [name, value] : changes) {
    auto toml = validate_value(name, value);
    if (!toml) return std::unexpected(toml.error());
    pending.push_back({name, std::move(*toml)});
  }

  std::string out;
  out.reserve(text.size() + 8 * changes.size());
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::size_t length = feed == std::string_view::npos ? text.size() : feed + 1;
    std::string_view content = text.substr(0, length);
    text.remove_prefix(length);
    std::string_view terminator;
    if (content.ends_with("\r\n")) {
      terminator = content.substr(content.size() - 2);
    } else if (content.ends_with('\n')) {
      terminator = content.substr(content.size() - 1);
    }
    content.remove_suffix(terminator.size());

    bool rewritten = false;
    for (auto& change : pending) {
      auto equals = setting_equals(content, change.name);
      if (!equals) continue;
      ++change.occurrences;
      const std::string_view after = content.substr(*equals + 1);
      const std::size_t comment = comment_start(after);
      out.append(content.substr(0, *equals)).append("= ").append(change.toml);
      if (comment != std::string_view::npos) out.append(" ").append(after.substr(comment));
      rewritten = true;
      break;
    }
    if (!rewritten) out.append(content);
    out.append(terminator);
  }

  for (const auto& change : pending) {
    if (change.occurrences == 0)
      return std::unexpected("Streams Reflowing config does not contain setting " + std::string(change.name));
    if (change.occurrences > 1)
      return std::unexpected("Streams Reflowing config contains duplicate setting " + std::string(change.name));
  }
  return out;
}

std::string backup_stamp(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &utc);
  return std::string(buffer, n);
}

std::expected<ApplyResult, std::string> apply_config_changes(const fs::path& profile_path, const ChangeSet& changes,
                                                             std::string_view stamp,
                                                             const std::optional<std::string>& expected_fingerprint) {
  if (changes.empty()) return std::unexpected(std::string("No Streams Reflowing config changes were provided"));
  auto profile = inspect_profile(profile_path);
  if (!profile) return std::unexpected(profile.error());
  if (!profile->available) return std::unexpected(std::string("Streams Reflowing is not installed in the active profile"));
  if (!profile->config_file) return std::unexpected(std::string("streamsreflowing-common.toml is missing"));
  const fs::path config = *profile->config_file;

  auto old_text = read_config_text(config);
  if (!old_text) return std::unexpected(old_text.error());
  // The check is made on the very bytes that are patched and backed up, so a
  // change made since the page looked is never overwritten unseen.
  if (expected_fingerprint && fingerprint_of(*old_text) != *expected_fingerprint)
    return std::unexpected(std::string(kConfigChangedText));
  auto new_text = patch_config_text(*old_text, changes);
  if (!new_text) return std::unexpected(new_text.error());

  const fs::path backup = config.parent_path() / (std::string(kConfigFileName) + ".qrn-backup-" + std::string(stamp));
  const std::string backup_shown = display(backup);
  const std::string exists_text = "Streams Reflowing backup already exists: " + backup_shown;
  if (path_exists(backup)) return std::unexpected(exists_text);

  struct stat config_stat{};
  if (::stat(config.c_str(), &config_stat) != 0)
    return std::unexpected("Could not read " + display(config) + ": " + system_error_text(errno));
  const mode_t mode = config_stat.st_mode & 07777;

  // The backup is made exclusively (two applies in one second cannot share
  // it) and is on disk before the configuration changes.
  {
    UniqueFd fd(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST) return std::unexpected(exists_text);
      return std::unexpected("Could not create Streams Reflowing backup: " + system_error_text(errno));
    }
    auto written = write_all(fd.get(), *old_text);
    if (written) written = sync_fd(fd.get());
    if (!written) {
      ::unlink(backup.c_str());
      return std::unexpected("Could not create Streams Reflowing backup: " + system_error_text(written.error()));
    }
  }

  // The new text replaces the file in one rename, so the mod never sees a cut
  // file; a link at the configuration's name keeps pointing at the new text.
  auto fail_update = [&](std::error_code error) {
    ::unlink(backup.c_str());
    return std::unexpected("Could not update Streams Reflowing config: " + system_error_text(error));
  };
  std::error_code ec;
  const fs::path target = fs::is_symlink(config, ec) ? fs::canonical(config, ec) : config;
  if (ec) return fail_update(ec);
  auto replaced = replace_file_contents(target, *new_text, {.sync = true, .mode = mode, .exact_mode = true});
  if (!replaced) return fail_update(replaced.error().error);
  // The new text is in place now; the backup stays as the way back even if
  // the folder cannot be flushed.
  if (auto synced = sync_directory(target.parent_path().empty() ? fs::path(".") : target.parent_path()); !synced)
    return std::unexpected("Could not update Streams Reflowing config: " + system_error_text(synced.error()));

  auto fingerprint = sha256_file(config);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  ApplyResult result{*profile->config_path, backup_shown, std::move(*fingerprint), {}};
  for (const auto& [name, _] : changes) result.changed_keys.push_back(name);
  return result;
}

ordered_json apply_result_json(const ApplyResult& result) {
  return ordered_json{{"configPath", result.config_path},
                      {"backupPath", result.backup_path},
                      {"configFingerprint", result.config_fingerprint},
                      {"changedKeys", result.changed_keys}};
}

}  // namespace strandel::streams_reflowing
