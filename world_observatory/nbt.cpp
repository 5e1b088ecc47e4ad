#include "world_observatory/nbt.hpp"

#include <algorithm>
#include <cstring>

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

namespace {

// Names and block states are ASCII almost always: checked word by word
// before the full UTF-8 test.
bool is_ascii(std::string_view text) {
  std::uint8_t any = 0;
  for (char c : text) any |= static_cast<std::uint8_t>(c);
  return any < 0x80;
}

}  // namespace

std::expected<std::string_view, SurfaceDecodeError> NbtReader::read_string_bytes() {
  auto length = take(2);
  if (!length) return std::unexpected(length.error());
  auto bytes = take((std::size_t((*length)[0]) << 8) | (*length)[1]);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_ascii(text) && !is_valid_utf8(text) && !decode_nbt_string(text)) {
    return std::unexpected(SurfaceDecodeError{"NBT_STRING_INVALID", "NBT string is not UTF-8."});
  }
  return text;
}

std::expected<std::string, SurfaceDecodeError> NbtReader::read_string() {
  auto bytes = read_string_bytes();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (is_ascii(*bytes) || is_valid_utf8(*bytes)) return std::string(*bytes);
  return std::move(*decode_nbt_string(*bytes));
}

std::expected<NbtValue, SurfaceDecodeError> NbtReader::read_value(std::uint8_t tag, unsigned depth) {
  return visit_value<true>(tag, depth);
}

std::expected<void, SurfaceDecodeError> NbtReader::skip_value(std::uint8_t tag, unsigned depth) {
  auto skipped = visit_value<false>(tag, depth);
  if (!skipped) return std::unexpected(std::move(skipped.error()));
  return {};
}

std::expected<void, SurfaceDecodeError> NbtReader::enter_value(unsigned depth) {
  if (depth > kNbtMaxDepth) {
    return std::unexpected(SurfaceDecodeError{"NBT_DEPTH_EXCEEDED", "Chunk NBT exceeds the recursion limit."});
  }
  if (++values_ > kNbtMaxValues) {
    return std::unexpected(
        SurfaceDecodeError{"NBT_CONTAINER_TOO_LARGE", "Chunk NBT holds more values than the reader allows."});
  }
  if (values_ % kNbtStopCheckValues == 0 && stopped_ && *stopped_ && (*stopped_)()) {
    return std::unexpected(read_stopped_error());
  }
  return {};
}

std::expected<void, SurfaceDecodeError> NbtReader::read_compound(unsigned depth, EntryReader entry) {
  if (auto entered = enter_value(depth); !entered) return entered;
  const std::size_t start = offset_;
  const std::size_t values_before = values_;
  bool counting = true;
  for (std::size_t count = 0;;) {
    auto tag = read_u8();
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) return {};
    auto name = read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    if (counting && ++count > std::size_t(kNbtMaxCount)) {
      // Only distinct names count against the limit: a compound this large
      // is checked as read_value reads it, then read again without counting.
      offset_ = start;
      values_ = values_before - 1;
      if (auto kept = visit_value<true>(10, depth); !kept) return std::unexpected(std::move(kept.error()));
      offset_ = start;
      values_ = values_before;
      counting = false;
      continue;
    }
    if (auto read = entry(*tag, *name); !read) return read;
  }
}

std::expected<void, SurfaceDecodeError> NbtReader::read_list(unsigned depth, ElementReader element) {
  return read_list(depth, [](std::uint8_t, std::int32_t) -> std::expected<void, SurfaceDecodeError> { return {}; },
                   element);
}

std::expected<void, SurfaceDecodeError> NbtReader::read_list(unsigned depth, ListHeaderCheck header,
                                                             ElementReader element) {
  if (auto entered = enter_value(depth); !entered) return entered;
  auto tag = read_u8();
  if (!tag) return std::unexpected(tag.error());
  auto count = read_count();
  if (!count) return std::unexpected(count.error());
  if (*tag == 0 && *count != 0) {
    return std::unexpected(SurfaceDecodeError{"NBT_LIST_INVALID", "NBT end-tag list must be empty."});
  }
  if (auto checked = header(*tag, *count); !checked) return checked;
  for (std::int32_t i = 0; i < *count; ++i) {
    if (auto read = element(*tag); !read) return read;
  }
  return {};
}

template <bool Keep>
std::expected<std::conditional_t<Keep, NbtValue, std::monostate>, SurfaceDecodeError> NbtReader::visit_value(
    std::uint8_t tag, unsigned depth) {
  using Out = std::conditional_t<Keep, NbtValue, std::monostate>;
  if (auto entered = enter_value(depth); !entered) return std::unexpected(std::move(entered.error()));
  Out value{};
  if constexpr (Keep) value.kind = static_cast<NbtKind>(tag);
  auto skip = [&](std::size_t n) -> std::expected<Out, SurfaceDecodeError> {
    if (auto b = take(n); !b) return std::unexpected(b.error());
    return value;
  };
  switch (tag) {
    case 1: {
      auto b = take(1);
      if (!b) return std::unexpected(b.error());
      if constexpr (Keep) value.data = std::int32_t(std::int8_t((*b)[0]));
      return value;
    }
    case 2: {
      auto b = take(2);
      if (!b) return std::unexpected(b.error());
      if constexpr (Keep) value.data = std::int32_t(std::int16_t((std::uint16_t((*b)[0]) << 8) | (*b)[1]));
      return value;
    }
    case 3: {
      auto v = read_i32();
      if (!v) return std::unexpected(v.error());
      if constexpr (Keep) value.data = *v;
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
      if constexpr (Keep) value.data = std::vector<std::uint8_t>(b->begin(), b->end());
      return value;
    }
    case 8: {
      if constexpr (Keep) {
        auto text = read_string();
        if (!text) return std::unexpected(text.error());
        value.data = std::move(*text);
      } else {
        if (auto text = read_string_bytes(); !text) return std::unexpected(text.error());
      }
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
      [[maybe_unused]] NbtList items;
      // A forged count reserves no more than this before the data proves it.
      if constexpr (Keep) items.reserve(std::min<std::size_t>(std::size_t(*count), 4096));
      for (std::int32_t i = 0; i < *count; ++i) {
        auto item = visit_value<Keep>(*element, depth + 1);
        if (!item) return std::unexpected(std::move(item.error()));
        if constexpr (Keep) items.push_back(std::move(*item));
      }
      if constexpr (Keep) value.data = std::move(items);
      return value;
    }
    case 10: {
      [[maybe_unused]] NbtCompound entries;
      std::size_t entry_count = 0;  // entries read when skipping
      const std::size_t start = offset_;
      const std::size_t values_before = values_ - 1;
      for (;;) {
        auto entry_tag = read_u8();
        if (!entry_tag) return std::unexpected(entry_tag.error());
        if (*entry_tag == 0) break;
        if constexpr (Keep) {
          auto name = read_string();
          if (!name) return std::unexpected(std::move(name.error()));
          if (entries.size() >= std::size_t(kNbtMaxCount)) {
            return std::unexpected(
                SurfaceDecodeError{"NBT_CONTAINER_TOO_LARGE", "NBT compound exceeds the item limit."});
          }
          auto entry = visit_value<true>(*entry_tag, depth + 1);
          if (!entry) return std::unexpected(std::move(entry.error()));
          entries.insert_or_assign(std::move(*name), std::move(*entry));
        } else {
          auto name = read_string_bytes();
          if (!name) return std::unexpected(std::move(name.error()));
          if (++entry_count > std::size_t(kNbtMaxCount)) {
            // Only the distinct names count against the limit: a compound
            // this large is read again, keeping its names.
            offset_ = start;
            values_ = values_before;
            auto kept = visit_value<true>(10, depth);
            if (!kept) return std::unexpected(std::move(kept.error()));
            return value;
          }
          if (auto entry = visit_value<false>(*entry_tag, depth + 1); !entry) {
            return std::unexpected(std::move(entry.error()));
          }
        }
      }
      if constexpr (Keep) value.data = std::move(entries);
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
      if constexpr (Keep) {
        std::vector<std::int64_t> longs;
        longs.reserve(static_cast<std::size_t>(*count));
        for (const std::uint8_t* p = b->data(); p != b->data() + b->size(); p += 8) {
          std::uint64_t u;
          std::memcpy(&u, p, 8);
          longs.push_back(static_cast<std::int64_t>(__builtin_bswap64(u)));
        }
        value.data = std::move(longs);
      }
      return value;
    }
    default:
      return std::unexpected(
          SurfaceDecodeError{"NBT_TAG_UNSUPPORTED", "Unsupported NBT tag type " + std::to_string(tag) + "."});
  }
}

std::expected<std::string, SurfaceDecodeError> canonical_block_state(const BlockStateParts& parts) {
  if (!parts.compound) return std::unexpected(palette_error("Block-state palette entry is not a compound."));
  std::string_view trimmed =
      parts.name && parts.name->string() ? trim_white_space(*parts.name->string()) : std::string_view();
  if (trimmed.empty()) return std::unexpected(palette_error("Block-state palette entry has no Name string."));
  std::string out(trimmed);
  if (parts.properties == BlockStateParts::Properties::absent) return out;
  if (parts.properties == BlockStateParts::Properties::not_compound) {
    return std::unexpected(palette_error("Block-state Properties is not a compound."));
  }
  if (parts.members.empty()) return out;
  out += '[';
  bool first = true;
  for (const auto& [key, value] : parts.members) {
    if (!value) return std::unexpected(palette_error("Block-state property value is not a string."));
    if (!first) out += ',';
    first = false;
    out += key;
    out += '=';
    out += *value;
  }
  out += ']';
  return out;
}

std::expected<std::string, SurfaceDecodeError> canonical_block_state(const NbtValue& entry) {
  BlockStateParts parts;
  parts.compound = entry.compound() != nullptr;
  parts.name = entry.find("Name");
  if (const NbtValue* properties = entry.find("Properties")) {
    const NbtCompound* map = properties->compound();
    parts.properties = map ? BlockStateParts::Properties::compound : BlockStateParts::Properties::not_compound;
    if (map) {
      for (const auto& [key, value] : *map) {
        parts.members.emplace_back(key, value.string() ? std::optional<std::string>(*value.string()) : std::nullopt);
      }
    }
  }
  return canonical_block_state(parts);
}

}  // namespace strandel
