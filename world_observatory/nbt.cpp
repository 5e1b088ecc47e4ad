#include "world_observatory/nbt.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace strandel {

namespace {

SurfaceDecodeError truncated() { return {"NBT_TRUNCATED", "Chunk NBT ended unexpectedly."}; }
SurfaceDecodeError palette_error(const char* message) { return {"NBT_PALETTE_INVALID", message}; }

void append_code_point(std::string& out, std::uint32_t cp) {
  out += char(0xF0 | (cp >> 18));
  out += char(0x80 | ((cp >> 12) & 0x3F));
  out += char(0x80 | ((cp >> 6) & 0x3F));
  out += char(0x80 | (cp & 0x3F));
}

// Length of the UTF-8 sequence a lead byte announces, 0 for a byte that
// cannot start one.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_high_surrogate(std::string_view s, std::size_t i) {
  return i + 3 <= s.size() && std::uint8_t(s[i]) == 0xED && (std::uint8_t(s[i + 1]) & 0xF0) == 0xA0 &&
         (std::uint8_t(s[i + 2]) & 0xC0) == 0x80;
}

bool is_low_surrogate(std::string_view s, std::size_t i) {
  return i + 3 <= s.size() && std::uint8_t(s[i]) == 0xED && (std::uint8_t(s[i + 1]) & 0xF0) == 0xB0 &&
         (std::uint8_t(s[i + 2]) & 0xC0) == 0x80;
}

std::uint32_t surrogate_bits(std::string_view s, std::size_t i) {
  return ((std::uint32_t(std::uint8_t(s[i + 1])) & 0x0F) << 6) | (std::uint8_t(s[i + 2]) & 0x3F);
}

}  // namespace

const NbtValue* NbtValue::find(std::string_view name) const {
  const auto* map = compound();
  if (!map) return nullptr;
  auto it = map->find(name);
  return it == map->end() ? nullptr : &it->second;
}

std::optional<std::string> decode_nbt_string(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b == 0xC0 && i + 1 < bytes.size() && std::uint8_t(bytes[i + 1]) == 0x80) {
      out += '\0';
      i += 2;
      continue;
    }
    if (is_high_surrogate(bytes, i)) {
      if (!is_low_surrogate(bytes, i + 3)) return std::nullopt;
      append_code_point(out, 0x10000 + (surrogate_bits(bytes, i) << 10) + surrogate_bits(bytes, i + 3));
      i += 6;
      continue;
    }
    std::size_t n = sequence_length(b);
    if (n == 0 || i + n > bytes.size() || !is_valid_utf8(bytes.substr(i, n))) return std::nullopt;
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::expected<std::span<const std::uint8_t>, SurfaceDecodeError> NbtReader::take(std::size_t n) {
  if (n > bytes_.size() - offset_) return std::unexpected(truncated());
  auto out = bytes_.subspan(offset_, n);
  offset_ += n;
  return out;
}

std::expected<std::uint8_t, SurfaceDecodeError> NbtReader::read_u8() {
  auto b = take(1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}

std::expected<std::int32_t, SurfaceDecodeError> NbtReader::read_i32() {
  auto b = take(4);
  if (!b) return std::unexpected(b.error());
  const auto& p = *b;
  return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                   (std::uint32_t(p[2]) << 8) | p[3]);
}

std::expected<std::int32_t, SurfaceDecodeError> NbtReader::read_count() {
  auto count = read_i32();
  if (!count) return count;
  if (*count < 0) return std::unexpected(SurfaceDecodeError{"NBT_LENGTH_INVALID", "NBT container length is negative."});
  if (*count > kNbtMaxCount) {
    return std::unexpected(SurfaceDecodeError{"NBT_CONTAINER_TOO_LARGE", "NBT container exceeds the item limit."});
  }
  return count;
}

std::expected<std::string, SurfaceDecodeError> NbtReader::read_string() {
  auto length = take(2);
  if (!length) return std::unexpected(length.error());
  auto bytes = take((std::size_t((*length)[0]) << 8) | (*length)[1]);
  if (!bytes) return std::unexpected(bytes.error());
  auto text = decode_nbt_string(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!text) return std::unexpected(SurfaceDecodeError{"NBT_STRING_INVALID", "NBT string is not UTF-8."});
  return std::move(*text);
}

std::expected<NbtValue, SurfaceDecodeError> NbtReader::read_value(std::uint8_t tag, unsigned depth) {
  if (depth > kNbtMaxDepth) {
    return std::unexpected(SurfaceDecodeError{"NBT_DEPTH_EXCEEDED", "Chunk NBT exceeds the recursion limit."});
  }
  if (++values_ > kNbtMaxValues) {
    return std::unexpected(
        SurfaceDecodeError{"NBT_CONTAINER_TOO_LARGE", "Chunk NBT holds more values than the reader allows."});
  }
  NbtValue value;
  value.kind = static_cast<NbtKind>(tag);
  auto skip = [&](std::size_t n) -> std::expected<NbtValue, SurfaceDecodeError> {
    if (auto b = take(n); !b) return std::unexpected(b.error());
    return value;
  };
  switch (tag) {
    case 1: {
      auto b = take(1);
      if (!b) return std::unexpected(b.error());
      value.data = std::int32_t(std::int8_t((*b)[0]));
      return value;
    }
    case 2: {
      auto b = take(2);
      if (!b) return std::unexpected(b.error());
      value.data = std::int32_t(std::int16_t((std::uint16_t((*b)[0]) << 8) | (*b)[1]));
      return value;
    }
    case 3: {
      auto v = read_i32();
      if (!v) return std::unexpected(v.error());
      value.data = *v;
      return value;
    }
    case 4:
    case 6: return skip(8);
    case 5: return skip(4);
    case 7: {
      auto count = read_count();
      if (!count) return std::unexpected(count.error());
      auto b = take(std::size_t(*count));
      if (!b) return std::unexpected(b.error());
      value.data = std::vector<std::uint8_t>(b->begin(), b->end());
      return value;
    }
    case 8: {
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      value.data = std::move(*text);
      return value;
    }
    case 9: {
      auto element = read_u8();
      if (!element) return std::unexpected(element.error());
      auto count = read_count();
      if (!count) return std::unexpected(count.error());
      if (*element == 0 && *count != 0) {
        return std::unexpected(SurfaceDecodeError{"NBT_LIST_INVALID", "NBT end-tag list must be empty."});
      }
      NbtList items;
      // A forged count reserves no more than this before the data proves it.
      items.reserve(std::min<std::size_t>(std::size_t(*count), 4096));
      for (std::int32_t i = 0; i < *count; ++i) {
        auto item = read_value(*element, depth + 1);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
      }
      value.data = std::move(items);
      return value;
    }
    case 10: {
      NbtCompound entries;
      for (;;) {
        auto entry_tag = read_u8();
        if (!entry_tag) return std::unexpected(entry_tag.error());
        if (*entry_tag == 0) break;
        auto name = read_string();
        if (!name) return std::unexpected(std::move(name.error()));
        if (entries.size() >= std::size_t(kNbtMaxCount)) {
          return std::unexpected(
              SurfaceDecodeError{"NBT_CONTAINER_TOO_LARGE", "NBT compound exceeds the item limit."});
        }
        auto entry = read_value(*entry_tag, depth + 1);
        if (!entry) return std::unexpected(std::move(entry.error()));
        entries.insert_or_assign(std::move(*name), std::move(*entry));
      }
      value.data = std::move(entries);
      return value;
    }
    case 11: {
      auto count = read_count();
      if (!count) return std::unexpected(count.error());
      return skip(4 * std::size_t(*count));
    }
    case 12: {
      auto count = read_count();
      if (!count) return std::unexpected(count.error());
      auto b = take(8 * std::size_t(*count));
      if (!b) return std::unexpected(b.error());
      std::vector<std::int64_t> longs(static_cast<std::size_t>(*count));
      const std::uint8_t* p = b->data();
      for (auto& v : longs) {
        std::uint64_t u = 0;
        for (int k = 0; k < 8; ++k) u = (u << 8) | *p++;
        v = static_cast<std::int64_t>(u);
      }
      value.data = std::move(longs);
      return value;
    }
    default:
      return std::unexpected(
          SurfaceDecodeError{"NBT_TAG_UNSUPPORTED", "Unsupported NBT tag type " + std::to_string(tag) + "."});
  }
}

std::expected<std::string, SurfaceDecodeError> canonical_block_state(const NbtValue& entry) {
  if (!entry.compound()) return std::unexpected(palette_error("Block-state palette entry is not a compound."));
  const NbtValue* name = entry.find("Name");
  std::string_view trimmed = name && name->string() ? trim_white_space(*name->string()) : std::string_view();
  if (trimmed.empty()) return std::unexpected(palette_error("Block-state palette entry has no Name string."));
  std::string out(trimmed);
  const NbtValue* properties = entry.find("Properties");
  if (!properties) return out;
  const NbtCompound* map = properties->compound();
  if (!map) return std::unexpected(palette_error("Block-state Properties is not a compound."));
  if (map->empty()) return out;
  out += '[';
  bool first = true;
  for (const auto& [key, value] : *map) {
    const std::string* text = value.string();
    if (!text) return std::unexpected(palette_error("Block-state property value is not a string."));
    if (!first) out += ',';
    first = false;
    out += key;
    out += '=';
    out += *text;
  }
  out += ']';
  return out;
}

}  // namespace strandel
