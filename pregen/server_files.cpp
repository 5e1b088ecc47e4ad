#include "pregen/server_files.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/java_properties.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "pregen/pregen_text.hpp"

namespace strandel::pregen {

namespace {

constexpr std::size_t kMaxSettingsFileBytes = 16u << 20;

// The server runs offline-mode, so it also listens on loopback only and
// admits nobody who is not on its (empty) white list.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPregenSettings{{
    {"max-tick-time", "-1"},
    {"sync-chunk-writes", "false"},
    {"online-mode", "false"},
    {"view-distance", "10"},
    {"simulation-distance", "4"},
    {"server-ip", "127.0.0.1"},
    {"white-list", "true"},
    {"enforce-whitelist", "true"},
}};

// By a synced temporary sibling and a rename: a reader (or the server)
// finds the old file or the new one, never half of it. The new file keeps
// the old one's mode, owner and attributes (an ACL that lets the server's
// account read it).
// The answer is the words naming a file that could not keep its owner.
std::expected<std::optional<std::string>, std::error_code> write_whole(const std::filesystem::path& path,
                                                                       std::string_view bytes) {
  auto done = replace_file_contents(path, bytes, {.sync = true, .mode = 0666, .keep_replaced = true});
  if (!done) return std::unexpected(done.error().error);
  if (done->owner_not_kept) return owner_not_kept_words(path_text(path));
  return std::nullopt;
}

}  // namespace

std::optional<bool> read_eula_acceptance(const std::filesystem::path& eula_path) {
  auto bytes = read_file_bytes(eula_path, kMaxSettingsFileBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  for (auto line : split_lines(*bytes)) {
    if (ascii_lower(trim_white_space(line)) == "eula=true") return true;
  }
  return false;
}

bool eula_accepted(const std::filesystem::path& eula_path) { return read_eula_acceptance(eula_path).value_or(false); }

std::expected<std::optional<std::string>, std::string> write_accepted_eula(const std::filesystem::path& server_root) {
  auto done = write_whole(server_root / "eula.txt", kAcceptedEulaContent);
  if (!done) return std::unexpected("could not write eula.txt: " + system_error_text(done.error()));
  return std::move(*done);
}

std::expected<std::optional<std::string>, std::string> write_pregen_server_properties(
    const std::filesystem::path& server_root) {
  const auto file = server_root / "server.properties";
  std::string old;
  if (auto bytes = read_file_bytes(file, kMaxSettingsFileBytes)) {
    old = std::move(*bytes);
  } else if (bytes.error() != std::errc::no_such_file_or_directory) {
    // Never rewrite a file whose other lines could not be read.
    return std::unexpected("could not write server.properties: " + system_error_text(bytes.error()));
  }
  // Taken apart as the server's Java reads it: every logical line that sets
  // one of the settings goes (wherever it hides: after a continuation, with
  // ":" or a blank as separator, repeated), every other line stays byte for
  // byte, and the settings follow once at the end, where they win.
  auto entries = parse_properties(old);
  if (!entries) {
    return std::unexpected("could not write server.properties: its " + entries.error() +
                           ", which stops Java from reading the file; correct that line and try again");
  }
  std::string text;
  text.reserve(old.size() + 256);
  const PropertiesEntry* last = nullptr;
  for (const auto& entry : *entries) {
    const bool managed = entry.key && std::ranges::any_of(kPregenSettings, [&](const auto& setting) {
      return setting.first == *entry.key;
    });
    if (managed) continue;
    text.append(old, entry.begin, entry.end - entry.begin);
    last = &entry;
  }
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += '\n';
  // A file that ended inside a continuation would take the first setting
  // into its last line; an empty line ends that line first.
  if (last && last->open_at_end) text += '\n';
  for (const auto& [key, value] : kPregenSettings) text += std::string(key) + "=" + std::string(value) + "\n";
  auto done = write_whole(file, text);
  if (!done) return std::unexpected("could not write server.properties: " + system_error_text(done.error()));
  return std::move(*done);
}

}  // namespace strandel::pregen
