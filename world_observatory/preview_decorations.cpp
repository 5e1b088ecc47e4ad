/*
 * Lays plants and trees over sampled columns as a sparse map of changed positions, and tells which
 * block stands at a position by asking that map first and the column second. Composing goes chunk
 * by chunk: plants are picked per column and trees per chunk, then both are placed in list order,
 * and an earlier block wins because placing writes only to air. Plants and trunks stand at local 2
 * to 13 and crowns reach two blocks, so decorations stay inside their chunk and the order of
 * chunks cannot change the result.
 */
#include "world_observatory/preview_decorations.hpp"

#include <array>

namespace strandel {

namespace {

// Within these bounds cx * 16 + 15 still fits 32 bits, so the chunk-to-block sums below cannot
// overflow.
constexpr std::int32_t kMinChunk = -134217728;
constexpr std::int32_t kMaxChunk = 134217727;
constexpr std::string_view kGrass = "minecraft:grass_block";
constexpr std::string_view kSparseGrove = "orven_vantrel:dulmere_sparse_grove_islands";
constexpr std::string_view kRiverSwale = "orven_vantrel:dulmere_river_swale";

// Only oak and birch count as trees in the taken test of add_trees, and the placing switch has one
// case per value; a new kind touches both places.
enum class Kind { short_grass, dandelion, poppy, oak, birch };

// A chosen plant or tree that is not yet placed. The coordinates are local to the chunk, and
// surface_y is the ground block, so the decoration itself starts one above it.
struct Entry {
  std::int32_t local_x;
  std::int32_t local_z;
  std::int32_t surface_y;
  Kind kind;
};

enum class Cover { none, grass_or_flowers, short_grass };

// Ids must match in full, and a biome in neither list gets no plants. Both tree biomes are in the
// flower list, so their chunks can hold plants as well as trees.
Cover ground_cover_of(std::string_view biome) {
  static constexpr std::array<std::string_view, 7> kFlowers = {
      "orven_vantrel:dulmere_dry_meadow",  "orven_vantrel:dulmere_lush_meadow",
      "orven_vantrel:dulmere_arch_clearing", "orven_vantrel:dulmere_reflective_lake_meadow",
      kSparseGrove,                         kRiverSwale,
      "orven_vantrel:halvec_wet_foothills"};
  static constexpr std::array<std::string_view, 3> kShortGrass = {"orven_vantrel:dulmere_monolith_apron",
                                                                  "orven_vantrel:dulmere_limestone_shelf",
                                                                  "orven_vantrel:halvec_slot_waterfall_gallery"};
  for (auto b : kFlowers)
    if (b == biome) return Cover::grass_or_flowers;
  for (auto b : kShortGrass)
    if (b == biome) return Cover::short_grass;
  return Cover::none;
}

// A dry grass column: where plants and trees may stand.
bool dry_grass(const ApprovedColumn& column) {
  // block_at puts water above the surface up to fluid_y, so equal heights mean the block over the
  // grass is air until something is placed there.
  return column.top_block == kGrass && column.fluid_y == column.surface_y;
}

// The Euclidean remainder of v read as a signed value.
std::uint64_t signed_mod(std::uint64_t v, std::int64_t m) {
  // With m 10, the value 2^64 - 3 reads as -3 and gives 7, where an unsigned remainder would give
  // 3. m must be positive. Changing the signedness would move plants and trees for existing seeds.
  std::int64_t r = static_cast<std::int64_t>(v) % m;
  return static_cast<std::uint64_t>(r < 0 ? r + m : r);
}

// Makes -1 the value with all 64 bits set, so negative coordinates enter the hash multiplications
// in two's complement, where wrapping is well defined.
std::uint64_t sign_extended(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

std::expected<std::int32_t, std::string> add_checked(std::int32_t a, std::int32_t b, const char* message) {
  std::int32_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return fail(message);
  return out;
}

// Appends the chunk's trees to `list`: 0 to 2 oaks in the sparse grove,
// 0 or 1 birch in the river swale.
std::expected<void, std::string> add_trees(const ColumnMap& columns, const std::vector<ApprovedColumn>& chunk,
                                           std::int32_t cx, std::int32_t cz, std::uint64_t seed,
                                           std::vector<Entry>& list) {
  const ApprovedColumn* origin = nullptr;
  // The first match in index order, lowest z and then lowest x, decides the tree kind and the
  // biome for the whole chunk, even where both tree biomes occur in it.
  for (const auto& column : chunk) {
    if (dry_grass(column) && (column.biome_id == kSparseGrove || column.biome_id == kRiverSwale)) {
      origin = &column;
      break;
    }
  }
  if (!origin) return {};
  // One hash per chunk sets the number of trees and seeds every attempt below. Multiplication
  // binds tighter than ^, so each coordinate is scaled before mixing.
  const std::uint64_t h = splitmix_finalise(sign_extended(cx) * 0xD6E8FEB86659FD93ull ^ sign_extended(cz) * 0xA5A3564E27F8862Full ^ seed);
  int trees = 0;
  Kind kind = Kind::oak;
  if (origin->biome_id == kSparseGrove) {
    const std::uint64_t r = signed_mod(h, 10);
    // Of the ten remainders, 0 and 1 give no tree, 2 to 5 give one and 6 to 9 give two.
    trees = r < 2 ? 0 : (r < 6 ? 1 : 2);
  } else {
    kind = Kind::birch;
    trees = signed_mod(h, 5) == 0 ? 1 : 0;
  }
  const std::int32_t bx0 = cx * 16, bz0 = cz * 16;
  for (std::uint64_t t = 0; t < std::uint64_t(trees); ++t) {
    const std::uint64_t base = t * 0x9E3779B97F4A7C15ull ^ h;
    // Each tree gets up to 32 tries at a spot; if none fits, it is left out without an error.
    for (std::uint64_t a = 0; a < 32; ++a) {
      const std::uint64_t v = splitmix_finalise(a * 0xC2B2AE3D27D4EB4Full ^ base);
      // Both offsets lie in 2 to 13, which keeps a crown of radius 2 within local 0 to 15. dx uses
      // the signed remainder of the whole value, dz the unsigned remainder of its bits from 17 up.
      auto dx = static_cast<std::int32_t>(signed_mod(v, 12) + 2);
      auto dz = static_cast<std::int32_t>((v >> 17) % 12 + 2);
      if (dx == 8 && dz == 8) dx = 9;  // the chunk's middle stays open
      const ApprovedColumn* column = columns.find(bx0 + dx, bz0 + dz);
      if (!column) return fail("Preview decoration canopy column is missing.");
      bool taken = false;
      // Only trees block a spot here. A tree put on a column that already has a plant stays in the
      // list, and is skipped at placing because the plant comes first.
      for (const auto& e : list) taken = taken || ((e.kind == Kind::oak || e.kind == Kind::birch) && e.local_x == dx && e.local_z == dz);
      if (!taken && dry_grass(*column) && column->biome_id == origin->biome_id) {
        list.push_back({dx, dz, column->surface_y, kind});
        break;
      }
    }
  }
  return {};
}

}  // namespace

// The shift rounds down and the mask stays within 0 to 15, so negative positions work: x -1, z -1
// is chunk -1, -1 and entry 255. Returns null when the chunk was not sampled; a stored chunk must
// have all 256 columns.
const ApprovedColumn* ColumnMap::find(std::int32_t x, std::int32_t z) const {
  auto at = chunks.find(key(x >> 4, z >> 4));
  if (at == chunks.end()) return nullptr;
  return &at->second[std::size_t((z & 15) * 16 + (x & 15))];
}

std::expected<std::string_view, std::string> block_at(const ColumnMap& columns, const DecorationMap& decorations,
                                                      std::int32_t x, std::int32_t y, std::int32_t z) {
  // Decorations come first so that placed blocks hide the column's air, and so that later
  // placements see earlier ones.
  if (auto at = decorations.find({x, y, z}); at != decorations.end()) return at->second;
  const ApprovedColumn* column = columns.find(x, z);
  if (!column) return fail("Preview block column " + std::to_string(x) + "," + std::to_string(z) + " is unavailable.");
  const std::int32_t s = column->surface_y;
  const auto below = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) - 3u);
  // The tests run upward and their order matters. With surface 70 and fluid 72, y up to 66 is
  // stone, 67 to 69 under_block, 70 top_block, 71 and 72 water, and 73 air.
  if (y < below) return std::string_view("minecraft:stone");
  if (y < s) return std::string_view(column->under_block);
  if (y == s) return std::string_view(column->top_block);
  return std::string_view(y <= column->fluid_y ? "minecraft:water" : "minecraft:air");
}

// With trunk_height 4 and y 71, logs fill 71 to 74, and leaves fill layers 73 and 74 at radius 2
// and layer 75 at radius 1. The map stores views, so log and leaves must outlive it. An error can
// leave part of the tree in the map.
std::expected<void, std::string> place_tree(const ColumnMap& columns, DecorationMap& decorations, std::int32_t x,
                                            std::int32_t y, std::int32_t z, std::int32_t trunk_height,
                                            std::string_view log, std::string_view leaves) {
  auto put_if_air = [&](std::int32_t px, std::int32_t py, std::int32_t pz, std::string_view name)
      -> std::expected<void, std::string> {
    auto here = block_at(columns, decorations, px, py, pz);
    if (!here) return std::unexpected(std::move(here.error()));
    // An occupied position is passed over without an error and the rest of the tree still grows.
    // As the trunk goes first, leaves cannot replace its logs.
    if (*here == "minecraft:air") decorations[{px, py, pz}] = name;
    return {};
  };
  for (std::int32_t i = 0; i < trunk_height; ++i) {
    auto ty = add_checked(y, i, "Preview tree trunk Y overflowed.");
    if (!ty) return std::unexpected(std::move(ty.error()));
    if (auto ok = put_if_air(x, *ty, z, log); !ok) return ok;
  }
  auto top = add_checked(y, trunk_height - 1, "Preview tree crown Y overflowed.");
  if (!top) return std::unexpected(std::move(top.error()));
  for (std::int32_t layer = -1; layer <= 1; ++layer) {
    // The top layer (one above the trunk) is checked like the others.
    auto g = add_checked(*top, layer, "Preview tree crown Y overflowed.");
    if (!g) return std::unexpected(std::move(g.error()));
    const std::int32_t radius = layer == 1 ? 1 : 2;
    for (std::int32_t dx = -radius; dx <= radius; ++dx) {
      for (std::int32_t dz = -radius; dz <= radius; ++dz) {
        // Leaves off the four corners of the wide layers, giving 21 positions instead of 25.
        if (radius == 2 && (dx == 2 || dx == -2) && (dz == 2 || dz == -2)) continue;
        auto lx = add_checked(x, dx, "Preview tree crown X overflowed.");
        if (!lx) return std::unexpected(std::move(lx.error()));
        auto lz = add_checked(z, dz, "Preview tree crown Z overflowed.");
        if (!lz) return std::unexpected(std::move(lz.error()));
        if (auto ok = put_if_air(*lx, *g, *lz, leaves); !ok) return ok;
      }
    }
  }
  return {};
}

std::expected<DecorationMap, std::string> compose_registered_decorations(const ColumnMap& columns,
                                                                         const ChunkSet& halo, std::int64_t seed) {
  const auto useed = static_cast<std::uint64_t>(seed);
  DecorationMap decorations;
  std::vector<ApprovedColumn> chunk;
  chunk.reserve(256);
  for (auto [cx, cz] : halo) {
    if (cx < kMinChunk || cx > kMaxChunk) return fail("Preview decoration chunk X overflowed.");
    if (cz < kMinChunk || cz > kMaxChunk) return fail("Preview decoration chunk Z overflowed.");
    const std::int32_t bx0 = cx * 16, bz0 = cz * 16;
    chunk.clear();
    bool clearing = false;
    // Walks the chunk in the storage order of ColumnMap, so chunk[k] is local x k % 16, z k / 16:
    // entry 35 is x 3, z 2.
    for (std::int32_t k = 0; k < 256; ++k) {
      const ApprovedColumn* column = columns.find(bx0 + k % 16, bz0 + k / 16);
      if (!column) return fail("Preview decoration column is missing.");
      chunk.push_back(*column);
      clearing = clearing || column->in_reserve;
    }
    // A single column with in_reserve set keeps the whole chunk free of plants and trees.
    if (clearing) continue;

    std::vector<Entry> list;
    for (std::int32_t k = 0; k < 256; ++k) {
      const ApprovedColumn& column = chunk[std::size_t(k)];
      const std::int32_t lx = k % 16, lz = k / 16;
      const Cover cover = ground_cover_of(column.biome_id);
      if (!dry_grass(column) || cover == Cover::none || lx < 2 || lx > 13 || lz < 2 || lz > 13) continue;
      // Hashes the block position and not the chunk, so a column's plant does not depend on which
      // chunks were requested. One remainder in 17 grows something.
      const std::uint64_t h = splitmix_finalise(sign_extended(bx0 + lx) * 0x9E3779B97F4A7C15ull ^
                                    sign_extended(bz0 + lz) * 0xC2B2AE3D27D4EB4Full ^ useed);
      if (signed_mod(h, 17) != 0) continue;
      Kind kind = Kind::short_grass;
      if (cover == Cover::grass_or_flowers) {
        // Bits from 8 up choose the flower: 0 is a dandelion, 1 a poppy, and 2 to 4 short grass.
        const std::uint64_t s = (h >> 8) % 5;
        kind = s == 0 ? Kind::dandelion : (s == 1 ? Kind::poppy : Kind::short_grass);
      }
      list.push_back({lx, lz, column.surface_y, kind});
    }
    // Trees join the list after the plants, so plants are placed first and crowns grow around
    // them.
    if (auto ok = add_trees(columns, chunk, cx, cz, useed, list); !ok) return std::unexpected(std::move(ok.error()));

    for (const Entry& e : list) {
      auto x = add_checked(bx0, e.local_x, "Preview decoration X overflowed.");
      if (!x) return std::unexpected(std::move(x.error()));
      auto z = add_checked(bz0, e.local_z, "Preview decoration Z overflowed.");
      if (!z) return std::unexpected(std::move(z.error()));
      auto y = add_checked(e.surface_y, 1, "Preview decoration Y overflowed.");
      if (!y) return std::unexpected(std::move(y.error()));
      auto here = block_at(columns, decorations, *x, *y, *z);
      if (!here) return std::unexpected(std::move(here.error()));
      // Something placed earlier, such as a plant or a leaf, already holds the spot, so this entry
      // is dropped.
      if (*here != "minecraft:air") continue;
      // Makes trunk height vary by position: x 33, z 70 sums to 103, which is odd, so an oak has 5
      // logs and a birch 6. The unsigned sum may wrap, which leaves the lowest bit correct.
      const auto parity = static_cast<std::int32_t>((static_cast<std::uint32_t>(*x) + static_cast<std::uint32_t>(*z)) & 1u);
      // Starts out as success, so the plant cases, which do not assign it, pass the check after
      // the switch.
      std::expected<void, std::string> placed;
      switch (e.kind) {
        case Kind::short_grass: decorations[{*x, *y, *z}] = "minecraft:short_grass"; break;
        case Kind::dandelion: decorations[{*x, *y, *z}] = "minecraft:dandelion"; break;
        case Kind::poppy: decorations[{*x, *y, *z}] = "minecraft:poppy"; break;
        case Kind::oak:
          placed = place_tree(columns, decorations, *x, *y, *z, 4 + parity, "minecraft:oak_log", "minecraft:oak_leaves");
          break;
        case Kind::birch:
          placed = place_tree(columns, decorations, *x, *y, *z, 5 + parity, "minecraft:birch_log",
                              "minecraft:birch_leaves");
          break;
      }
      if (!placed) return std::unexpected(std::move(placed.error()));
    }
  }
  return decorations;
}

}  // namespace strandel
