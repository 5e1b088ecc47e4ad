/*
 * Reads a biome source from JSON and answers which biome lies at a position. from_json picks one
 * of four variants, and get_biome and possible_biomes branch on the one chosen. A fixed source and
 * a checkerboard need nothing but the position, whereas multi-noise and the End evaluate density
 * functions through the climate sampler. Malformed input mostly falls back to plains; an empty
 * checkerboard and unusable multi-noise parameters are reported as errors.
 */
#include "worldgen_core/biome_source.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/convert.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {

namespace {

const std::string kPlains = "minecraft:plains";
const std::string kTheEnd = "minecraft:the_end";
const std::string kEndHighlands = "minecraft:end_highlands";
const std::string kEndMidlands = "minecraft:end_midlands";
const std::string kEndBarrens = "minecraft:end_barrens";
const std::string kSmallEndIslands = "minecraft:small_end_islands";

std::string biome_id(const json* member) {
  return member && member->is_string() ? normalize_id(member->get_ref<const std::string&>()) : kPlains;
}

std::expected<BiomeSourceKind, std::string> checkerboard(const json& value) {
  const auto scale_number = read_number(value, "scale");
  const double scale = scale_number ? std::floor(*scale_number) : 2.0;
  // A fractional scale is rounded down first: 3.7 gives 3 and a shift of 5. Without a scale the
  // shift is 4, which makes squares of 16 quarts, or 64 blocks.
  const std::int32_t shift = wrapping_add<std::int32_t>(low32(saturating_i64(scale)), 2);
  std::vector<std::string> biomes;
  const json* member = find_member(value, "biomes");
  if (member && member->is_string()) {
    biomes.push_back(normalize_id(member->get_ref<const std::string&>()));
  } else if (member && member->is_array()) {
    for (const json& element : *member) {
      // An element that is not a string still takes a slot, so the biomes after it keep their
      // place in the pattern.
      biomes.push_back(normalize_id(element.is_string() ? element.get_ref<const std::string&>() : std::string()));
    }
  }
  if (biomes.empty()) return std::unexpected(std::string("Cannot create checkerboard biome source without biomes"));
  return BiomeSourceKind{BiomeSourceKind::Checkerboard{std::move(biomes), shift}};
}

std::expected<BiomeSourceKind, std::string> multi_noise(const json& value, int children_per_node) {
  std::vector<std::pair<ParamPoint, std::string>> entries;
  if (const json* list = find_member(value, "biomes"); list && list->is_array()) {
    entries.reserve(list->size());
    for (const json& entry : *list) {
      entries.emplace_back(ParamPoint::from_json(member_or_null(find_member(entry, "parameters"))),
                           biome_id(find_member(entry, "biome")));
    }
  }
  // A missing or malformed list arrives here as no entries, and create decides whether that is an
  // error.
  auto parameters = BiomeParameters::create(std::move(entries), children_per_node);
  if (!parameters) return std::unexpected(std::move(parameters.error()));
  return BiomeSourceKind{BiomeSourceKind::MultiNoise{std::move(*parameters)}};
}

// TheEndBiomeSource: the central island out to 64 chunks, then the erosion
// (the island density) at the middle of the 2 x 2 chunk area.
const std::string& end_biome(const ClimateSampler& climate, const DfRegistry& registry, double x, double y, double z) {
  const std::int32_t cx = quart_to_block(x) >> 4;
  const std::int32_t cz = quart_to_block(z) >> 4;
  // Squares are taken in 64 bits because far-out chunk coordinates would overflow 32. The limit is
  // 64 squared and inclusive: chunk (64, 0) is still central, (64, 1) is not.
  if (static_cast<std::int64_t>(cx) * cx + static_cast<std::int64_t>(cz) * cz <= 4096) return kTheEnd;
  // Chunk 70 gives (70 * 2 + 1) * 8 = 1128, eight blocks past its first block, so positions within
  // a chunk column share one sampling point per height.
  const Position at{static_cast<double>((cx * 2 + 1) * 8), static_cast<double>(quart_to_block(y)),
                    static_cast<double>((cz * 2 + 1) * 8)};
  const double e = Df::compute(*climate.roots[3], at, registry);
  // An erosion of exactly 0.25 or -0.0625 is midlands, and exactly -0.21875 is barrens.
  if (e > 0.25) return kEndHighlands;
  if (e >= -0.0625) return kEndMidlands;
  // As in the game, a NaN erosion passes none of the tests and gives barrens.
  return e < -0.21875 ? kSmallEndIslands : kEndBarrens;
}

}  // namespace

std::expected<BiomeSourceKind, std::string> BiomeSourceKind::from_json(const json& value, int children_per_node) {
  const json* type = find_member(value, "type");
  if (!type || !type->is_string()) return BiomeSourceKind{Fixed{kPlains}};
  std::string_view name = type->get_ref<const std::string&>();
  // Makes "minecraft:the_end" and "the_end" equal. Other namespaces are kept, match no name and
  // end as plains.
  if (name.size() >= 10 && name.starts_with("minecraft:")) name.remove_prefix(10);
  if (name == "fixed") return BiomeSourceKind{Fixed{biome_id(find_member(value, "biome"))}};
  if (name == "checkerboard") return checkerboard(value);
  if (name == "multi_noise") return multi_noise(value, children_per_node);
  if (name == "the_end") return BiomeSourceKind{TheEnd{}};
  return BiomeSourceKind{Fixed{kPlains}};
}

const std::string& BiomeSourceKind::get_biome(const ClimateSampler& climate, bool surface, const DfRegistry& registry,
                                              double x, double y, double z) {
  if (auto* fixed = std::get_if<Fixed>(&kind)) return fixed->biome;
  if (auto* board = std::get_if<Checkerboard>(&kind)) {
    // Java uses the low five bits of a shift count, while C++ leaves a count of 32 or more
    // undefined.
    const int s = board->shift & 31;
    // Java int arithmetic: the sum wraps, floorMod keeps the index in range.
    const std::int32_t i = wrapping_add(wrapping_i32(x) >> s, wrapping_i32(z) >> s);
    const auto n = static_cast<std::int64_t>(board->biomes.size());
    // A plain remainder would be negative for negative sums. With three biomes, x = -1 and z = 0
    // sum to -1, which selects index 2.
    return board->biomes[static_cast<std::size_t>(floor_mod<std::int64_t>(i, n))];
  }
  if (auto* multi = std::get_if<MultiNoise>(&kind)) {
    ClimateValues values = climate.sample(x, y, z, registry);
    if (surface) values[4] = 0.0;
    return multi->parameters.find(values);
  }
  // The three other variants have returned by now, so this is the End.
  return end_biome(climate, registry, x, y, z);
}

std::vector<std::string> BiomeSourceKind::possible_biomes() const {
  std::set<std::string> out;
  if (const auto* fixed = std::get_if<Fixed>(&kind)) out.insert(fixed->biome);
  if (const auto* board = std::get_if<Checkerboard>(&kind)) out.insert(board->biomes.begin(), board->biomes.end());
  if (const auto* multi = std::get_if<MultiNoise>(&kind)) {
    out.insert(multi->parameters.entry_biomes().begin(), multi->parameters.entry_biomes().end());
  }
  if (std::holds_alternative<TheEnd>(kind)) {
    // Must list each biome end_biome can return; the set supplies the sorting.
    out = {kTheEnd, kEndHighlands, kEndMidlands, kEndBarrens, kSmallEndIslands};
  }
  return {out.begin(), out.end()};
}

}  // namespace strandel::worldgen
