// The six climate values of the game's reference table, evaluated from the
// vanilla router functions bound to each seed. This exercises random sources,
// noises, splines, caches and binding together against the game's numbers.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/convert.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/worldgen_core/vanilla_graphs.hpp"
#include "worldgen_core/binding.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {
namespace {

struct Row {
  std::string version;
  std::int64_t seed;
  std::int32_t qx, qy, qz;
  std::string biome;
  std::int64_t climate[6];
};

std::vector<Row> read_rows() {
  std::ifstream in(testing::shared_dir() / "reference" / "overworld-biomes.tsv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Row r;
    s >> r.version >> r.seed >> r.qx >> r.qy >> r.qz >> r.biome;
    for (auto& c : r.climate) s >> c;
    rows.push_back(r);
  }
  return rows;
}

TEST(ReferenceClimate, RouterFunctionsMatchTheGameQuantised) {
  const auto rows = read_rows();
  ASSERT_EQ(rows.size(), 800u);
  // Router keys in the table's order: T H C E D W.
  const char* keys[6] = {"temperature", "vegetation", "continents", "erosion", "depth", "ridges"};
  std::map<std::string, testing::VanillaGraphs> versions;
  std::map<std::pair<std::string, std::int64_t>, std::array<DfPtr, 6>> bound;
  std::vector<std::unique_ptr<RandomState>> states;
  int mismatches = 0;
  for (const Row& r : rows) {
    if (!versions.contains(r.version)) versions.emplace(r.version, testing::load_vanilla_graphs(r.version));
    auto& graphs = versions.at(r.version);
    auto key = std::make_pair(r.version, r.seed);
    auto it = bound.find(key);
    if (it == bound.end()) {
      const json& settings = graphs.noise_settings.at("minecraft:overworld");
      const json& noise = settings.at("noise");
      states.push_back(std::make_unique<RandomState>(RandomState::create(
          r.seed, false, noise.at("size_horizontal").get<int>(), noise.at("size_vertical").get<int>())));
      Visitor visitor(*states.back());
      std::array<DfPtr, 6> fields;
      for (int i = 0; i < 6; ++i) {
        auto parsed = parse_df(settings.at("noise_router").at(keys[i]));
        ASSERT_TRUE(parsed.has_value());
        auto b = map_all(*parsed, visitor, graphs.registry);
        ASSERT_TRUE(b.has_value()) << b.error();
        fields[i] = *b;
      }
      it = bound.emplace(key, fields).first;
    }
    for (int i = 0; i < 6; ++i) {
      const Position p{static_cast<double>(r.qx * 4), static_cast<double>(r.qy * 4), static_cast<double>(r.qz * 4)};
      const double v = Df::compute(*it->second[i], p, graphs.registry);
      // The game quantises a climate value through float: (long)((float)v * 10000.0F).
      const std::int64_t q = saturating_i64(to_float(v) * 10000.0f);
      if (q != r.climate[i]) {
        ++mismatches;
        ADD_FAILURE() << r.version << " seed " << r.seed << " at " << r.qx << "," << r.qy << "," << r.qz << " "
                      << keys[i] << ": " << q << " (" << v << ") expected " << r.climate[i];
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace strandel::worldgen
