#pragma once
// The update journal: written once by the desktop program in phase
// "prepared", then owned by the updater, which records in it how far the swap
// of the installed files has come.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace strandel {

inline constexpr std::string_view kUpdateJournalSchema = "vqk.qrn.update-journal.v1";

enum class UpdatePhase { prepared, swapped, launched, confirmed, rolled_back };

std::string_view update_phase_text(UpdatePhase phase);

struct UpdateJournal {
  std::string schema{kUpdateJournalSchema};
  std::string session_id;
  std::string target_version;
  std::uint32_t parent_pid = 0;
  std::filesystem::path install_dir;
  std::filesystem::path application_path;
  std::filesystem::path staging_dir;
  std::filesystem::path confirmation_path;
  UpdatePhase phase = UpdatePhase::prepared;
  bool operator==(const UpdateJournal&) const = default;

  // Identity, the scope of the paths and the installed executable's name.
  std::expected<void, std::string> validate() const;
  // Replaces the journal through "<name>.json.tmp", synced before and after
  // the rename so that a crash leaves the old or the new journal.
  std::expected<void, std::string> save(const std::filesystem::path& journal_path) const;

  // "<session id>:<target version>", the text the new program confirms with.
  std::string confirmation_text() const { return session_id + ":" + target_version; }
};

// The journal's bytes; the error is the reader's text, which callers prefix
// with "Cannot decode update journal: ".
std::expected<UpdateJournal, std::string> read_update_journal(std::string_view bytes);
std::expected<std::string, std::string> write_update_journal(const UpdateJournal& journal);

// Reads the file and decodes it, with the prefixes both programs use.
std::expected<UpdateJournal, std::string> load_update_journal(const std::filesystem::path& journal_path);

// Path prefix and equality by components: redundant separators and inner "."
// do not matter, ".." is compared literally.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace strandel
