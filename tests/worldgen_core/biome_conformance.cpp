// Conformance with the game's overworld biomes: for every row of the
// reference table, the version's embedded vanilla overworld bound to the
// row's seed must give the row's six quantised climate values and its biome
// at the row's quart position.
//
// Table: $QRN_BIOME_TABLE, else <shared>/reference/overworld-biomes.tsv; a
// header line, then tab-separated rows
//   version seed qx qy qz biome T H C E D W
// with the climate values as the game quantises them, (long)((float)v * 10000.0F).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/temp_dir.hpp"
#include "worldgen_core/dimension.hpp"

namespace {

using namespace strandel::worldgen;

struct Row {
  std::string version;
  std::int64_t seed = 0;
  std::int32_t qx = 0, qy = 0, qz = 0;
  std::string biome;
  ClimateTarget climate{};
};

constexpr const char* kAxisNames[6] = {"T", "H", "C", "E", "D", "W"};

bool parse_row(const std::string& line, Row& row) {
  std::istringstream in(line);
  in >> row.version >> row.seed >> row.qx >> row.qy >> row.qz >> row.biome;
  for (std::size_t a = 0; a < 6; ++a) in >> row.climate[a];
  return static_cast<bool>(in);
}

int run() {
  const char* env = std::getenv("QRN_BIOME_TABLE");
  const std::filesystem::path table =
      env && *env ? std::filesystem::path(env) : strandel::testing::shared_dir() / "reference" / "overworld-biomes.tsv";
  std::ifstream in(table);
  if (!in) {
    std::cerr << "could not read " << table << "\n";
    return 2;
  }

  std::map<std::string, DimensionStack> stacks;                             // by version
  std::map<std::pair<std::string, std::int64_t>, SeededDimension> worlds;  // by version and seed
  int passed = 0, failed = 0;
  std::string line;
  std::getline(in, line);  // header
  for (int line_number = 2; std::getline(in, line); ++line_number) {
    if (line.empty()) continue;
    Row row;
    if (!parse_row(line, row)) {
      std::cerr << "line " << line_number << ": not a table row\n";
      ++failed;
      continue;
    }
    auto stack = stacks.find(row.version);
    if (stack == stacks.end()) {
      auto loaded = load_vanilla_dimension(row.version, "minecraft:overworld");
      if (!loaded) {
        std::cerr << "line " << line_number << ": " << loaded.error() << "\n";
        ++failed;
        continue;
      }
      stack = stacks.emplace(row.version, std::move(*loaded)).first;
    }
    // One bound world per version and seed, used in table order, as the game
    // keeps one biome source (and its previous result) for a world.
    const auto key = std::make_pair(row.version, row.seed);
    auto world = worlds.find(key);
    if (world == worlds.end()) {
      auto bound = bind_dimension(stack->second, row.seed);
      if (!bound) {
        std::cerr << "line " << line_number << ": " << bound.error() << "\n";
        ++failed;
        continue;
      }
      world = worlds.emplace(key, std::move(*bound)).first;
    }
    SeededDimension& w = world->second;
    const ClimateTarget climate = quantize_target(w.climate_at(row.qx, row.qy, row.qz));
    const std::string& biome = w.biome_at(row.qx, row.qy, row.qz);
    std::string problems;
    for (std::size_t a = 0; a < 6; ++a) {
      if (climate[a] != row.climate[a]) {
        problems += std::string(" ") + kAxisNames[a] + " " + std::to_string(climate[a]) + " expected " +
                    std::to_string(row.climate[a]) + ";";
      }
    }
    if (biome != row.biome) problems += " biome " + biome + " expected " + row.biome + ";";
    if (problems.empty()) {
      ++passed;
    } else {
      ++failed;
      std::cerr << "line " << line_number << " (" << row.version << " seed " << row.seed << " at " << row.qx << ","
                << row.qy << "," << row.qz << "):" << problems << "\n";
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::cerr << "biome conformance stopped: " << e.what() << "\n";
    return 1;
  }
}
