/*
 * Turns a world's level.dat into the range of chunk sections to load for one dimension. The bytes
 * are read and, if gzipped, inflated; a single pass over the NBT then gathers a few facts, and the
 * range is chosen from those facts only once the pass has ended. An empty SectionRange{} is the
 * answer to every doubt on the way, and means no limit rather than no sections. Nothing is kept
 * between calls, so each world_section_range call reads the file again.
 */
#include "world_observatory/level_dat.hpp"

#include <algorithm>
#include <optional>

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/nbt.hpp"
#include "world_observatory/region_file.hpp"

namespace strandel {

namespace {

using Read = std::expected<void, SurfaceDecodeError>;

// The game's own dimension types, as its data defines them.
struct GameDimensionType {
  std::string_view id;
  std::int32_t min_y;
  std::int32_t height;
};
// Heights in blocks; range_of turns them into sections, so -64 and 384 become sections -4 to 19,
// and 0 and 256 become 0 to 15.
constexpr GameDimensionType kGameDimensionTypes[] = {
    {"minecraft:overworld", -64, 384},
    {"minecraft:overworld_caves", -64, 384},
    {"minecraft:the_nether", 0, 256},
    {"minecraft:the_end", 0, 256},
};

// The packs the game itself ships and a world may enable; none of them
// redefines a dimension type.
constexpr std::string_view kBuiltInPacks[] = {
    "vanilla",     "bundle",      "trade_rebalance",       "update_1_20",
    "update_1_21", "winter_drop", "redstone_experiments", "minecart_improvements",
};

// A dimension type's heights as the game accepts them: whole sections,
// inside blocks -2032 to 2031.
SectionRange range_of(std::int64_t min_y, std::int64_t height) {
  // The 64-bit parameters keep min_y + height from overflowing when both come from 32-bit values
  // in a file. A negative min_y off the grid is caught too: -60 % 16 is -12, not 0.
  if (height < 16 || min_y % 16 != 0 || height % 16 != 0 || min_y < 16 * kMinSectionY ||
      min_y + height > 16 * (kMaxSectionY + 1)) {
    return {};
  }
  // Both divisions are exact after the checks above, so rounding toward zero cannot shift a
  // negative bound. The upper bound is inclusive, hence the - 1: (-64 + 384) / 16 - 1 = 19.
  return {static_cast<std::int32_t>(min_y / 16), static_cast<std::int32_t>((min_y + height) / 16 - 1)};
}

// What level.dat says about one dimension and the world's packs.
struct LevelFacts {
  std::optional<std::string> type_id;  // the dimension's entry names its type
  bool type_written_out = false;       // the entry holds its type itself
  std::optional<std::int32_t> min_y;
  std::optional<std::int32_t> height;
  // Unset when level.dat has no such entry, and then no pack check is made.
  std::optional<std::vector<std::string>> enabled_packs;
};

// Walks the NBT once with one handler per nesting level, each passing the member it wants to the
// next handler and skipping the others. The handlers share one reader, so each must consume
// exactly the value it is given, or the following entries would be read from the wrong place. The
// depth numbers rise by one per level, from 0 at the root to 6 inside a written-out type.
std::expected<LevelFacts, SurfaceDecodeError> read_facts(std::span<const std::uint8_t> bytes,
                                                         std::string_view dimension_id) {
  if (bytes.empty() || bytes[0] != 10) return std::unexpected(SurfaceDecodeError{"NBT_ROOT_INVALID", ""});
  NbtReader reader(bytes.subspan(1));
  if (auto name = reader.read_string(); !name) return std::unexpected(std::move(name.error()));
  LevelFacts facts;
  // A member that should be a compound: its members through `body`, or skipped.
  const auto inside = [&](std::uint8_t tag, unsigned depth, NbtReader::EntryReader body) -> Read {
    if (tag != 10) return reader.skip_value(tag, depth);
    return reader.read_compound(depth, body);
  };
  const auto integer = [&](std::uint8_t tag, unsigned depth, std::optional<std::int32_t>& out) -> Read {
    auto value = reader.read_value(tag, depth);
    if (!value) return std::unexpected(std::move(value.error()));
    // A value of another kind clears the field instead of failing the read; the written-out type
    // then counts as incomplete.
    out = value->is_integer() ? std::optional(value->integer()) : std::nullopt;
    return {};
  };
  const auto type = [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name == "min_y") return integer(tag, 6, facts.min_y);
    if (name == "height") return integer(tag, 6, facts.height);
    return reader.skip_value(tag, 6);
  };
  const auto dimension = [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name != "type") return reader.skip_value(tag, 5);
    // Clearing all four facts first means a repeated "type" entry replaces the earlier one whole,
    // never mixing one's min_y with the other's height.
    facts.type_id.reset();
    facts.type_written_out = tag == 10;
    facts.min_y.reset();
    facts.height.reset();
    if (tag == 10) return reader.read_compound(5, type);
    auto value = reader.read_value(tag, 5);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->string()) facts.type_id = *value->string();
    return {};
  };
  const auto dimensions = [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name != dimension_id) return reader.skip_value(tag, 4);
    return inside(tag, 4, dimension);
  };
  const auto settings = [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name != "dimensions") return reader.skip_value(tag, 3);
    return inside(tag, 3, dimensions);
  };
  const auto packs = [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name != "Enabled") return reader.skip_value(tag, 3);
    auto& enabled = facts.enabled_packs.emplace();
    if (tag != 9) return reader.skip_value(tag, 3);
    return reader.read_list(3, [&](std::uint8_t element) -> Read {
      auto value = reader.read_value(element, 4);
      if (!value) return std::unexpected(std::move(value.error()));
      // An element that is not text is kept as an empty name. It matches no built-in pack, so it
      // leads to the full range instead of going unnoticed.
      enabled.push_back(value->string() ? *value->string() : std::string());
      return {};
    });
  };
  const auto data = [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name == "WorldGenSettings") return inside(tag, 2, settings);
    if (name == "DataPacks") return inside(tag, 2, packs);
    return reader.skip_value(tag, 2);
  };
  auto root = reader.read_compound(0, [&](std::uint8_t tag, std::string_view name) -> Read {
    if (name != "Data") return reader.skip_value(tag, 1);
    return inside(tag, 1, data);
  });
  // An error from a nested handler ends up here, and the facts gathered before it are dropped.
  if (!root) return std::unexpected(std::move(root.error()));
  return facts;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_level_dat(const std::filesystem::path& world_root) {
  auto raw = read_file_bytes(world_root / "level.dat", kLevelDatMaxBytes);
  if (!raw) return std::unexpected("could not read level.dat: " + system_error_text(raw.error().value()));
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size());
  // 0x1f 0x8b opens every gzip file, while an NBT root compound starts with 10, so the two forms
  // cannot be confused. Other bytes are passed on unchecked and left for read_facts to reject.
  if (data.size() < 2 || data[0] != 0x1f || data[1] != 0x8b) return std::vector<std::uint8_t>(data.begin(), data.end());
  auto out = inflate_capped(data, DeflateWrapper::gzip, kLevelDatMaxBytes);
  if (!out) return std::unexpected("could not decompress level.dat: " + out.error());
  // Going over the cap shows in the size of a successful result, so it needs this check besides
  // the one for errors.
  if (out->size() > kLevelDatMaxBytes) {
    return std::unexpected("could not decompress level.dat: more than " + std::to_string(kLevelDatMaxBytes >> 20) +
                           " MiB of data");
  }
  return out;
}

SectionRange dimension_section_range(std::span<const std::uint8_t> level_dat_nbt, std::string_view dimension_id) {
  auto facts = read_facts(level_dat_nbt, dimension_id);
  if (!facts) return {};
  // Comes before the pack check because heights written into the world itself do not depend on
  // what a pack defines. If one of the two is missing, the answer is the full range, not a lookup
  // by name.
  if (facts->type_written_out) {
    if (!facts->min_y || !facts->height) return {};
    return range_of(*facts->min_y, *facts->height);
  }
  if (facts->enabled_packs) {
    for (const auto& pack : *facts->enabled_packs) {
      if (std::find(std::begin(kBuiltInPacks), std::end(kBuiltInPacks), pack) == std::end(kBuiltInPacks)) return {};
    }
  }
  // The view points into `facts`, which must outlive the loop below. With no type named,
  // "minecraft:the_nether" is looked up by its own id and gives sections 0 to 15.
  const std::string_view type = facts->type_id ? std::string_view(*facts->type_id) : dimension_id;
  for (const auto& known : kGameDimensionTypes) {
    if (known.id == type) return range_of(known.min_y, known.height);
  }
  return {};
}

SectionRange world_section_range(const std::filesystem::path& world_root, std::string_view dimension_id) {
  auto nbt = read_level_dat(world_root);
  if (!nbt) return {};
  return dimension_section_range(*nbt, dimension_id);
}

}  // namespace strandel
