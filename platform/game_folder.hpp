#pragma once
// One reading of a launcher instance for every area. A launcher keeps an
// instance in a folder of its own (with "instance.cfg" and "mmc-pack.json")
// and the game's files (mods/, saves/, config/, resourcepacks/, options.txt)
// in its game folder: the instance folder itself, its "minecraft/" or its
// ".minecraft/". A user may pick either folder; Sources, Pre-generation,
// Streams Reflowing and Worlds all find the game folder, the launcher files
// and the launcher around them through here, so every area reads the same
// folders of one instance.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace strandel {

struct GameFolder {
  // The folder the launcher keeps the instance in: the one holding
  // "instance.cfg" or "mmc-pack.json", else the game folder itself.
  std::filesystem::path instance;
  // Where mods/, saves/, config/, resourcepacks/ and options.txt are.
  std::filesystem::path game;
  bool operator==(const GameFolder&) const = default;
};

// The instance and game folder of a picked folder, in this order:
// - a folder named "minecraft" or ".minecraft" whose parent holds the
//   launcher's files is the game folder of that parent;
// - a folder holding ".minecraft" (else "minecraft") as a folder keeps its
//   game there when it holds the launcher's files, or when it has no mods/
//   of its own and that folder has one;
// - any other folder is its own game folder.
// Paths are joined onto the folder as given; nothing is made canonical.
GameFolder find_game_folder(const std::filesystem::path& folder);

// "instance.cfg" of the instance the folder is, or is the game folder of,
// when it is a regular file.
std::optional<std::filesystem::path> instance_cfg_of(const std::filesystem::path& folder);
// "mmc-pack.json" of that instance, when it is a regular file.
std::optional<std::filesystem::path> instance_pack_file_of(const std::filesystem::path& folder);

// The value of the first "<key>=" line of a launcher's instance.cfg, as
// written; none when the file is unreadable, too large or has no such line.
std::optional<std::string> instance_cfg_value(const std::filesystem::path& cfg, std::string_view key);

// The launcher's own folder, which holds "instances/" and "libraries/":
// <launcher>/instances/<instance> with the game folder at its root, in
// "minecraft/" or in ".minecraft/" (the names exactly so). None elsewhere.
std::optional<std::filesystem::path> launcher_folder_of(const GameFolder& folders);

}  // namespace strandel
