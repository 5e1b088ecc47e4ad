/*
 * Builds and parses the names of region files and external chunk files, and sorts file modes into
 * file types with wording for the special ones. Both name parsers cut off the fixed prefix and
 * suffix, split the rest at a dot and hand each half to parse_region_coordinate. That helper is
 * lenient about signs and leading zeros, so each parser then spells the numbers again and compares
 * the text, which leaves a single accepted name per coordinate pair. Nothing here touches the disk
 * or keeps state.
 */
#include "world_observatory/region_names.hpp"

#include <sys/stat.h>

#include <charconv>

namespace strandel {

std::string region_file_name(std::int32_t region_x, std::int32_t region_z) {
  return "r." + std::to_string(region_x) + "." + std::to_string(region_z) + ".mca";
}

std::string region_file_name_for_chunk(std::int32_t chunk_x, std::int32_t chunk_z) {
  // The shift rounds toward negative infinity, so chunks -32 to -1 fall in region -1. Dividing by
  // 32 would round toward zero and put chunk -1 in region 0.
  return region_file_name(chunk_x >> 5, chunk_z >> 5);
}

std::string external_chunk_file_name(std::int32_t chunk_x, std::int32_t chunk_z) {
  return "c." + std::to_string(chunk_x) + "." + std::to_string(chunk_z) + ".mcc";
}

const char* special_file_kind(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::fifo: return "a FIFO (named pipe)";
    case std::filesystem::file_type::socket: return "a socket";
    case std::filesystem::file_type::character: return "a character device";
    case std::filesystem::file_type::block: return "a block device";
    default: return "a special file";
  }
}

std::filesystem::file_type file_type_of(mode_t mode) {
  if (S_ISREG(mode)) return std::filesystem::file_type::regular;
  if (S_ISDIR(mode)) return std::filesystem::file_type::directory;
  if (S_ISFIFO(mode)) return std::filesystem::file_type::fifo;
  if (S_ISSOCK(mode)) return std::filesystem::file_type::socket;
  if (S_ISCHR(mode)) return std::filesystem::file_type::character;
  if (S_ISBLK(mode)) return std::filesystem::file_type::block;
  return std::filesystem::file_type::unknown;
}

std::optional<std::int32_t> parse_region_coordinate(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars takes a minus sign but no plus, so the plus is stripped by hand. Without this
    // test "+-5" would then parse as -5.
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error code covers empty text and values beyond 32 bits; the end check refuses trailing
  // characters, as in "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::pair<std::int32_t, std::int32_t>, RegionNameFault> parse_region_file_name(std::string_view name) {
  // "r.mca" passes both affix tests because they share its dot. The size test refuses it before
  // size() - 6 can wrap.
  if (!name.starts_with("r.") || !name.ends_with(".mca") || name.size() < 6) {
    return std::unexpected(RegionNameFault::shape);
  }
  const std::string_view middle = name.substr(2, name.size() - 6);
  const auto dot = middle.find('.');
  if (dot == std::string_view::npos || middle.find('.', dot + 1) != std::string_view::npos) {
    return std::unexpected(RegionNameFault::shape);
  }
  // Only as the game spells a number: no "+", no leading zero, no "-0".
  const auto written = [](std::string_view text) -> std::optional<std::int32_t> {
    auto value = parse_region_coordinate(text);
    if (!value || std::to_string(*value) != text) return std::nullopt;
    return value;
  };
  auto x = written(middle.substr(0, dot));
  if (!x) return std::unexpected(RegionNameFault::x);
  auto z = written(middle.substr(dot + 1));
  if (!z) return std::unexpected(RegionNameFault::z);
  return std::pair{*x, *z};
}

std::optional<std::pair<std::int32_t, std::int32_t>> parse_external_chunk_file_name(std::string_view name) {
  // Nine characters is the shortest possible name, "c.0.0.mcc".
  if (name.size() < 9 || !name.starts_with("c.") || !name.ends_with(".mcc")) return std::nullopt;
  const std::string_view middle = name.substr(2, name.size() - 6);
  const auto dot = middle.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto x = parse_region_coordinate(middle.substr(0, dot));
  // A second dot in this half stops the number parse early, so it needs no test of its own.
  auto z = parse_region_coordinate(middle.substr(dot + 1));
  if (!x || !z || external_chunk_file_name(*x, *z) != name) return std::nullopt;
  return std::pair{*x, *z};
}

}  // namespace strandel
