#pragma once
// Chunk NBT as a value tree, read with hard limits so that a damaged or
// hostile payload fails with a code instead of exhausting memory or the
// stack. Longs, floats, doubles and int arrays are checked and skipped.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/function_ref.hpp"
#include "world_observatory/decode_error.hpp"

namespace strandel {

enum class NbtKind : std::uint8_t {
  byte = 1, short_ = 2, int_ = 3, long_ = 4, float_ = 5, double_ = 6, byte_array = 7, string = 8, list = 9,
  compound = 10, int_array = 11, long_array = 12,
};

struct NbtValue;
using NbtList = std::vector<NbtValue>;
using NbtCompound = std::map<std::string, NbtValue, std::less<>>;

struct NbtValue {
  NbtKind kind = NbtKind::byte;
  // byte, short and int keep their value; long, float, double and int array
  // keep nothing.
  std::variant<std::monostate, std::int32_t, std::vector<std::uint8_t>, std::string, NbtList, NbtCompound,
               std::vector<std::int64_t>>
      data;

  bool is_integer() const { return kind == NbtKind::byte || kind == NbtKind::short_ || kind == NbtKind::int_; }
  std::int32_t integer() const { return std::get<std::int32_t>(data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  std::string* string() { return std::get_if<std::string>(&data); }
  const NbtList* list() const { return std::get_if<NbtList>(&data); }
  const NbtCompound* compound() const { return std::get_if<NbtCompound>(&data); }
  const std::vector<std::uint8_t>* bytes() const { return std::get_if<std::vector<std::uint8_t>>(&data); }
  const std::vector<std::int64_t>* longs() const { return std::get_if<std::vector<std::int64_t>>(&data); }
  // The same, for taking arrays out of a tree that is about to be dropped.
  NbtList* list() { return std::get_if<NbtList>(&data); }
  std::vector<std::uint8_t>* bytes() { return std::get_if<std::vector<std::uint8_t>>(&data); }
  std::vector<std::int64_t>* longs() { return std::get_if<std::vector<std::int64_t>>(&data); }
  // A compound's member, or null (also when this is no compound).
  const NbtValue* find(std::string_view name) const;
  NbtValue* find(std::string_view name) { return const_cast<NbtValue*>(std::as_const(*this).find(name)); }
};

inline constexpr unsigned kNbtMaxDepth = 64;
// Elements of an array or list, and entries of a compound (a repeated name
// counted each time it is written).
inline constexpr std::int32_t kNbtMaxCount = 1'000'000;
// Values of every kind in one payload: the per-container limits alone would
// let 32 MiB of empty compounds grow into gigabytes of nodes.
inline constexpr std::size_t kNbtMaxValues = 4'000'000;
inline constexpr std::size_t kNbtStopCheckValues = 4096;

class NbtReader {
 public:
  explicit NbtReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::expected<NbtValue, SurfaceDecodeError> read_value(std::uint8_t tag, unsigned depth);
  // Checks one value exactly as read_value reads it (the same limits, the
  // same errors) without keeping any of it.
  std::expected<void, SurfaceDecodeError> skip_value(std::uint8_t tag, unsigned depth);
  // A compound at `depth` read entry by entry, with read_value's limits and
  // errors: for each entry, `entry(tag, name)` reads or skips its value at
  // depth + 1 through this reader. Callers keep the later of two equal names.
  using EntryReader = FunctionRef<std::expected<void, SurfaceDecodeError>(std::uint8_t tag, std::string_view name)>;
  std::expected<void, SurfaceDecodeError> read_compound(unsigned depth, EntryReader entry);
  // A list at `depth` likewise: `element(tag)` reads or skips each element
  // at depth + 1. `header(tag, count)` sees the list's element tag and count
  // before any element is read, and may refuse the list there.
  using ElementReader = FunctionRef<std::expected<void, SurfaceDecodeError>(std::uint8_t tag)>;
  using ListHeaderCheck = FunctionRef<std::expected<void, SurfaceDecodeError>(std::uint8_t tag, std::int32_t count)>;
  std::expected<void, SurfaceDecodeError> read_list(unsigned depth, ElementReader element);
  std::expected<void, SurfaceDecodeError> read_list(unsigned depth, ListHeaderCheck header, ElementReader element);
  // A list at `depth` read by its caller: the header (the element tag and
  // count, checked as read_list checks them), then each element at
  // depth + 1, read or skipped; skip_elements skips the `left` elements
  // still to come in one walk, as skip_value would skip them.
  struct ListHeader {
    std::uint8_t tag = 0;
    std::int32_t count = 0;
  };
  std::expected<ListHeader, SurfaceDecodeError> read_list_header(unsigned depth);
  std::expected<void, SurfaceDecodeError> skip_elements(const ListHeader& list, unsigned depth, std::int32_t left);
  std::expected<std::int32_t, SurfaceDecodeError> read_count();
  // Standard UTF-8, and the game's own form (NUL as C0 80, supplementary
  // characters as surrogate pairs) converted to it.
  std::expected<std::string, SurfaceDecodeError> read_string();
  // The string's stored bytes, checked as read_string checks them.
  std::expected<std::string_view, SurfaceDecodeError> read_string_bytes();
  std::expected<std::int32_t, SurfaceDecodeError> read_i32();
  std::expected<std::span<const std::uint8_t>, SurfaceDecodeError> take(std::size_t n);
  std::expected<std::uint8_t, SurfaceDecodeError> read_u8();

  std::size_t offset() const { return offset_; }

  // Asked every kNbtStopCheckValues values: once it answers true, the read
  // fails with the READ_STOPPED code, so a stopped read of many chunks need
  // not wait for the end of a slow one. The function must outlive the reader.
  void set_stop_check(const std::function<bool()>* stopped) { stopped_ = stopped; }

 private:
  // Every value: the depth limit, then one more of the payload's budget,
  // and every kNbtStopCheckValues values the stop check. Inline, as it runs
  // for every value skipped.
  std::expected<void, SurfaceDecodeError> enter_value(unsigned depth) {
    if (depth > kNbtMaxDepth || ++values_ > kNbtMaxValues || values_ % kNbtStopCheckValues == 0) {
      return enter_rarely(depth);
    }
    return {};
  }
  // The rest of enter_value, once a value is refused or the stop is due.
  std::expected<void, SurfaceDecodeError> enter_rarely(unsigned depth);
  std::expected<void, SurfaceDecodeError> skip(std::uint8_t tag, unsigned depth, std::optional<std::uint32_t> elements);
  // skip_value's shortcut through a compound's entries of fixed-size values.
  void skip_scalar_entries(std::uint32_t& entries, unsigned depth, const std::uint8_t*& at, const std::uint8_t* end);
  // skip_value's shortcut through a list's elements that take no step of
  // their own: fixed-size values and empty compounds (a zero byte each),
  // the densest a list can hold, taken in bulk with their values counted
  // and the stop asked. `count` is the list's elements left at `depth`; it
  // stops before anything else, the end of the bytes or the value budget.
  std::expected<void, SurfaceDecodeError> skip_run(std::uint8_t element, std::uint32_t& count, unsigned depth,
                                                   const std::uint8_t*& at, const std::uint8_t* end);
  // One more entry of a compound, at most kNbtMaxCount.
  std::expected<void, SurfaceDecodeError> count_entry(std::size_t& count);

  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  std::size_t values_ = 0;
  const std::function<bool()>* stopped_ = nullptr;
};

// The game's modified UTF-8 as standard UTF-8; nothing when the bytes are
// neither form.
std::optional<std::string> decode_nbt_string(std::string_view bytes);

// What a block-state palette entry holds: whether it is a compound, its
// Name member, and its Properties member: absent, not a compound, or its
// members in byte order of their keys, one per key, nothing for a value that
// is no string.
struct BlockStateParts {
  enum class Properties { absent, not_compound, compound };
  bool compound = false;
  const NbtValue* name = nullptr;
  Properties properties = Properties::absent;
  std::vector<std::pair<std::string, std::optional<std::string>>> members;
};

// The longest block state read: a name, a property name or a value of 256
// bytes, and 1 KiB of canonical text in all. The game's own states and
// those of mods stay far below; a state past either is refused, so a chunk
// cannot make every column of a scan carry megabytes of text. Biome names
// are held to the same 256 bytes.
inline constexpr std::size_t kMaxStateNameBytes = 256;
inline constexpr std::size_t kMaxBlockStateBytes = 1024;

// A block state's canonical length, added up as its parts arrive (a name
// read again replaces the first; properties count as stored, a repeated key
// each time), refused as soon as it passes the limits.
class BlockStateLength {
 public:
  std::expected<void, SurfaceDecodeError> set_name(std::size_t bytes);
  // One string-valued property: "key=value" and its separator.
  std::expected<void, SurfaceDecodeError> add_property(std::size_t key, std::size_t value);

 private:
  std::expected<void, SurfaceDecodeError> check() const;
  std::size_t name_ = 0;
  std::size_t properties_ = 0;
};

// A biome name longer than kMaxStateNameBytes.
SurfaceDecodeError biome_name_too_long(std::size_t bytes);

// "name" or "name[key=value,...]" with keys in byte order.
std::expected<std::string, SurfaceDecodeError> canonical_block_state(const BlockStateParts& parts);
std::expected<std::string, SurfaceDecodeError> canonical_block_state(const NbtValue& entry);

}  // namespace strandel
