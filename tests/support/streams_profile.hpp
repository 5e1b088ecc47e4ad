#pragma once
// Profiles carrying the Streams Reflowing mod, written by the test: mod jars
// with NeoForge metadata and the mod's common configuration as NeoForge
// writes it (sections, comments, tab indentation); a large modded pack; and
// one instance in each of the layouts a launcher keeps its game folder in.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/generated_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::testing {

inline std::string neoforge_metadata(const std::string& mod_id, const std::string& version_line) {
  return "modLoader = \"javafml\"\nloaderVersion = \"[4,)\"\nlicense = \"MIT\"\n\n[[mods]]\nmodId = \"" + mod_id +
         "\"\n" + version_line + "\ndisplayName = \"Some Mod\"\n";
}

// A mod jar whose metadata names one mod of this id and version.
inline void write_mod_jar(const std::filesystem::path& path, const std::string& mod_id = "streamsreflowing",
                          const std::string& version = "2.10.7") {
  write_zip(path, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"},
                   {"META-INF/neoforge.mods.toml", neoforge_metadata(mod_id, "version = \"" + version + "\"")},
                   {"com/example/Mod.class", std::string(64, '\xCA')}});
}

// The configuration with all the settings the workbench edits.
inline std::string streams_config_text() {
  return "#Streams Reflowing common settings\n"
         "[general]\n"
         "\t#Carve rivers into generated terrain\n"
         "\tgenerateRivers = true\n"
         "\t#Allowed Values: POTATO, LOW, MEDIUM, HIGH, MAX, EXTREME\n"
         "\tterrainAccuracyLevel = \"MEDIUM\"\n"
         "\t#Range: -1 ~ 8192\n"
         "\tplateSize = 512\n"
         "\n"
         "[hydrology]\n"
         "\twetnessMultiplier = 1.0\n"
         "\twetnessDryFloor = 0.25\n"
         "\tgrowDensity = 0.5\n"
         "\tminStreamLength = 48\n"
         "\tlakeMinArea = 256.0\n"
         "\tlakeMaxArea = 65536.0\n"
         "\n"
         "[shape]\n"
         "\twidthScale = 1.5\n"
         "\tbaseWidth = 1.0\n"
         "\tmaxWidth = 12.0\n"
         "\tmeanderStrength = 1.0\n"
         "\tstreamDepth = 0.75\n"
         "\tbankNoise = 0.5 # noise along banks\n"
         "\tcontainmentBerm = true\n"
         "\tconnectNearbyWater = false\n"
         "\t#Range: -1 ~ 96\n"
         "\tconnectRadius = 16\n";
}

struct StreamsProfile {
  std::filesystem::path game;    // the profile folder
  std::filesystem::path jar;     // the mod jar
  std::filesystem::path config;  // the configuration file
};

// <root> with mods/<jar_name> (the mod), `other_mods` other jars and the
// configuration, unless config_text is none.
inline StreamsProfile write_streams_profile(const std::filesystem::path& root, int other_mods = 1,
                                            const std::string& jar_name = "streams-reflowing-2.10.7.jar",
                                            const std::string* config_text = nullptr) {
  StreamsProfile p{root, root / "mods" / jar_name, root / "config" / "streamsreflowing-common.toml"};
  write_mod_jar(p.jar);
  for (int i = 0; i < other_mods; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "other-%03d.jar", i);
    write_mod_jar(root / "mods" / name, "othermod" + std::to_string(i), "1.0." + std::to_string(i));
  }
  write_file(p.config, config_text ? *config_text : streams_config_text());
  return p;
}

// A launcher instance of a large modded pack: instance.cfg and mmc-pack.json
// for Minecraft 1.21.1 with NeoForge 21.1.77, and `mods` mod jars in its
// .minecraft/mods, as a page that lists them meets one.
inline void write_modded_instance(const std::filesystem::path& instance, int mods) {
  write_file(instance / "instance.cfg", "InstanceType=OneSix\nname=Big Pack\n");
  write_file(instance / "mmc-pack.json",
             R"({"components":[{"uid":"net.minecraft","version":"1.21.1"},{"uid":"net.neoforged","version":"21.1.77"}]})");
  for (int i = 0; i < mods; ++i)
    write_mod_jar(instance / ".minecraft" / "mods" / ("some-mod-" + std::to_string(i) + "-1.21.1.jar"),
                  "somemod" + std::to_string(i), "1.0." + std::to_string(i));
}

// Where a launcher keeps an instance's game folder: at the instance's root,
// in minecraft/ or in .minecraft/.
enum class GameFolderLayout { root, minecraft, dot_minecraft };

inline std::string game_folder_name(GameFolderLayout layout) {
  return layout == GameFolderLayout::root ? "" : layout == GameFolderLayout::minecraft ? "minecraft" : ".minecraft";
}

struct LayoutInstance {
  GeneratedProfile profile;      // instance: <root>/instances/MyPack; game: where the layout keeps it
  std::filesystem::path world;   // <game>/saves/World
  std::filesystem::path config;  // <game>/config/streamsreflowing-common.toml
};

// "My Test Pack" as a launcher keeps it, its game folder where `layout`
// says: instance.cfg and mmc-pack.json (Minecraft 1.21.1, NeoForge
// 21.1.77), three mods (a worldgen mod, Streams Reflowing and one more),
// Streams Reflowing's configuration and one world, "World"; with a client
// jar, that jar linked into the launcher's libraries as its extra jar.
inline LayoutInstance write_layout_instance(const std::filesystem::path& root, GameFolderLayout layout,
                                            const std::filesystem::path& client_jar = {}) {
  const std::filesystem::path instance = root / "instances" / "MyPack";
  const std::string name = game_folder_name(layout);
  const std::filesystem::path game = name.empty() ? instance : instance / name;
  LayoutInstance out{{root, instance, game}, game / "saves" / "World", game / "config" / "streamsreflowing-common.toml"};
  write_file(instance / "instance.cfg", "InstanceType=OneSix\nname=My Test Pack\n");
  write_file(instance / "mmc-pack.json", mmc_pack_json("1.21.1", "21.1.77"));
  write_zip(game / "mods" / "terrain-1.0.jar", worldgen_mod_entries("terrain", "1.0"));
  write_mod_jar(game / "mods" / "streams-reflowing-2.10.7.jar");
  write_mod_jar(game / "mods" / "other-1.0.jar", "othermod", "1.0");
  write_file(out.config, streams_config_text());
  write_level_dat(out.world);
  if (!client_jar.empty()) {
    const std::filesystem::path client = root / "libraries/net/minecraft/client/1.21.1";
    std::filesystem::create_directories(client);
    std::filesystem::create_symlink(client_jar, client / "client-1.21.1-extra.jar");
  }
  return out;
}

}  // namespace strandel::testing
