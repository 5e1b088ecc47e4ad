/*
 * Walks big-endian NBT bytes with one reader that holds a position, a count of values met and an
 * optional stop check shared by its methods. A payload can be read into a tree, handed entry by
 * entry to callbacks, or skipped. Each value passes the depth, budget and stop tests before its
 * bytes are looked at; the skipping shortcuts count in bulk and leave those tests' refusals to the
 * general path. The same position serves the building, callback and skipping calls, so they can be
 * mixed as long as each value is consumed exactly once. The last part turns a palette entry into
 * one canonical, length-limited text.
 */
#include "world_observatory/nbt.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "common/text.hpp"

namespace strandel {

namespace {

SurfaceDecodeError truncated() { return {"NBT_TRUNCATED", "Chunk NBT ended unexpectedly."}; }
SurfaceDecodeError palette_error(const char* message) { return {"NBT_PALETTE_INVALID", message}; }

// Writes the four-byte form only, so cp must lie in 0x10000 to 0x10FFFF. Joining a surrogate pair
// gives exactly that range.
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
  // C0 and C1 are left out because they could only start overlong forms, and F5 upwards because it
  // would pass U+10FFFF. C0 80 therefore has to be handled before this function is asked.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// ED followed by A0 to AF encodes U+D800 to U+DBFF. The length test comes first, so an index near
// or past the end answers false without reading a byte.
bool is_high_surrogate(std::string_view s, std::size_t i) {
  return i + 3 <= s.size() && std::uint8_t(s[i]) == 0xED && (std::uint8_t(s[i + 1]) & 0xF0) == 0xA0 &&
         (std::uint8_t(s[i + 2]) & 0xC0) == 0x80;
}

// ED followed by B0 to BF encodes U+DC00 to U+DFFF, the second half of a pair.
bool is_low_surrogate(std::string_view s, std::size_t i) {
  return i + 3 <= s.size() && std::uint8_t(s[i]) == 0xED && (std::uint8_t(s[i + 1]) & 0xF0) == 0xB0 &&
         (std::uint8_t(s[i + 2]) & 0xC0) == 0x80;
}

// The ten payload bits of a surrogate: four from the second byte, six from the third. ED A0 BD
// gives 0x3D and ED B8 80 gives 0x200. Both bytes must already have been matched by one of the two
// tests above.
std::uint32_t surrogate_bits(std::string_view s, std::size_t i) {
  return ((std::uint32_t(std::uint8_t(s[i + 1])) & 0x0F) << 6) | (std::uint8_t(s[i + 2]) & 0x3F);
}

}  // namespace

// A value that is no compound answers null like a missing name, so callers need no kind test
// first. The map's transparent comparison takes the view without building a string key.
const NbtValue* NbtValue::find(std::string_view name) const {
  const auto* map = compound();
  if (!map) return nullptr;
  auto it = map->find(name);
  return it == map->end() ? nullptr : &it->second;
}

std::optional<std::string> decode_nbt_string(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // The input size is enough: C0 80 shrinks from two bytes to one, a surrogate pair from six to
  // four, and other sequences keep their length.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    // The two-byte NUL is tested before the general step, where sequence_length would refuse its
    // lead byte.
    if (b == 0xC0 && i + 1 < bytes.size() && std::uint8_t(bytes[i + 1]) == 0x80) {
      out += '\0';
      i += 2;
      continue;
    }
    if (is_high_surrogate(bytes, i)) {
      // A high half is accepted only with its low half directly after it. At the end of the input
      // i + 3 may equal the size, which the bounds test inside handles.
      if (!is_low_surrogate(bytes, i + 3)) return std::nullopt;
      // ED A0 BD ED B8 80 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
      append_code_point(out, 0x10000 + (surrogate_bits(bytes, i) << 10) + surrogate_bits(bytes, i + 3));
      i += 6;
      continue;
    }
    std::size_t n = sequence_length(b);
    // Each sequence is checked by itself, not the whole string, so ordinary sequences may stand
    // beside the game's special ones in one string.
    if (n == 0 || i + n > bytes.size() || !is_valid_utf8(bytes.substr(i, n))) return std::nullopt;
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

SurfaceDecodeError depth_exceeded() { return {"NBT_DEPTH_EXCEEDED", "Chunk NBT exceeds the recursion limit."}; }
// This shares its code with the two container limits below; only the message tells the payload's
// total budget from a single oversized container.
SurfaceDecodeError too_many_values() {
  return {"NBT_CONTAINER_TOO_LARGE", "Chunk NBT holds more values than the reader allows."};
}
SurfaceDecodeError negative_count() { return {"NBT_LENGTH_INVALID", "NBT container length is negative."}; }
SurfaceDecodeError count_too_large() { return {"NBT_CONTAINER_TOO_LARGE", "NBT container exceeds the item limit."}; }
SurfaceDecodeError compound_too_large() { return {"NBT_CONTAINER_TOO_LARGE", "NBT compound exceeds the item limit."}; }
SurfaceDecodeError end_list_not_empty() { return {"NBT_LIST_INVALID", "NBT end-tag list must be empty."}; }
SurfaceDecodeError string_not_utf8() { return {"NBT_STRING_INVALID", "NBT string is not UTF-8."}; }
SurfaceDecodeError tag_unsupported(std::uint8_t tag) {
  return {"NBT_TAG_UNSUPPORTED", "Unsupported NBT tag type " + std::to_string(tag) + "."};
}

// Names and block states are ASCII almost always: checked word by word
// before the full UTF-8 test.
bool is_ascii(std::string_view text) {
  // Any byte of 0x80 or more leaves the top bit set in the union. There is no early exit, and an
  // empty text counts as ASCII.
  std::uint8_t any = 0;
  for (char c : text) any |= static_cast<std::uint8_t>(c);
  return any < 0x80;
}

bool is_unicode_string(std::string_view bytes) {
  // The conversion, which builds a string just to be thrown away here, is reached only by text
  // that is not standard UTF-8.
  return is_valid_utf8(bytes) || decode_nbt_string(bytes).has_value();
}

// Standard UTF-8, or the game's own form of it; small enough to inline
// where every name of a skipped compound is checked.
inline bool is_nbt_string(std::string_view bytes) { return is_ascii(bytes) || is_unicode_string(bytes); }

std::uint32_t be32_at(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The bytes a fixed-size value of this tag takes, 0 for the other tags:
// tags 0 to 6 take 0, 1, 2, 4, 8, 4 and 8, one per hexadecimal digit from
// the lowest, a shift rather than a table load on skip_value's hot path.
std::size_t scalar_bytes(std::uint8_t tag) { return tag <= 6 ? (0x8484210u >> (4 * tag)) & 0xF : 0; }

}  // namespace

std::expected<std::span<const std::uint8_t>, SurfaceDecodeError> NbtReader::take(std::size_t n) {
  // Comparing with what remains, rather than adding n to the offset, cannot overflow, and it keeps
  // offset_ from passing the end. A refused take leaves the offset where it was.
  if (n > bytes_.size() - offset_) return std::unexpected(truncated());
  // The result is a view into the payload, not a copy, so it lasts only as long as the payload's
  // bytes.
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
  return static_cast<std::int32_t>(be32_at(b->data()));
}

std::expected<std::int32_t, SurfaceDecodeError> NbtReader::read_count() {
  auto count = read_i32();
  if (!count) return count;
  // Both bounds are tested before callers convert the count to an unsigned size. With at most
  // 1,000,000 elements, even eight bytes each come to 8,000,000.
  if (*count < 0) return std::unexpected(negative_count());
  if (*count > kNbtMaxCount) return std::unexpected(count_too_large());
  return count;
}

std::expected<std::string_view, SurfaceDecodeError> NbtReader::read_string_bytes() {
  auto length = take(2);
  if (!length) return std::unexpected(length.error());
  // The length is two bytes, high byte first, so a string holds at most 65,535 bytes; 01 02 means
  // 258.
  auto bytes = take((std::size_t((*length)[0]) << 8) | (*length)[1]);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_nbt_string(text)) return std::unexpected(string_not_utf8());
  return text;
}

std::expected<std::string, SurfaceDecodeError> NbtReader::read_string() {
  auto bytes = read_string_bytes();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (is_ascii(*bytes) || is_valid_utf8(*bytes)) return std::string(*bytes);
  // read_string_bytes has accepted the text and it is not standard UTF-8, so decode_nbt_string is
  // known to give a value and may be dereferenced unchecked.
  return std::move(*decode_nbt_string(*bytes));
}

// Reached for three reasons, told apart in the order enter_value tests them. A value too deep has
// not been counted, since the depth test there comes before the increment. When only the stop
// check was due and it answers false, or none is set, the read goes on.
std::expected<void, SurfaceDecodeError> NbtReader::enter_rarely(unsigned depth) {
  if (depth > kNbtMaxDepth) return std::unexpected(depth_exceeded());
  if (values_ > kNbtMaxValues) return std::unexpected(too_many_values());
  if (stopped_ && *stopped_ && (*stopped_)()) return std::unexpected(read_stopped_error());
  return {};
}

// Every entry counts, a repeated name too: the game never repeats one, and
// a limit on distinct names alone would need them all kept to be checked.
std::expected<void, SurfaceDecodeError> NbtReader::count_entry(std::size_t& count) {
  // The entry numbered 1,000,000 is still accepted and the next one refused.
  if (++count > std::size_t(kNbtMaxCount)) return std::unexpected(compound_too_large());
  return {};
}

std::expected<void, SurfaceDecodeError> NbtReader::read_compound(unsigned depth, EntryReader entry) {
  // The compound itself is charged here; its entries are charged when the callback reads or skips
  // them. The callback must consume its entry's value exactly, because the byte after it is taken
  // as the next tag.
  if (auto entered = enter_value(depth); !entered) return entered;
  std::string decoded;  // a name in the game's own form, as standard UTF-8
  for (std::size_t count = 0;;) {
    auto tag = read_u8();
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) return {};
    auto name = read_string_bytes();
    if (!name) return std::unexpected(std::move(name.error()));
    if (auto counted = count_entry(count); !counted) return counted;
    std::string_view text = *name;
    // The name passed on is a view into the payload or, after conversion, into `decoded`, which
    // the next converted name overwrites. A callback that keeps a name has to copy it.
    if (!is_ascii(text) && !is_valid_utf8(text)) text = decoded = std::move(*decode_nbt_string(text));
    if (auto read = entry(*tag, text); !read) return read;
  }
}

std::expected<void, SurfaceDecodeError> NbtReader::read_list(unsigned depth, ElementReader element) {
  // A header check that accepts everything, so both overloads run the same loop.
  return read_list(depth, [](std::uint8_t, std::int32_t) -> std::expected<void, SurfaceDecodeError> { return {}; },
                   element);
}

std::expected<NbtReader::ListHeader, SurfaceDecodeError> NbtReader::read_list_header(unsigned depth) {
  if (auto entered = enter_value(depth); !entered) return std::unexpected(std::move(entered.error()));
  auto tag = read_u8();
  if (!tag) return std::unexpected(tag.error());
  auto count = read_count();
  if (!count) return std::unexpected(count.error());
  // Tested after the count's own limits, so a negative count is reported as such even for tag 0.
  // Tag 0 with count 0 is a valid empty list.
  if (*tag == 0 && *count != 0) return std::unexpected(end_list_not_empty());
  return ListHeader{*tag, *count};
}

std::expected<void, SurfaceDecodeError> NbtReader::read_list(unsigned depth, ListHeaderCheck header,
                                                             ElementReader element) {
  auto list = read_list_header(depth);
  if (!list) return std::unexpected(std::move(list.error()));
  if (auto checked = header(list->tag, list->count); !checked) return checked;
  for (std::int32_t i = 0; i < list->count; ++i) {
    if (auto read = element(list->tag); !read) return read;
  }
  return {};
}

namespace {

// What skip_value found wrong, turned into its coded error only once.
enum class SkipFault : std::uint8_t { truncated, negative, too_large, compound_too_large, end_list, string, tag };

SurfaceDecodeError skip_error(SkipFault fault, std::uint8_t tag) {
  switch (fault) {
    case SkipFault::truncated: return truncated();
    case SkipFault::negative: return negative_count();
    case SkipFault::too_large: return count_too_large();
    case SkipFault::compound_too_large: return compound_too_large();
    case SkipFault::end_list: return end_list_not_empty();
    case SkipFault::string: return string_not_utf8();
    case SkipFault::tag: break;
  }
  // Only this fault uses the tag; for the others the caller may pass whatever tag it last held.
  return tag_unsupported(tag);
}

// A string's length and bytes at p, checked; p moves past them.
inline std::optional<SkipFault> skip_string_at(const std::uint8_t*& p, const std::uint8_t* end) {
  if (end - p < 2) return SkipFault::truncated;
  const std::size_t length = (std::size_t(p[0]) << 8) | p[1];
  // The first test guarantees two bytes, so this difference cannot be negative before it is made
  // unsigned.
  if (static_cast<std::size_t>(end - p - 2) < length) return SkipFault::truncated;
  const std::string_view text(reinterpret_cast<const char*>(p + 2), length);
  // p moves before the text is checked, so after a badly encoded string the reader stands behind
  // it, as it does after read_string_bytes.
  p += 2 + length;
  if (!is_nbt_string(text)) return SkipFault::string;
  return std::nullopt;
}

// A count of elements at p: 0 to kNbtMaxCount, or the fault; p moves past it.
inline std::optional<SkipFault> read_count_at(const std::uint8_t*& p, const std::uint8_t* end, std::int32_t& count) {
  if (end - p < 4) return SkipFault::truncated;
  count = static_cast<std::int32_t>(be32_at(p));
  p += 4;
  if (count < 0) return SkipFault::negative;
  if (count > kNbtMaxCount) return SkipFault::too_large;
  return std::nullopt;
}

}  // namespace

// Entries of fixed-size values with ASCII names, the bulk of any large
// compound, in one tight loop. It stops before anything else (another kind
// of entry, the end, a fault, the value budget or a stop check due), which
// the general steps of skip_value then take from there.
void NbtReader::skip_scalar_entries(std::uint32_t& entries, unsigned depth, const std::uint8_t*& at,
                                    const std::uint8_t* end) {
  // Here `depth` is that of the entries' values, not of the compound. Nothing is consumed when it
  // is too deep, so enter_value meets the first entry and reports it.
  if (depth > kNbtMaxDepth) return;
  const std::uint8_t* p = at;
  std::uint32_t count = entries;
  std::size_t values = values_;
  // Three bytes are the least an entry needs: its tag and name length. The loop stops one short of
  // the budget and of each stop check: with 4,095 values counted, the next would be number 4,096,
  // which enter_value must count so that the stop is asked.
  while (end - p >= 3 && count < std::uint32_t(kNbtMaxCount) && values + 1 < kNbtMaxValues &&
         (values + 1) % kNbtStopCheckValues != 0) {
    const std::size_t n = scalar_bytes(p[0]);
    const std::size_t length = (std::size_t(p[1]) << 8) | p[2];
    // A size of 0 covers the compound's end byte as well as strings, arrays and containers. p
    // still stands on the tag, so the general path reads the entry afresh, including a name that
    // needs the full UTF-8 test.
    if (n == 0 || static_cast<std::size_t>(end - p - 3) < length + n ||
        !is_ascii({reinterpret_cast<const char*>(p + 3), length})) {
      break;
    }
    // An int entry named "abc" takes 3 + 3 + 4 = 10 bytes.
    p += 3 + length + n;
    ++count;
    ++values;
  }
  at = p;
  entries = count;
  values_ = values;
}

std::expected<void, SurfaceDecodeError> NbtReader::skip_run(std::uint8_t element, std::uint32_t& count,
                                                            unsigned depth, const std::uint8_t*& at,
                                                            const std::uint8_t* end) {
  // Returning with nothing consumed leaves the refusal to enter_value. It also keeps the
  // subtraction of values_ from the budget below from wrapping.
  if (depth > kNbtMaxDepth || values_ >= kNbtMaxValues) return {};
  const std::uint8_t* p = at;
  std::size_t run = 0;
  const std::size_t size = scalar_bytes(element);
  if (size) {
    // The division drops a partial last element: four ints with 14 bytes left give a run of 3, and
    // the general path finds the fourth truncated.
    run = std::min<std::size_t>(count, static_cast<std::size_t>(end - p) / size);
  } else if (element == 10) {
    // Each zero byte closes an empty compound; eight at a time.
    const std::uint8_t* const last = p + std::min<std::size_t>(count, static_cast<std::size_t>(end - p));
    const std::uint8_t* q = p;
    // memcpy reads the word at any alignment. A word with a nonzero byte is left to the byte loop,
    // which finds where the zeros end: ten zeros before another byte are taken as one word and two
    // single bytes.
    for (std::uint64_t word = 0; last - q >= 8; q += 8) {
      std::memcpy(&word, q, 8);
      if (word != 0) break;
    }
    while (q != last && *q == 0) ++q;
    run = static_cast<std::size_t>(q - p);
  }
  // The value that would pass the budget is left to the step by step path;
  // the stop is asked at the same values as there.
  run = std::min(run, kNbtMaxValues - values_);
  // An empty compound in a list is just its end byte, hence one byte per element when there is no
  // fixed size.
  const std::size_t unit = size ? size : 1;
  while (run > 0) {
    // Each step ends at the next multiple of 4,096 or at the end of the run. From 4,000 values, a
    // run of 10,000 goes in steps of 96, 4,096, 4,096 and 1,712, with the stop asked after the
    // first three.
    const std::size_t step = std::min(run, kNbtStopCheckValues - values_ % kNbtStopCheckValues);
    values_ += step;
    at += step * unit;
    count -= static_cast<std::uint32_t>(step);
    run -= step;
    // Position and count are already updated here, so the caller can store a correct offset when
    // the read is stopped.
    if (values_ % kNbtStopCheckValues == 0 && stopped_ && *stopped_ && (*stopped_)()) {
      return std::unexpected(read_stopped_error());
    }
  }
  return {};
}

std::expected<void, SurfaceDecodeError> NbtReader::skip_value(std::uint8_t tag, unsigned depth) {
  return skip(tag, depth, std::nullopt);
}

std::expected<void, SurfaceDecodeError> NbtReader::skip_elements(const ListHeader& list, unsigned depth,
                                                                std::int32_t left) {
  // Converting a negative `left` to unsigned would ask for billions of elements, so nothing left
  // and less than nothing both end here.
  if (left <= 0) return {};
  return skip(list.tag, depth, static_cast<std::uint32_t>(left));
}

// The same steps as read_value in the same order, so the same faults, but
// over the bytes directly and with its own stack of open containers: a
// skipped compound of a million entries costs a few milliseconds. With
// `elements`, what is skipped is that many elements of tag `tag` of a list
// at `depth` whose header was read.
std::expected<void, SurfaceDecodeError> NbtReader::skip(std::uint8_t tag, unsigned depth,
                                                        std::optional<std::uint32_t> elements) {
  // An open list (its element tag and the elements left) or compound (its
  // entries so far); the innermost is `inner`, those around it on `outer`.
  struct Open {
    bool compound = false;
    std::uint8_t element = 0;
    std::uint32_t count = 0;
  };
  std::array<Open, kNbtMaxDepth + 2> outer;  // values deeper than the limit open nothing
  std::size_t opened = 0;                    // `inner` and the outer ones
  Open inner;
  const unsigned base = depth;  // a value inside n open containers lies at base + n
  const std::uint8_t* const begin = bytes_.data();
  const std::uint8_t* const end = begin + bytes_.size();
  const std::uint8_t* p = begin + offset_;
  std::optional<SkipFault> fault;
  const auto open = [&](Open container) {
    // The innermost container lives outside the array, so with three open, the first two are in
    // outer[0] and outer[1]. It is saved only if there is one.
    if (opened > 0) outer[opened - 1] = inner;
    inner = container;
    ++opened;
  };
  // A value of `tag` at `depth` is next, unless the elements of an open
  // list come first.
  bool pending = !elements;
  // The list counts as one open container, which puts its elements at depth + 1 just as if its
  // header had been read here.
  if (elements) open({false, tag, *elements});
  for (;;) {
    if (pending) {
      if (auto entered = enter_value(depth); !entered) {
        // The walk moves only the local p, so each way out has to write offset_ back. values_ is
        // updated directly and needs no such step.
        offset_ = static_cast<std::size_t>(p - begin);
        return entered;
      }
      if (const std::size_t n = scalar_bytes(tag)) {
        if (static_cast<std::size_t>(end - p) < n) {
          fault = SkipFault::truncated;
          break;
        }
        p += n;
      } else if (tag == 7 || tag == 11 || tag == 12) {
        std::int32_t count = 0;
        if ((fault = read_count_at(p, end, count))) break;
        // Bytes, ints and longs take 1, 4 and 8 bytes each, so an int array of 3 skips 12. The
        // limit on count keeps the product small.
        const std::size_t n = std::size_t(count) * (tag == 7 ? 1 : tag == 11 ? 4 : 8);
        if (static_cast<std::size_t>(end - p) < n) {
          fault = SkipFault::truncated;
          break;
        }
        p += n;
      } else if (tag == 8) {
        if ((fault = skip_string_at(p, end))) break;
      } else if (tag == 9) {
        if (p == end) {
          fault = SkipFault::truncated;
          break;
        }
        const std::uint8_t element = *p++;
        std::int32_t count = 0;
        if ((fault = read_count_at(p, end, count))) break;
        if (element == 0 && count != 0) {
          fault = SkipFault::end_list;
          break;
        }
        // An empty list is complete at once and opens nothing; its element tag is not checked,
        // whatever it is, just as in read_value.
        if (count > 0) open({false, element, static_cast<std::uint32_t>(count)});
      } else if (tag == 10) {
        open({true, 0, 0});
      } else {
        // Tag 0 ends up here too when it is asked for as a value, along with 13 and above.
        fault = SkipFault::tag;
        break;
      }
    }
    pending = true;
    // The next value: the next element or entry of the innermost open
    // container, closing those that are done.
    bool next = false;
    while (!next && opened > 0) {
      if (!inner.compound) {
        if (inner.count > 1) {
          // Elements lie one level below their list, which is the innermost of the `opened`
          // containers.
          const unsigned at = base + static_cast<unsigned>(opened);
          if (auto run = skip_run(inner.element, inner.count, at, p, end); !run) {
            offset_ = static_cast<std::size_t>(p - begin);
            return run;
          }
        }
        // The shortcut may have used up the list, in which case it closes below without another
        // value.
        next = inner.count > 0;
        if (next) {
          --inner.count;
          tag = inner.element;
        }
      } else if (skip_scalar_entries(inner.count, base + static_cast<unsigned>(opened), p, end); p == end) {
        fault = SkipFault::truncated;
        break;
      } else if (const std::uint8_t entry = *p++; entry != 0) {
        // The name is read before the entry is counted, the order read_compound uses, so an entry
        // with both faults gives the same error either way.
        if ((fault = skip_string_at(p, end))) break;
        if (++inner.count > std::uint32_t(kNbtMaxCount)) {
          fault = SkipFault::compound_too_large;
          break;
        }
        tag = entry;
        next = true;
      }
      // Closing a container brings back the one around it with its own count, and the loop carries
      // on there. For 0A 00 01 61 00 00 inside a compound, the first 00 after the name closes "a",
      // the second the compound itself.
      if (!next && --opened > 0) inner = outer[opened - 1];
    }
    if (fault) break;
    // Nothing is open and nothing follows, so the value asked for is complete. A lone scalar gets
    // here without entering the inner loop.
    if (!next) {
      offset_ = static_cast<std::size_t>(p - begin);
      return {};
    }
    depth = base + static_cast<unsigned>(opened);
  }
  offset_ = static_cast<std::size_t>(p - begin);
  return std::unexpected(skip_error(*fault, tag));
}

std::expected<NbtValue, SurfaceDecodeError> NbtReader::read_value(std::uint8_t tag, unsigned depth) {
  // This test bounds the recursion below as well: a value deeper than the limit is refused before
  // any of its bytes are read.
  if (auto entered = enter_value(depth); !entered) return std::unexpected(std::move(entered.error()));
  NbtValue value;
  // The cast comes before the tag is known to be supported, but an unsupported tag returns an
  // error and the value is dropped.
  value.kind = static_cast<NbtKind>(tag);
  if (const std::size_t n = scalar_bytes(tag)) {
    auto b = take(n);
    if (!b) return std::unexpected(b.error());
    const std::uint8_t* p = b->data();
    if (tag == 1) value.data = std::int32_t(std::int8_t(p[0]));
    // The signed 16-bit step extends the sign: FF 38 becomes -200, not 65,336.
    if (tag == 2) value.data = std::int32_t(std::int16_t((std::uint16_t(p[0]) << 8) | p[1]));
    if (tag == 3) value.data = static_cast<std::int32_t>(be32_at(p));
    return value;  // longs, floats and doubles keep nothing
  }
  switch (tag) {
    case 7: {
      auto count = read_count();
      if (!count) return std::unexpected(count.error());
      // The bytes are proved present before the vector is allocated, so a large count alone
      // reserves no memory.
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
      if (*element == 0 && *count != 0) return std::unexpected(end_list_not_empty());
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
      for (std::size_t count = 0;;) {
        auto entry_tag = read_u8();
        if (!entry_tag) return std::unexpected(entry_tag.error());
        if (*entry_tag == 0) break;
        auto name = read_string();
        if (!name) return std::unexpected(std::move(name.error()));
        if (auto counted = count_entry(count); !counted) return std::unexpected(std::move(counted.error()));
        auto entry = read_value(*entry_tag, depth + 1);
        if (!entry) return std::unexpected(std::move(entry.error()));
        // A repeated name keeps the later value. Keys are compared after conversion, so two stored
        // spellings of one name also meet here.
        entries.insert_or_assign(std::move(*name), std::move(*entry));
      }
      value.data = std::move(entries);
      return value;
    }
    case 11: {
      auto count = read_count();
      if (!count) return std::unexpected(count.error());
      // The bytes are stepped over, and the value keeps its kind with no data.
      if (auto b = take(4 * std::size_t(*count)); !b) return std::unexpected(b.error());
      return value;
    }
    case 12: {
      auto count = read_count();
      if (!count) return std::unexpected(count.error());
      auto b = take(8 * std::size_t(*count));
      if (!b) return std::unexpected(b.error());
      std::vector<std::int64_t> longs;
      longs.reserve(static_cast<std::size_t>(*count));
      for (const std::uint8_t* p = b->data(); p != b->data() + b->size(); p += 8) {
        std::uint64_t u;
        // The payload gives no alignment for eight-byte reads, hence the copy; the swap turns
        // big-endian bytes into a native value on a little-endian host.
        std::memcpy(&u, p, 8);
        longs.push_back(static_cast<std::int64_t>(__builtin_bswap64(u)));
      }
      value.data = std::move(longs);
      return value;
    }
    default: return std::unexpected(tag_unsupported(tag));
  }
}

namespace {

// "<what> of <bytes> bytes; no <kind> of the game or of a mod has one over 256."
SurfaceDecodeError too_long(const char* code, const char* what, const char* kind, std::size_t bytes) {
  return {code, std::string(what) + " of " + std::to_string(bytes) + " bytes; no " + kind +
                    " of the game or of a mod has one over " + std::to_string(kMaxStateNameBytes) + "."};
}

SurfaceDecodeError state_part_too_long(const char* what, std::size_t bytes) {
  return too_long("NBT_BLOCK_STATE_TOO_LONG", what, "block", bytes);
}

}  // namespace

SurfaceDecodeError biome_name_too_long(std::size_t bytes) {
  return too_long("NBT_BIOME_NAME_TOO_LONG", "Biome has a name", "biome", bytes);
}

std::expected<void, SurfaceDecodeError> BlockStateLength::set_name(std::size_t bytes) {
  if (bytes > kMaxStateNameBytes) return std::unexpected(state_part_too_long("Block state has a name", bytes));
  // Assigned rather than added, so a repeated name replaces the earlier length. A name refused
  // above leaves the former one in place.
  name_ = bytes;
  return check();
}

std::expected<void, SurfaceDecodeError> BlockStateLength::add_property(std::size_t key, std::size_t value) {
  if (key > kMaxStateNameBytes) return std::unexpected(state_part_too_long("Block state has a property name", key));
  if (value > kMaxStateNameBytes) return std::unexpected(state_part_too_long("Block state has a property value", value));
  // The 2 stands for '=' and for one comma or bracket.
  properties_ += key + value + 2;
  return check();
}

// For "oak_log[axis=y]" the name gives 7, the property 4 + 1 + 2 = 7 and the extra bracket 1,
// which is the text's 15 bytes. Without properties no bracket is added.
std::expected<void, SurfaceDecodeError> BlockStateLength::check() const {
  // name[k=v,k=v]: one bracket more than the separators counted.
  if (name_ + properties_ + (properties_ ? 1 : 0) <= kMaxBlockStateBytes) return {};
  return std::unexpected(SurfaceDecodeError{
      "NBT_BLOCK_STATE_TOO_LONG", "Block state is longer than " + std::to_string(kMaxBlockStateBytes) +
                                      " bytes with its properties; no block of the game or of a mod comes near that."});
}

std::expected<std::string, SurfaceDecodeError> canonical_block_state(const BlockStateParts& parts) {
  if (!parts.compound) return std::unexpected(palette_error("Block-state palette entry is not a compound."));
  std::string_view trimmed =
      parts.name && parts.name->string() ? trim_white_space(*parts.name->string()) : std::string_view();
  // A missing Name, one that is no string and one of white space only all become an empty view and
  // share this error.
  if (trimmed.empty()) return std::unexpected(palette_error("Block-state palette entry has no Name string."));
  BlockStateLength length;
  // The limit applies to the trimmed name, the part that reaches the result.
  if (auto fits = length.set_name(trimmed.size()); !fits) return std::unexpected(std::move(fits.error()));
  std::string out(trimmed);
  if (parts.properties == BlockStateParts::Properties::absent) return out;
  if (parts.properties == BlockStateParts::Properties::not_compound) {
    return std::unexpected(palette_error("Block-state Properties is not a compound."));
  }
  // An empty Properties compound gives the bare name, the same text as an absent one, so one state
  // does not get two spellings.
  if (parts.members.empty()) return out;
  out += '[';
  bool first = true;
  // Members are written in the order given and are not sorted here; whoever fills the parts must
  // supply them in byte order.
  for (const auto& [key, value] : parts.members) {
    if (!value) return std::unexpected(palette_error("Block-state property value is not a string."));
    // Measured before anything is appended, so the text does not grow past the limit.
    if (auto fits = length.add_property(key.size(), value->size()); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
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
  // find answers null when the entry is no compound, so this needs no test of its own. The pointer
  // leads into `entry` and is used only during this call.
  parts.name = entry.find("Name");
  if (const NbtValue* properties = entry.find("Properties")) {
    const NbtCompound* map = properties->compound();
    parts.properties = map ? BlockStateParts::Properties::compound : BlockStateParts::Properties::not_compound;
    if (map) {
      for (const auto& [key, value] : *map) {
        // The map is already sorted with one value per key, which is the order the members need. A
        // value that is no string is kept as empty, so the other overload can refuse it.
        parts.members.emplace_back(key, value.string() ? std::optional<std::string>(*value.string()) : std::nullopt);
      }
    }
  }
  return canonical_block_state(parts);
}

}  // namespace strandel
