#include "streams_reflowing/config_patch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "streams_reflowing/toml_values.hpp"
#include "vanilla_data/file_access.hpp"

namespace strandel::streams_reflowing {

namespace fs = std::filesystem;

namespace {

using K = SettingKind;

std::string setting_error(std::string_view name, std::string_view what) {
  return "Streams Reflowing setting " + std::string(name) + " " + std::string(what);
}

// The byte offset of a parser position (1-based line, 1-based column
// counted in characters, a leading byte-order mark not among them).
std::size_t byte_offset(std::string_view text, const toml::source_position& at) {
  std::size_t offset = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (std::uint32_t line = 1; line < at.line && offset < text.size(); ++line) {
    const std::size_t feed = text.find('\n', offset);
    if (feed == std::string_view::npos) return text.size();
    offset = feed + 1;
  }
  for (std::uint32_t column = 1; column < at.column && offset < text.size(); ++column) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    offset += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  return std::min(offset, text.size());
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One rewrite: the bytes [begin, end) become `text`.
struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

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
  std::vector<std::pair<std::string_view, std::string>> pending;
  pending.reserve(changes.size());
  for (const auto& [name, value] : changes) {
    auto toml = validate_value(name, value);
    if (!toml) return std::unexpected(toml.error());
    pending.emplace_back(name, std::move(*toml));
  }
  if (pending.empty()) return std::string(text);

  // Settings are found where the parser finds them, as inspection lists
  // them: never inside a string or a comment that merely looks like one.
  auto document = parse_toml(text);
  if (!document) return std::unexpected("Could not parse the Streams Reflowing config: " + document.error());
  std::vector<Edit> edits;
  std::vector<const toml::node*> found;
  for (const auto& [name, toml] : pending) {
    found.clear();
    find_toml_value(*document, name, found);
    if (found.empty()) return std::unexpected("Streams Reflowing config does not contain setting " + std::string(name));
    if (found.size() > 1)
      return std::unexpected("Streams Reflowing config contains duplicate setting " + std::string(name));
    const std::size_t begin = byte_offset(text, found.front()->source().begin);
    const std::size_t end = std::max(begin, byte_offset(text, found.front()->source().end));
    std::size_t equals = begin;
    while (equals > 0 && is_blank(text[equals - 1])) --equals;
    if (equals == 0 || text[equals - 1] != '=')
      return std::unexpected("Streams Reflowing config holds " + std::string(name) +
                             " as a table, not a value; change it in the file itself");
    --equals;
    // The value's blanks and a comment after it go with the value when
    // nothing else follows on its line (an inline table may go on).
    std::size_t after = end;
    while (after < text.size() && is_blank(text[after])) ++after;
    std::size_t line_end = std::min(text.find('\n', end), text.size());
    if (line_end > end && text[line_end - 1] == '\r') --line_end;
    Edit edit{equals, end, "= " + toml};
    if (after >= line_end) {
      edit.end = line_end;
    } else if (text[after] == '#') {
      edit.end = line_end;
      edit.text.append(" ").append(text.substr(after, line_end - after));
    }
    edits.push_back(std::move(edit));
  }

  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size() + 8 * changes.size());
  std::size_t copied = 0;
  for (const auto& edit : edits) {
    out.append(text.substr(copied, edit.begin - copied)).append(edit.text);
    copied = edit.end;
  }
  out.append(text.substr(copied));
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

  // Both name the file and say what to do; the settings file is unchanged.
  auto backup_failed = [&](auto error) {
    return "Could not write the backup " + backup_shown + ": " + system_error_words(error) +
           ". The settings file is unchanged; make its folder writable, then apply again.";
  };
  auto update_failed = [&](auto error) {
    return "Could not write " + display(config) + ": " + system_error_words(error) +
           ". Make the file and its folder writable, then apply again.";
  };

  // The new text goes to the file a link at the configuration's name points
  // at, and the backup is a copy of that file.
  std::error_code ec;
  const fs::path target = fs::is_symlink(config, ec) ? fs::canonical(config, ec) : config;
  if (ec) return std::unexpected(update_failed(ec));

  // The backup is made exclusively (two applies in one second cannot share
  // it), owner-only until it has the file's mode, owner and attributes and
  // none from its folder's default ACL, and is on disk before the
  // configuration changes.
  {
    UniqueFd fd(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) return std::unexpected(exists_text);
      return std::unexpected(backup_failed(errno));
    }
    // Nothing of the folder's default ACL lets anyone in while it is written.
    std::expected<void, std::error_code> written = make_private(fd.get());
    if (written) written = write_all(fd.get(), *old_text);
    if (written) {
      // Where the folder takes less than the file has, the mode then gives no more.
      if (auto kept = keep_replaced(fd.get(), target); !kept) written = std::unexpected(kept.error().error);
    }
    if (written) written = sync_fd(fd.get());
    if (!written) {
      ::unlink(backup.c_str());
      return std::unexpected(backup_failed(written.error()));
    }
  }

  // The new text replaces the file in one rename, so the mod never sees a cut
  // file; a link at the configuration's name keeps pointing at the new text.
  auto fail_update = [&](std::error_code error) {
    ::unlink(backup.c_str());
    return std::unexpected(update_failed(error));
  };
  auto replaced = replace_file_contents(target, *new_text, {.sync = true, .keep_replaced = true});
  if (!replaced) return fail_update(replaced.error().error);
  // The new text is in place now; the backup stays as the way back even if
  // the folder cannot be flushed.
  if (auto synced = sync_directory(target.parent_path().empty() ? fs::path(".") : target.parent_path()); !synced)
    return std::unexpected(update_failed(synced.error()));

  auto fingerprint = sha256_file(config);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  ApplyResult result{*profile->config_path, backup_shown, std::move(*fingerprint), {}, std::nullopt};
  for (const auto& [name, _] : changes) result.changed_keys.push_back(name);
  // The backup, a copy of the same file, is then in the same case.
  if (replaced->owner_not_kept) result.owner_not_kept = owner_not_kept_words(display(config));
  return result;
}

ordered_json apply_result_json(const ApplyResult& result) {
  ordered_json out{{"configPath", result.config_path},
                   {"backupPath", result.backup_path},
                   {"configFingerprint", result.config_fingerprint},
                   {"changedKeys", result.changed_keys}};
  if (result.owner_not_kept) out["ownerNotKept"] = *result.owner_not_kept;
  return out;
}

}  // namespace strandel::streams_reflowing
