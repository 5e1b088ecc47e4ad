/*
 * Builds a summary of a launcher instance by reading its folders, and changes nothing on disk. The
 * scan finds the game folder, then fills one MinecraftInstanceScan step by step: versions, mod
 * count, worlds, the client verdict, and Java. The verdict depends on the mod count and worlds, so
 * it must come after them. Only a root that is not a folder is an error; a part that cannot be
 * read keeps its default.
 */
#include "pregen/instance_scan.hpp"

#include <algorithm>

#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/archives/mod_files.hpp"
#include "platform/files.hpp"
#include "platform/game_folder.hpp"
#include "pregen/pregen_text.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

// 16 shifted left by 20 bits is 16777216 bytes, or 16 MiB. A larger pack file counts as unreadable
// and leaves the versions unset.
constexpr std::size_t kMaxPackFileBytes = 16u << 20;

void read_versions(const fs::path& pack_file, MinecraftInstanceScan& scan) {
  auto bytes = read_file_bytes(pack_file, kMaxPackFileBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return;
  // The last argument turns exceptions off: broken JSON gives a discarded value, which the object
  // test below then rejects.
  json pack = json::parse(*bytes, nullptr, false);
  if (!pack.is_object()) return;
  auto components = pack.find("components");
  if (components == pack.end() || !components->is_array()) return;
  for (const auto& component : *components) {
    if (!component.is_object()) continue;
    auto uid = component.find("uid");
    if (uid == component.end() || !uid->is_string()) continue;
    std::optional<std::string>* target = nullptr;
    if (uid->get_ref<const std::string&>() == "net.neoforged") target = &scan.neoforge_version;
    else if (uid->get_ref<const std::string&>() == "net.minecraft") target = &scan.minecraft_version;
    if (!target) continue;
    auto version = component.find("version");
    // The last entry with a given uid decides. If a later one has no text version, it clears what
    // an earlier one set.
    if (version != component.end() && version->is_string()) *target = version->get<std::string>();
    else target->reset();
  }
}

// Calls visit with every readable entry of the folder; false when it cannot be listed.
template <class Visit>
bool for_each_entry(const fs::path& folder, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  // An error part-way ends the walk but still returns true, so visitors may have seen only some of
  // the entries.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) visit(it->path());
  return true;
}

}  // namespace

std::expected<MinecraftInstanceScan, std::string> scan_minecraft_instance(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected(missing_folder_text("instance", root));
  MinecraftInstanceScan scan;
  // The game folder and the launcher's files as every area finds them.
  const fs::path game = find_game_folder(root).game;
  if (auto pack = instance_pack_file_of(root)) read_versions(*pack, scan);
  // Mods as every area counts them: strays named like jars are none.
  if (auto mods = read_mods_folder(game / "mods")) scan.mod_count = static_cast<std::uint32_t>(mods->mods.size());
  for_each_entry(game / "saves", [&](const fs::path& entry) {
    std::error_code e;
    // A folder under saves counts as a world only when it holds a regular level.dat.
    if (!fs::is_regular_file(entry / "level.dat", e)) return;
    scan.world_candidates.push_back({entry_name(entry), path_text(game / "saves" / entry.filename())});
  });
  // Directory order is unspecified, so sorting by bytes gives the page a steady list.
  std::stable_sort(scan.world_candidates.begin(), scan.world_candidates.end(),
                   [](const InstanceWorld& a, const InstanceWorld& b) { return bytes_less(a.name, b.name); });
  bool root_jar = false;
  for_each_entry(game, [&](const fs::path& entry) { root_jar = root_jar || is_jar_name(entry_name(entry)); });
  // With 12 mods and one world this is true, but a single jar directly in the game folder makes it
  // false.
  scan.client_instance = scan.mod_count >= 1 && !scan.world_candidates.empty() && !root_jar;
  if (auto cfg = instance_cfg_of(root)) {
    // A relative path or one without an existing file is dropped, leaving java_path empty.
    auto java = instance_cfg_value(*cfg, "JavaPath");
    if (java && is_existing_absolute_file(*java)) scan.java_path = lossy_utf8(*java);
  }
  return scan;
}

}  // namespace strandel::pregen
