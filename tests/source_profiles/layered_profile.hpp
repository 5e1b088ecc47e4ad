#pragma once
// A launcher instance whose preview stack has every layer: the launcher's
// extra client jar (the real 1.21.1 client jar of the shared fixtures), a mod
// jar that redefines the overworld's continents and erosion, and a datapack
// that redefines the continents again as deep ocean everywhere.

#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::testing {

inline constexpr const char* kLayeredModKey = "mod_jar:mods/terrain.jar";
inline constexpr const char* kLayeredDatapackKey = "datapack_zip:datapacks/continents.zip";
inline constexpr const char* kLayeredClientOrigin =
    "vanilla_client_extra:libraries/net/minecraft/client/1.21.1/client-1.21.1-extra.jar";

inline json layered_continents() { return {{"type", "minecraft:constant"}, {"argument", -0.8}}; }

struct LayeredProfile {
  std::filesystem::path launcher;  // the root
  std::filesystem::path game;      // <root>/instances/Example/.minecraft: the profile folder
};

inline LayeredProfile write_layered_profile(const std::filesystem::path& root) {
  LayeredProfile p{root, root / "instances" / "Example" / ".minecraft"};
  const auto client = root / "libraries" / "net" / "minecraft" / "client" / "1.21.1";
  std::filesystem::create_directories(client);
  std::filesystem::copy_file(shared_dir() / "fixtures" / "client-1.21.1.jar", client / "client-1.21.1-extra.jar");
  write_zip(p.game / "mods" / "terrain.jar",
            {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"},
             {"data/minecraft/worldgen/density_function/overworld/continents.json",
              R"({"type":"minecraft:constant","argument":0.3})"},
             {"data/minecraft/worldgen/density_function/overworld/erosion.json",
              R"({"type":"minecraft:constant","argument":0.2})"}});
  write_zip(p.game / "datapacks" / "continents.zip",
            {{"pack.mcmeta", R"({"pack":{"pack_format":48}})"},
             {"data/minecraft/worldgen/density_function/overworld/continents.json", layered_continents().dump()}});
  return p;
}

}  // namespace strandel::testing
