/*
 * Converts an update journal between its struct and JSON text, checks its contents, and stores it
 * on disk. Reading goes from file bytes through a strict field check to typed members, and writing
 * produces the same keys from those members. Decoding settles only shape and types; whether the
 * identity and paths are acceptable is decided by a separate validate() call, which neither
 * loading nor saving makes. Saving goes through a temporary file beside the journal and counts as
 * done only when the folder has been synced too.
 */
#include "update/journal.hpp"

#include <array>
#include <vector>

#include "common/json.hpp"
#include "common/record_json.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

// The position of each key matters: read_update_journal takes the fields by index, so parentPid
// must stay at index 3 and phase at 8. The writer spells the same keys out again, so a renamed or
// added key has to change in both places.
constexpr std::array<std::string_view, 9> kJournalFields = {
    "schema",          "sessionId",  "targetVersion",    "parentPid", "installDir",
    "applicationPath", "stagingDir", "confirmationPath", "phase"};

// read_phase searches this list, so a phase left out of it could be written to a journal but not
// read back.
constexpr std::array<UpdatePhase, 5> kPhases = {UpdatePhase::prepared, UpdatePhase::swapped, UpdatePhase::launched,
                                                UpdatePhase::confirmed, UpdatePhase::rolled_back};

constexpr std::array<std::string_view, 3> kInstalledNames = {"orven_strandel_next", "orven_strandel_next.exe",
                                                             "ORVEN Strandel Beta.exe"};

// Components as a path walk sees them: the root, then names; "." only when
// it leads a relative path.
std::vector<std::string> components(const std::string& path) {
  // For example "/opt//app/./bin/" gives "/", "opt", "app", "bin", while "./a" gives ".", "a". An
  // empty path gives no components, which callers must expect before using back().
  std::vector<std::string> out;
  std::size_t start = 0;
  // The root becomes a component of its own, so "/a" and "a" never compare equal. Further leading
  // slashes yield empty parts, which are dropped.
  if (!path.empty() && path.front() == '/') {
    out.emplace_back("/");
    start = 1;
  }
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && (part != "." || (out.empty() && start == 0))) out.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::expected<UpdatePhase, std::string> read_phase(const RecordValue& value) {
  auto text = record_string(value);
  if (!text) return std::unexpected(text.error());
  for (auto phase : kPhases)
    if (*text == update_phase_text(phase)) return phase;
  return std::unexpected("unknown variant `" + *text +
                         "`, expected one of `prepared`, `swapped`, `launched`, `confirmed`, `rolledBack`");
}

std::expected<std::uint32_t, std::string> read_pid(const RecordValue& value) {
  auto number = record_u64(value);
  // The number reader's own error is replaced so that the message names u32, the type this field
  // has.
  if (!number) return std::unexpected(std::string(record_type_error(value, "u32")));
  // Tested before the cast: 4294967295 passes, whereas 4294967296 would otherwise narrow to
  // process id 0.
  if (*number > 0xffffffffu) return std::unexpected("invalid value: integer `" + std::to_string(*number) + "`, expected u32");
  return static_cast<std::uint32_t>(*number);
}

std::expected<std::filesystem::path, std::string> read_path(const RecordValue& value) {
  auto text = record_string(value);
  if (!text) return std::unexpected(text.error());
  return std::filesystem::path(*text);
}

}  // namespace

// These names are the stored form of a phase, and read_phase matches them exactly, including case.
// Changing one makes journals already on disk unreadable.
std::string_view update_phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::prepared: return "prepared";
    case UpdatePhase::swapped: return "swapped";
    case UpdatePhase::launched: return "launched";
    case UpdatePhase::confirmed: return "confirmed";
    case UpdatePhase::rolled_back: return "rolledBack";
  }
  return "prepared";
}

// Comparing whole components keeps "/a/bc" from counting as inside "/a/b", which a plain text
// prefix would allow. Equal paths count as a match, and an empty base matches every path.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = components(path.native());
  auto b = components(base.native());
  // std::equal below takes no end for the second range, so without this test a longer base would
  // read past the end of p.
  if (b.size() > p.size()) return false;
  return std::equal(b.begin(), b.end(), p.begin());
}

std::expected<UpdateJournal, std::string> read_update_journal(std::string_view bytes) {
  auto value = parse_record_json(bytes);
  if (!value) return std::unexpected(value.error());
  auto f = record_exact_fields(*value, "struct UpdateJournal", kJournalFields);
  if (!f) return std::unexpected(f.error());
  UpdateJournal out;
  std::string error;
  // The chain stops at the first field that fails, and the text left in error is what the caller
  // gets.
  if (record_read(*(*f)[0], record_string, out.schema, error) &&
      record_read(*(*f)[1], record_string, out.session_id, error) &&
      record_read(*(*f)[2], record_string, out.target_version, error) &&
      record_read(*(*f)[3], read_pid, out.parent_pid, error) &&
      record_read(*(*f)[4], read_path, out.install_dir, error) &&
      record_read(*(*f)[5], read_path, out.application_path, error) &&
      record_read(*(*f)[6], read_path, out.staging_dir, error) &&
      record_read(*(*f)[7], read_path, out.confirmation_path, error) &&
      record_read(*(*f)[8], read_phase, out.phase, error))
    return out;
  return std::unexpected(error);
}

// ordered_json keeps insertion order, so the keys come out in the order of these assignments.
std::expected<std::string, std::string> write_update_journal(const UpdateJournal& j) {
  ordered_json doc = ordered_json::object();
  doc["schema"] = j.schema;
  doc["sessionId"] = j.session_id;
  doc["targetVersion"] = j.target_version;
  doc["parentPid"] = j.parent_pid;
  doc["installDir"] = j.install_dir.native();
  doc["applicationPath"] = j.application_path.native();
  doc["stagingDir"] = j.staging_dir.native();
  doc["confirmationPath"] = j.confirmation_path.native();
  doc["phase"] = std::string(update_phase_text(j.phase));
  // dump throws on text that is not valid UTF-8. A Linux path may hold such bytes, so the
  // exception is turned into an ordinary error here.
  try {
    return doc.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<UpdateJournal, std::string> load_update_journal(const std::filesystem::path& journal_path) {
  auto bytes = read_file_bytes(journal_path, 1 << 20);
  if (!bytes) return std::unexpected("Cannot read update journal: " + system_error_text(bytes.error()));
  auto journal = read_update_journal(*bytes);
  if (!journal) return std::unexpected("Cannot decode update journal: " + journal.error());
  return journal;
}

std::expected<void, std::string> UpdateJournal::validate() const {
  if (schema != kUpdateJournalSchema || session_id.empty() || target_version.empty())
    return std::unexpected(std::string("Invalid update journal identity"));
  const std::string unscoped = "Update journal paths are not safely scoped";
  auto app = components(application_path.native());
  // "/", "." and an empty path have no file name to split off. Refusing them also guarantees that
  // app.back() and app.end() - 1 below have an element to work on.
  bool has_parent = !app.empty() && app.back() != "/" && !(app.size() == 1 && app.front() == ".");
  if (!install_dir.is_absolute() || !staging_dir.is_absolute() || !path_starts_with(confirmation_path, staging_dir) ||
      !has_parent)
    return std::unexpected(unscoped);
  auto install = components(install_dir.native());
  // The executable must lie directly in the install folder: "/opt/x/orven_strandel_next" needs
  // install_dir "/opt/x". Both ranges have ends, so a folder higher up or deeper down fails on
  // length alone.
  if (!std::equal(app.begin(), app.end() - 1, install.begin(), install.end())) return std::unexpected(unscoped);
  const std::string& name = app.back();
  bool accepted = false;
  for (auto allowed : kInstalledNames) accepted = accepted || name == allowed;
  if (name == ".." || !is_valid_utf8(name) || !accepted)
    return std::unexpected(std::string("Installed QRN executable name is not accepted"));
  return {};
}

std::expected<void, std::string> UpdateJournal::save(const std::filesystem::path& journal_path) const {
  auto text = write_update_journal(*this);
  if (!text) return std::unexpected("Cannot encode update journal: " + text.error());
  auto temp = journal_path;
  // Only the last extension is replaced, so "journal.json" becomes "journal.json.tmp" in the same
  // folder, which keeps the rename within one file system.
  temp.replace_extension("json.tmp");
  ReplaceOptions options;
  options.temp_path = temp;
  options.sync = true;
  options.own_record = true;
  auto replaced = replace_file_contents(journal_path, *text, options);
  if (!replaced) {
    const char* prefix =
        replaced.error().step == ReplaceStep::rename ? "Cannot commit update journal: " : "Cannot write update journal: ";
    return std::unexpected(prefix + system_error_text(replaced.error().error));
  }
  // The rename is durable only once the folder's entry is on disk.
  auto folder = journal_path.has_parent_path() ? journal_path.parent_path() : std::filesystem::path(".");
  // An error here comes after the rename, so the new journal may already be in place although save
  // reports failure.
  if (auto synced = sync_directory(folder); !synced)
    return std::unexpected("Cannot commit update journal: " + system_error_text(synced.error()));
  return {};
}

}  // namespace strandel
