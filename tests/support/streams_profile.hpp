#pragma once
// Profiles carrying the Streams Reflowing mod, written by the test: mod jars
// with NeoForge metadata and the mod's common configuration as NeoForge
// writes it (sections, comments, tab indentation); and a large modded pack.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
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

}  // namespace strandel::testing
