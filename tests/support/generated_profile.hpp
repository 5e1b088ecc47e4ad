#pragma once
// A launcher instance written by the test: <root>/instances/Example with its
// mmc-pack.json and a minecraft folder holding mod jars, datapack zips,
// resource packs and configuration files, all real archives.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::testing {

inline std::string mmc_pack_json(const std::string& minecraft, const std::string& neoforge) {
  return R"({"formatVersion":1,"components":[{"uid":"net.minecraft","version":")" + minecraft +
         R"("},{"uid":"net.neoforged","version":")" + neoforge + R"("}]})";
}

inline std::string manifest(const std::string& version) {
  return "Manifest-Version: 1.0\r\nImplementation-Version: " + version + "\r\n";
}

// A mod in namespace `ns`: one biome with colours, one random-spread
// structure set with its structure and template pool, a dimension, a
// density function and a noise.
inline std::vector<ZipEntrySpec> worldgen_mod_entries(const std::string& ns, const std::string& version) {
  return {
      {"META-INF/MANIFEST.MF", manifest(version)},
      {"data/" + ns + "/worldgen/biome/glade.json",
       R"({"effects":{"grass_color":8368696,"foliage_color":7842607,"water_color":4159204}})"},
      {"data/" + ns + "/worldgen/structure_set/towers.json",
       R"({"structures":[{"structure":")" + ns + R"(:tower","weight":1}],)"
       R"("placement":{"type":"minecraft:random_spread","spacing":32,"separation":8,"salt":1234}})"},
      {"data/" + ns + "/worldgen/structure/tower.json", "{}"},
      {"data/" + ns + "/worldgen/template_pool/tower/start.json", "{}"},
      {"data/" + ns + "/dimension/sky.json", R"({"type":"minecraft:overworld"})"},
      {"data/" + ns + "/worldgen/density_function/ridge.json", "0.5"},
      {"data/" + ns + "/worldgen/noise/ridge.json", R"({"firstOctave":-7,"amplitudes":[1]})"},
      {"assets/" + ns + "/lang/en_us.json", "{}"},
  };
}

struct GeneratedProfile {
  std::filesystem::path launcher;  // <root>
  std::filesystem::path instance;  // <root>/instances/Example
  std::filesystem::path game;      // <instance>/minecraft: the profile folder
};

// `mods` jars named mod-000.jar..., two datapacks, two resource packs (and
// one unpacked), three config files and a config sub-folder.
inline GeneratedProfile write_generated_profile(const std::filesystem::path& root, int mods = 2) {
  GeneratedProfile p{root, root / "instances" / "Example", root / "instances" / "Example" / "minecraft"};
  write_file(p.instance / "mmc-pack.json", mmc_pack_json("1.20.1", "47.1.0"));
  for (int i = 0; i < mods; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "mod%03d", i);
    write_zip(p.game / "mods" / (std::string(name) + ".jar"), worldgen_mod_entries(name, "1." + std::to_string(i)));
  }
  write_zip(p.game / "datapacks" / "terrain.zip",
            {{"pack.mcmeta", R"({"pack":{"pack_format":48}})"},
             {"data/minecraft/dimension/overworld.json", R"({"type":"minecraft:overworld"})"},
             {"data/minecraft/worldgen/density_function/overworld/continents.json", "0.25"},
             {"data/minecraft/worldgen/biome_colors.json", R"({"minecraft:plains":{"r":255,"g":0,"b":16}})"}});
  write_zip(p.game / "datapacks" / "villages.zip",
            {{"data/minecraft/worldgen/structure_set/villages.json",
              R"({"structures":["minecraft:village_plains"],"placement":{"type":"minecraft:random_spread",)"
              R"("spacing":34,"separation":8,"salt":10387312,"spread_type":"triangular","frequency":0.5,)"
              R"("frequency_reduction_method":"legacy_type_1"}})"}});
  write_zip(p.game / "resourcepacks" / "faithful.zip", {{"pack.mcmeta", "{}"}});
  write_zip(p.game / "resourcepacks" / "Extra.ZIP", {{"pack.mcmeta", "{}"}});
  write_file(p.game / "resourcepacks" / "unpacked" / "pack.mcmeta", "{}");
  write_file(p.game / "config" / "a.toml", "a = 1\n");
  write_file(p.game / "config" / "b.json", "{}");
  write_file(p.game / "config" / "c.txt", "c");
  write_file(p.game / "config" / "sub" / "d.toml", "d = 1\n");
  return p;
}

// An instance as a player's launcher leaves it: instance.cfg and
// mmc-pack.json for Minecraft 1.21.1, the given client jar linked into the
// launcher's libraries, and a mods folder with one real mod beside the stray
// entries players keep there: notes.jar (a text file), broken.jar (a ZIP cut
// in half) and folder.jar (a folder). Every area reads that folder alike:
// the one mod counted, the three strays named as skipped, for one reason each.
struct PlayerInstance {
  GeneratedProfile profile;
  std::filesystem::path mod;  // mods/real-mod.jar
};

// The strays in name order, each with why it is no mod.
inline const std::vector<std::pair<std::string, std::string>>& player_stray_mods() {
  static const std::vector<std::pair<std::string, std::string>> strays = {
      {"broken.jar", "it is not a ZIP archive, so it cannot be a mod."},
      {"folder.jar", "it is a folder, not a mod file."},
      {"notes.jar", "it is not a ZIP archive, so it cannot be a mod."},
  };
  return strays;
}

// How a list of notes names them: "Skipped mods/broken.jar: it is ...".
inline std::vector<std::string> player_stray_notes() {
  std::vector<std::string> out;
  for (const auto& [name, reason] : player_stray_mods()) out.push_back("Skipped mods/" + name + ": " + reason);
  return out;
}

inline PlayerInstance write_player_instance(const std::filesystem::path& root,
                                            const std::filesystem::path& client_jar) {
  namespace fs = std::filesystem;
  const fs::path instance = root / "instances" / "Player";
  // ".minecraft", the game folder every area finds from the instance folder.
  PlayerInstance out{{root, instance, instance / ".minecraft"}, instance / ".minecraft" / "mods" / "real-mod.jar"};
  const auto& p = out.profile;
  const fs::path client = root / "libraries/net/minecraft/client/1.21.1";
  fs::create_directories(client);
  fs::create_symlink(client_jar, client / "client-1.21.1-extra.jar");
  write_file(p.instance / "instance.cfg", "InstanceType=OneSix\nname=Player\n");
  write_file(p.instance / "mmc-pack.json", mmc_pack_json("1.21.1", "21.1.77"));
  write_zip(out.mod, worldgen_mod_entries("realmod", "1.0"));
  write_file(p.game / "mods" / "notes.jar", "a text file that was named like a mod");
  const std::string whole = make_zip(worldgen_mod_entries("brokenmod", "1.0"));
  write_file(p.game / "mods" / "broken.jar", whole.substr(0, whole.size() / 2));
  fs::create_directories(p.game / "mods" / "folder.jar");
  return out;
}

}  // namespace strandel::testing
