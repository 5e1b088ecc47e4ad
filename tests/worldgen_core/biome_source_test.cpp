// Biome sources read from JSON: fixed, checkerboard, multi-noise and the End.

#include "worldgen_core/biome_source.hpp"

#include <gtest/gtest.h>

#include "tests/worldgen_core/test_nodes.hpp"

namespace strandel::worldgen {
namespace {

using test::parsed;

// Throws on a failed parse, so the test stops with the parser's own message and the dereference
// below only happens on a source that exists.
BiomeSourceKind source_of(const char* text) {
  auto source = BiomeSourceKind::from_json(json::parse(text));
  if (!source) throw std::runtime_error(source.error());
  return std::move(*source);
}

// A climate whose six functions are the given nodes (constants by default).
ClimateSampler climate_of(std::array<DfPtr, 6> roots) { return ClimateSampler{std::move(roots)}; }
// The values go in axis order, with temperature at index 0, erosion at 3 and depth at 4. Constant
// nodes give the same climate at every position, so a change of biome between two calls can only
// come from the source's own rule.
ClimateSampler constant_climate(ClimateValues v) {
  std::array<DfPtr, 6> roots;
  for (std::size_t a = 0; a < 6; ++a) roots[a] = test::constant(v[a]);
  return climate_of(roots);
}

const DfRegistry kNoRegistry;

// Reading is lenient here: an unknown type, a type that is not a string, a top level that is not
// an object and a fixed source without a biome all give plains instead of an error. An id without
// a namespace gets "minecraft:", one that has a namespace is kept.
TEST(BiomeSource, FixedAndUnknownSources) {
  const ClimateSampler climate = constant_climate({});
  struct Case {
    const char* json;
    const char* biome;
  };
  const Case cases[] = {
      {R"({"type": "fixed"})", "minecraft:plains"},
      {R"({"type": "minecraft:fixed", "biome": "desert"})", "minecraft:desert"},
      {R"({"type": "minecraft:fixed", "biome": "mod:land"})", "mod:land"},
      {R"({"type": "volcano"})", "minecraft:plains"},
      {R"({"type": 3})", "minecraft:plains"},
      {R"([{"type": "fixed", "biome": "desert"}])", "minecraft:plains"},
  };
  for (const auto& c : cases) {
    BiomeSourceKind source = source_of(c.json);
    EXPECT_EQ(source.get_biome(climate, false, kNoRegistry, 5, 6, 7), c.biome) << c.json;
    EXPECT_EQ(source.possible_biomes(), std::vector<std::string>{c.biome});
  }
}

// A square's biome is floorMod((x >> shift) + (z >> shift), number of biomes), where the shift is
// the scale plus 2. The default shift of 4 makes squares of 16 quarts.
TEST(BiomeSource, Checkerboard) {
  const ClimateSampler climate = constant_climate({});
  BiomeSourceKind board = source_of(R"({"type": "checkerboard", "biomes": ["a", "minecraft:b"]})");
  EXPECT_EQ(std::get<BiomeSourceKind::Checkerboard>(board.kind).shift, 4);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(board.get_biome(climate, false, kNoRegistry, x, 0, 0), "minecraft:a");
  for (int x = 16; x < 32; ++x) EXPECT_EQ(board.get_biome(climate, false, kNoRegistry, x, 0, 0), "minecraft:b");
  // -1 >> 4 is -1, and floorMod(-1, 2) is 1, the second biome. A plain % would give the negative
  // index -1.
  EXPECT_EQ(board.get_biome(climate, false, kNoRegistry, -1, 0, 0), "minecraft:b");
  // Both axes add up: 1 + 1 = 2, and 2 mod 2 is 0, the first biome again.
  EXPECT_EQ(board.get_biome(climate, false, kNoRegistry, 16, 0, 16), "minecraft:a");
  // 17.9 becomes 17, which is square 1, and -0.5 becomes 0, which is square 0, so the sum is 1.
  // Flooring would put -0.5 in square -1, giving the sum 0 and the other biome.
  EXPECT_EQ(board.get_biome(climate, false, kNoRegistry, 17.9, 0, -0.5), "minecraft:b");  // truncated toward zero

  // A scale of 0.5 loses its fraction and counts as 0, which leaves the shift at 2. A single
  // string is taken as a list of one biome.
  EXPECT_EQ(std::get<BiomeSourceKind::Checkerboard>(source_of(R"({"type": "checkerboard", "biomes": "x", "scale": 0.5})").kind).shift, 2);
  // An element that is not a string keeps its place in the list as an id with an empty path.
  EXPECT_EQ(source_of(R"({"type": "checkerboard", "biomes": [5]})").possible_biomes(), std::vector<std::string>{"minecraft:"});

  // Scale 30 shifts by 32, which Java masks to 0; the int sum wraps before floorMod.
  BiomeSourceKind wide = source_of(R"({"type": "checkerboard", "biomes": ["p", "q", "r"], "scale": 30})");
  // 2147483647 + 1 wraps to -2147483648, whose floorMod by 3 is 1.
  EXPECT_EQ(wide.get_biome(climate, false, kNoRegistry, 2147483647.0, 0, 1), "minecraft:q");  // 64-bit sums give r

  // A missing list, an empty one and an object in place of the list all end in the same error,
  // because a board without biomes has no index to choose.
  for (const char* empty : {R"({"type": "checkerboard"})", R"({"type": "checkerboard", "biomes": []})",
                            R"({"type": "checkerboard", "biomes": {"a": 1}})"}) {
    auto failed = BiomeSourceKind::from_json(json::parse(empty));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Cannot create checkerboard biome source without biomes");
  }
}

// The entry with the smallest squared distance over the climate axes wins. A value inside an
// entry's range adds nothing, and an axis the entry leaves out counts as exactly 0.
TEST(BiomeSource, MultiNoise) {
  BiomeSourceKind source = source_of(R"({"type": "minecraft:multi_noise", "biomes": [
      {"parameters": {"temperature": [-1, 0], "depth": 0}},
      {"biome": "snowy", "parameters": {"temperature": [-1, 0], "depth": 1}},
      {"biome": "warm", "parameters": {"temperature": [0.1, 1]}}]})");
  EXPECT_EQ(source.possible_biomes(), (std::vector<std::string>{"minecraft:plains", "minecraft:snowy", "minecraft:warm"}));
  EXPECT_TRUE(source.is_multi_noise());
  // Depth 0.9 is nearer the depth-1 entry; the surface flag looks it up at depth 0.
  ClimateSampler cold = constant_climate({-0.5, 0, 0, 0, 0.9, 0});
  // In fixed point the depth is 9000, so plains is 9000^2 away and snowy only 1000^2. Both contain
  // the temperature -0.5.
  EXPECT_EQ(source.get_biome(cold, false, kNoRegistry, 0, 0, 0), "minecraft:snowy");
  // With the flag set the depth counts as 0, so plains is at distance 0 and snowy at 10000^2.
  EXPECT_EQ(source.get_biome(cold, true, kNoRegistry, 0, 0, 0), "minecraft:plains");
  EXPECT_EQ(source.get_biome(constant_climate({0.5, 0, 0, 0, 0.9, 0}), true, kNoRegistry, 0, 0, 0), "minecraft:warm");

  // The climate is sampled at the block position of the quart.
  std::array<DfPtr, 6> roots;
  for (auto& r : roots) r = test::constant(0);
  // Temperature becomes the block x divided by -1000, so the sampled value tells which x the
  // function was given.
  roots[0] = parsed(R"({"type": "moredfs:div", "numerator": {"type": "moredfs:x"}, "denominator": -1000})");
  ClimateSampler along_x = climate_of(roots);
  // Quart -100 is block -400, and -400 / -1000 is 0.4. Passing the quart on unscaled would give
  // 0.1.
  EXPECT_EQ(along_x.sample(-100, 3, 2.7, kNoRegistry)[0], 0.4);
  EXPECT_EQ(source.get_biome(along_x, false, kNoRegistry, -100, 0, 0), "minecraft:warm");
  EXPECT_EQ(source.get_biome(along_x, false, kNoRegistry, 100, 0, 0), "minecraft:plains");

  // A preset name is not expanded into entries, so it fails just as an empty list does.
  for (const char* empty : {R"({"type": "multi_noise", "preset": "minecraft:overworld"})",
                            R"({"type": "multi_noise", "biomes": []})"}) {
    auto failed = BiomeSourceKind::from_json(json::parse(empty));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "At least one point is required to build search tree");
  }
}

// The squared chunk distance from the origin decides first: up to 4096 (64 chunks) the biome is
// the_end whatever the erosion. Beyond that erosion alone chooses, so the order of the two tests
// matters.
TEST(BiomeSource, TheEndByChunkDistanceAndErosion) {
  BiomeSourceKind end = source_of(R"({"type": "minecraft:the_end"})");
  auto with_erosion = [&](DfPtr erosion, double qx, double qy, double qz) {
    std::array<DfPtr, 6> roots;
    for (auto& r : roots) r = test::missing();  // only erosion may be read
    roots[3] = std::move(erosion);
    return end.get_biome(climate_of(roots), false, kNoRegistry, qx, qy, qz);
  };
  // Erosion 0.3 gives highlands outside the centre, so each the_end below must come from the
  // distance test.
  const DfPtr high = test::constant(0.3);
  EXPECT_EQ(with_erosion(high, 0, 0, 0), "minecraft:the_end");
  EXPECT_EQ(with_erosion(high, 256, 10, 0), "minecraft:the_end");      // chunk (64, 0)
  EXPECT_EQ(with_erosion(high, 180, 0, -180), "minecraft:the_end");    // chunk (45, -45): 4050
  // Quarts become chunks by rounding down: -181 / 4 is -45.25, hence chunk -46, and 45^2 + 46^2 =
  // 4141 is over 4096.
  EXPECT_EQ(with_erosion(high, 181, 0, -181), "minecraft:end_highlands");  // chunk (45, -46): 4141
  EXPECT_EQ(with_erosion(high, 260, 10, 0), "minecraft:end_highlands");  // chunk (65, 0)

  struct Case {
    double erosion;
    const char* biome;
  };
  // The cases sit on the limits to show which side each belongs to: highlands need more than 0.25,
  // midlands reach down to and include -0.0625, barrens include -0.21875, and anything lower is
  // small islands.
  const Case cases[] = {
      {0.25, "minecraft:end_midlands"},   {-0.0625, "minecraft:end_midlands"}, {-0.07, "minecraft:end_barrens"},
      {-0.21875, "minecraft:end_barrens"}, {-0.22, "minecraft:small_end_islands"},
  };
  // Quart 300 is chunk 75, and 75^2 = 5625 lies outside the centre, so erosion decides.
  for (const auto& c : cases) EXPECT_EQ(with_erosion(test::constant(c.erosion), 300, 0, 0), c.biome) << c.erosion;
  // As in the game, a NaN erosion passes none of the tests: barrens.
  EXPECT_EQ(with_erosion(parsed(R"({"type": "moredfs:ln", "argument": -1})"), 300, 0, 0), "minecraft:end_barrens");

  // Erosion is read at the middle of the 2 x 2 chunk area, at the block height of the quart:
  // quart (300, 5, -300) is chunk (75, -75), read at block (1208, 20, -1192).
  const std::string at = R"({"type": "moredfs:subtract", "argument1": {"type": "add", "argument1": {"type": "moredfs:x"},
      "argument2": {"type": "moredfs:z"}}, "argument2": 16.25})";
  // Each horizontal coordinate is (2 * chunk + 1) * 8, so 75 gives 1208 and -75 gives -1192. Their
  // sum 16 less 16.25 is -0.25, below -0.21875.
  EXPECT_EQ(with_erosion(parsed(at.c_str()), 300, 5, -300), "minecraft:small_end_islands");  // -0.25
  const std::string y = R"({"type": "moredfs:subtract", "argument1": {"type": "moredfs:y"}, "argument2": 19.75})";
  // Quart height 5 is block 20, and 20 - 19.75 is exactly the upper limit of midlands. The
  // unscaled 5 would give small islands.
  EXPECT_EQ(with_erosion(parsed(y.c_str()), 300, 5, -300), "minecraft:end_midlands");  // 0.25
}

}  // namespace
}  // namespace strandel::worldgen
