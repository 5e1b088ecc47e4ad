/*
 * Finds a launcher instance and its game folder around a picked path, and reads the launcher's
 * files there. find_game_folder decides by looking at names and at what exists on disk, and the
 * lookups of instance.cfg and mmc-pack.json take the instance folder from its answer.
 * launcher_folder_of instead works on the path text alone and never touches the disk. No state is
 * kept between calls, so a changed folder is seen by the next call.
 */
#include "platform/game_folder.hpp"

#include "platform/files.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a missing or unreadable path from throwing: it counts as no
// folder. Links are followed.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The path without trailing separators, so "pack/minecraft/" names
// "minecraft" and has the parent "pack".
fs::path trimmed(const fs::path& path) {
  // One character is kept, so "/" stays the root instead of becoming an empty path.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(std::move(text));
}

bool is_game_folder_name(const fs::path& name) { return name == "minecraft" || name == ".minecraft"; }

bool holds_launcher_files(const fs::path& folder) {
  return is_file(folder / "instance.cfg") || is_file(folder / "mmc-pack.json");
}

}  // namespace

GameFolder find_game_folder(const fs::path& folder) {
  const fs::path bare = trimmed(folder);
  // A bare relative "minecraft" has no parent path to look in, so it goes on to the checks below.
  if (is_game_folder_name(bare.filename()) && bare.has_relative_path() && bare.has_parent_path() &&
      holds_launcher_files(bare.parent_path()))
    return {bare.parent_path(), folder};
  // These look inside the picked folder itself. A mods/ of its own keeps a plain game folder from
  // being passed over for a nested one, unless launcher files are there too.
  const bool launcher = holds_launcher_files(folder);
  const bool own_mods = is_folder(folder / "mods");
  for (const char* name : {".minecraft", "minecraft"}) {
    const fs::path game = folder / name;
    if (is_folder(game) && (launcher || (!own_mods && is_folder(game / "mods")))) return {folder, game};
  }
  return {folder, folder};
}

std::optional<fs::path> instance_cfg_of(const fs::path& folder) {
  fs::path cfg = find_game_folder(folder).instance / "instance.cfg";
  if (is_file(cfg)) return cfg;
  return std::nullopt;
}

std::optional<fs::path> instance_pack_file_of(const fs::path& folder) {
  fs::path pack = find_game_folder(folder).instance / "mmc-pack.json";
  if (is_file(pack)) return pack;
  return std::nullopt;
}

std::optional<std::string> instance_cfg_value(const fs::path& cfg, std::string_view key) {
  // instance.cfg is a few kilobytes; anything far larger is not a launcher file.
  constexpr std::size_t kMaxInstanceCfgBytes = 1u << 20;
  auto text = read_file_bytes(cfg, kMaxInstanceCfgBytes);
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline leaves nothing behind, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The '=' must follow the key directly: key "Name" takes "Name=My pack" and answers "My pack",
    // but passes over "NameExtra=1". An empty value is answered as an empty string, not as none.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

std::optional<fs::path> launcher_folder_of(const GameFolder& folders) {
  fs::path instance = trimmed(folders.instance);
  const fs::path game = trimmed(folders.game);
  // A game folder picked alone, with no launcher files beside it, still
  // names its instance by where it lies.
  if (instance == game && is_game_folder_name(game.filename()) && game.has_parent_path())
    instance = game.parent_path();
  // For /home/u/launcher/instances/Pack/minecraft picked alone, instance has become
  // .../instances/Pack, its parent is named "instances", and the answer is /home/u/launcher.
  if (!instance.has_relative_path() || !instance.has_parent_path()) return std::nullopt;
  const fs::path instances = instance.parent_path();
  if (instances.filename() != "instances" || !instances.has_relative_path() || !instances.has_parent_path())
    return std::nullopt;
  fs::path launcher = instances.parent_path();
  if (launcher.empty()) return std::nullopt;
  return launcher;
}

}  // namespace strandel
