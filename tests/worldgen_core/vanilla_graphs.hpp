#pragma once
// The worldgen data of one vanilla version zip, read into a registry the way
// the preview sampler fills one: density functions and noises by id.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::testing {

struct VanillaGraphs {
  worldgen::DfRegistry registry;
  std::map<std::string, json> noise_settings;  // "minecraft:overworld" -> document
  std::vector<std::string> problems;           // unreadable files, unknown kinds, parse messages
  std::size_t density_function_files = 0;
  std::size_t noise_files = 0;
};

// Reads ../shared/vanilla/vanilla_<key>.zip.
VanillaGraphs load_vanilla_graphs(const std::string& version_key);

std::filesystem::path vanilla_zip(const std::string& version_key);

// The twelve version keys of the vanilla folder.
std::vector<std::string> vanilla_version_keys();

}  // namespace strandel::testing
