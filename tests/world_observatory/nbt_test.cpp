// The NBT reader over payloads written by the test's NBT writer: every tag,
// the limits, the game's string form and the block-state names.

#include "world_observatory/nbt.hpp"

#include <gtest/gtest.h>

#include "tests/support/nbt_writer.hpp"

namespace strandel {
namespace {

using testing::be16;
using testing::be32;
using testing::be64;
using testing::bytes_of;
using testing::Nbt;
namespace tag = testing::nbt_tag;

// Reads one value of the given tag from its encoded payload.
std::expected<NbtValue, SurfaceDecodeError> read(const Nbt& value, unsigned depth = 0) {
  // The payload lives only until this function returns, while the caller goes on reading strings
  // and arrays from the result, so a value must own its data and not point into these bytes.
  const std::string payload = value.payload();
  NbtReader reader(bytes_of(payload));
  return reader.read_value(value.tag(), depth);
}

// count compounds nested inside each other, the innermost holding `inner`.
Nbt nested(int count, Nbt inner) {
  // Wraps from the inside out, so the last compound made is the outermost, at depth 0. With a
  // count of 64 the wrappers lie at depths 0 to 63 and inner sits at depth 64; a value held by
  // inner is at depth 65, the first one refused.
  Nbt value = std::move(inner);
  for (int i = 0; i < count; ++i) value = Nbt::compound({{"c", std::move(value)}});
  return value;
}

TEST(NbtReader, EveryTagReadsAsItsKind) {
  // The numbers bring out wrong widths, signs or byte order: -300 needs two bytes, -70000 does not
  // fit in 16 bits, and 0x0123456789abcdef reads differently when its bytes are swapped. The last
  // entry is an empty list whose element tag is the end tag.
  Nbt root = Nbt::compound()
                 .set("b", Nbt::byte(-5))
                 .set("s", Nbt::short_(-300))
                 .set("i", Nbt::int_(-70000))
                 .set("l", Nbt::long_(1ll << 40))
                 .set("f", Nbt::float_(1.5f))
                 .set("d", Nbt::double_(2.5))
                 .set("ba", Nbt::byte_array({1, 2, 255}))
                 .set("str", Nbt::string("minecraft:stone"))
                 .set("list", Nbt::list(tag::short_, {Nbt::short_(1), Nbt::short_(2)}))
                 .set("c", Nbt::compound({{"x", Nbt::int_(1)}}))
                 .set("ia", Nbt::int_array({1, 2, 3}))
                 .set("la", Nbt::long_array({-1, 0x0123456789abcdefll}))
                 .set("empty", Nbt::list(tag::end));
  const std::string payload = root.payload();
  NbtReader reader(bytes_of(payload));
  auto value = reader.read_value(tag::compound, 0);
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ(reader.offset(), payload.size());
  EXPECT_EQ(value->find("b")->integer(), -5);
  EXPECT_EQ(value->find("s")->integer(), -300);
  EXPECT_EQ(value->find("i")->integer(), -70000);
  EXPECT_EQ(value->find("l")->kind, NbtKind::long_);
  EXPECT_EQ(value->find("f")->kind, NbtKind::float_);
  EXPECT_EQ(value->find("d")->kind, NbtKind::double_);
  EXPECT_EQ(*value->find("ba")->bytes(), (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_EQ(*value->find("str")->string(), "minecraft:stone");
  ASSERT_EQ(value->find("list")->list()->size(), 2u);
  EXPECT_EQ(value->find("list")->list()->at(1).integer(), 2);
  EXPECT_EQ(value->find("c")->find("x")->integer(), 1);
  EXPECT_EQ(value->find("ia")->kind, NbtKind::int_array);
  EXPECT_EQ(*value->find("la")->longs(), (std::vector<std::int64_t>{-1, 0x0123456789abcdefll}));
  EXPECT_TRUE(value->find("empty")->list()->empty());
  // Skipping walks the same bytes without handing back a value, so it needs a reader of its own
  // starting at offset 0 and must end where reading ended.
  NbtReader skipper(bytes_of(payload));
  ASSERT_TRUE(skipper.skip_value(tag::compound, 0).has_value());
  EXPECT_EQ(skipper.offset(), payload.size());
}

TEST(NbtReader, CompoundsKeepTheLaterOfTwoNamesInByteOrder) {
  auto value = read(Nbt::compound().set("b", Nbt::int_(1)).set("a", Nbt::int_(2)).set("b", Nbt::int_(3)));
  ASSERT_TRUE(value.has_value());
  std::vector<std::pair<std::string, std::int32_t>> entries;
  // Copying the entries in iteration order checks the order as well as the values: b=1, a=2, b=3
  // comes out as a=2, b=3, with the later b in place of the first.
  for (const auto& [name, v] : *value->compound()) entries.emplace_back(name, v.integer());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::int32_t>>{{"a", 2}, {"b", 3}}));
}

TEST(NbtReader, StringsInTheGamesFormDecodeAndOtherBytesFail) {
  // In the game's form a character above U+FFFF is two surrogates of three bytes each, and NUL is
  // the pair C0 80. The reader takes that form and standard UTF-8 alike and returns standard
  // UTF-8. A surrogate without its partner, the overlong C0 AF and broken sequences fail. Strings
  // with a NUL inside are built with a length, since a plain literal would end at it.
  struct Case {
    const char* what;
    Nbt value;
    std::optional<std::string> text;  // nothing: NBT_STRING_INVALID
  } cases[] = {
      {"empty", Nbt::string(""), ""},
      {"plain UTF-8", Nbt::raw_string("gr\xc3\xbcn"), "gr\xc3\xbcn"},
      {"an emoji in the game's form", Nbt::string("sign \xf0\x9f\x98\x80!"), "sign \xf0\x9f\x98\x80!"},
      {"an emoji in standard UTF-8", Nbt::raw_string("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80"},
      {"NUL in the game's form", Nbt::string(std::string("a\0b", 3)), std::string("a\0b", 3)},
      {"a lone high surrogate", Nbt::raw_string("\xed\xa0\xbd!"), std::nullopt},
      {"a lone low surrogate", Nbt::raw_string("\xed\xb8\x80"), std::nullopt},
      {"an overlong slash", Nbt::raw_string("\xc0\xaf"), std::nullopt},
      {"a stray continuation byte", Nbt::raw_string("a\x80"), std::nullopt},
      {"a cut sequence", Nbt::raw_string("\xe2\x82"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = read(c.value);
    if (c.text) {
      ASSERT_TRUE(value.has_value()) << c.what << ": " << value.error().message;
      EXPECT_EQ(*value->string(), *c.text) << c.what;
    } else {
      ASSERT_FALSE(value.has_value()) << c.what;
      EXPECT_EQ(value.error(), (SurfaceDecodeError{"NBT_STRING_INVALID", "NBT string is not UTF-8."})) << c.what;
    }
  }
  // The writer's own helper is checked here: U+1F600 splits into the surrogates D83D and DE00,
  // encoded as ED A0 BD and ED B8 80, six bytes instead of four.
  EXPECT_EQ(testing::modified_utf8("\xf0\x9f\x98\x80"), "\xed\xa0\xbd\xed\xb8\x80");
}

TEST(NbtReader, LimitsAndDamageFailWithTheirCodes) {
  const SurfaceDecodeError truncated{"NBT_TRUNCATED", "Chunk NBT ended unexpectedly."};
  const SurfaceDecodeError depth{"NBT_DEPTH_EXCEEDED", "Chunk NBT exceeds the recursion limit."};
  const SurfaceDecodeError too_large{"NBT_CONTAINER_TOO_LARGE", "NBT container exceeds the item limit."};
  const SurfaceDecodeError negative{"NBT_LENGTH_INVALID", "NBT container length is negative."};
  const SurfaceDecodeError too_large_compound{"NBT_CONTAINER_TOO_LARGE", "NBT compound exceeds the item limit."};
  // A compound's entries, each a byte named "k", and its end.
  const auto repeated_entries = [](int count) {
    std::string out;
    // The length 5 is given because the literal holds a zero byte, at which a plain char pointer
    // would end: tag 1, name length 0 and 1, the letter k, value 7.
    for (int i = 0; i < count; ++i) out += std::string("\x01\x00\x01k\x07", 5);
    return out + '\0';
  };
  // The limit of 1,000,000 items is inclusive, and the count is checked before the data: an int
  // array claiming 1,000,001 with no bytes behind it is too large, not truncated. A count within
  // the limit still fails as truncated when the bytes run out. A list's element tag matters only
  // once it has elements, so tag 13 passes with count 0 and fails with count 1. In compounds
  // repeated names count too, so 1,000,001 entries of one name are too many.
  struct Case {
    const char* what;
    Nbt value;
    std::optional<SurfaceDecodeError> error;  // nothing: reads
  } cases[] = {
      {"an empty compound at depth 64", nested(64, Nbt::compound()), std::nullopt},
      {"a byte inside a compound at depth 64", nested(64, Nbt::compound({{"b", Nbt::byte(1)}})), depth},
      {"a byte array of 1,000,000", Nbt::byte_array(std::vector<std::uint8_t>(1'000'000)), std::nullopt},
      {"a byte array of 1,000,001", Nbt::raw(tag::byte_array, be32(1'000'001) + std::string(1'000'001, '\0')),
       too_large},
      {"a byte array of -1", Nbt::raw(tag::byte_array, be32(0xFFFFFFFF)), negative},
      {"an int array of 1,000,001", Nbt::raw(tag::int_array, be32(1'000'001)), too_large},
      {"a long array of -1", Nbt::raw(tag::long_array, be32(0xFFFFFFFF)), negative},
      {"a list of 1,000,001", Nbt::raw(tag::list, std::string(1, char(tag::byte)) + be32(1'000'001)), too_large},
      {"a list claiming 1,000,000 longs holding 3",
       Nbt::raw(tag::list, std::string(1, char(tag::long_)) + be32(1'000'000) + be64(1) + be64(2) + be64(3)),
       truncated},
      {"a long array claiming 5 holding 2", Nbt::raw(tag::long_array, be32(5) + be64(1) + be64(2)), truncated},
      {"an end-tag list of count 0", Nbt::list(tag::end), std::nullopt},
      {"an end-tag list of count 1", Nbt::raw(tag::list, std::string(1, '\0') + be32(1)),
       SurfaceDecodeError{"NBT_LIST_INVALID", "NBT end-tag list must be empty."}},
      {"an empty list of tag 13", Nbt::raw(tag::list, std::string(1, char(13)) + be32(0)), std::nullopt},
      {"a list of tag 13", Nbt::raw(tag::list, std::string(1, char(13)) + be32(1) + "x"),
       SurfaceDecodeError{"NBT_TAG_UNSUPPORTED", "Unsupported NBT tag type 13."}},
      {"tag 13 inside a compound", Nbt::compound({{"x", Nbt::raw(13, "")}}),
       SurfaceDecodeError{"NBT_TAG_UNSUPPORTED", "Unsupported NBT tag type 13."}},
      {"a compound without its end", Nbt::raw(tag::compound, std::string(1, char(tag::byte)) + be16(1) + "a" + "\x01"),
       truncated},
      {"a string longer than its bytes", Nbt::raw(tag::string, be16(10) + "abc"), truncated},
      {"a short cut in half", Nbt::raw(tag::short_, "\x01"), truncated},
      {"a double cut short", Nbt::raw(tag::double_, "1234567"), truncated},
      {"a compound repeating one name a million times", Nbt::raw(tag::compound, repeated_entries(1'000'000)),
       std::nullopt},
      {"a compound repeating one name 1,000,001 times", Nbt::raw(tag::compound, repeated_entries(1'000'001)),
       too_large_compound},
      {"a list whose first compound repeats one name 1,000,001 times",
       Nbt::raw(tag::list, std::string(1, char(tag::compound)) + be32(2) + repeated_entries(1'000'001)),
       too_large_compound},
      {"a string name that is no UTF-8 deep in a list",
       Nbt::list(tag::compound, {Nbt::compound(), Nbt::compound({{"x", Nbt::raw_string("\xc0\xaf")}})}),
       SurfaceDecodeError{"NBT_STRING_INVALID", "NBT string is not UTF-8."}},
  };
  for (const auto& c : cases) {
    auto value = read(c.value);
    if (!c.error) {
      EXPECT_TRUE(value.has_value()) << c.what << ": " << value.error().message;
    } else {
      ASSERT_FALSE(value.has_value()) << c.what;
      EXPECT_EQ(value.error(), *c.error) << c.what << ": " << value.error().message;
    }
    // Skipping finds what reading finds, and ends where reading ends.
    const std::string payload = c.value.payload();
    // Two readers, because each moves its own offset. Skipping must run the same checks as
    // reading, depth, limits and UTF-8 included, so that a damaged value is reported alike whether
    // or not its content is wanted.
    NbtReader reader(bytes_of(payload)), skipper(bytes_of(payload));
    auto kept = reader.read_value(c.value.tag(), 0);
    auto skipped = skipper.skip_value(c.value.tag(), 0);
    ASSERT_EQ(skipped.has_value(), kept.has_value()) << c.what;
    if (skipped) {
      EXPECT_EQ(skipper.offset(), reader.offset()) << c.what;
    } else {
      EXPECT_EQ(skipped.error(), kept.error()) << c.what;
    }
  }
}

TEST(NbtReader, CompoundsStopAfterAMillionEntries) {
  auto entries = [](int count) {
    std::string payload;
    // An entry takes one byte for the tag, two for the name length, up to seven for the digits and
    // one for the value, 11 at most, so 12 each also leaves room for the end tag and the string
    // need not grow.
    payload.reserve(std::size_t(count) * 12);
    for (int i = 0; i < count; ++i) {
      std::string name = std::to_string(i);
      payload += char(tag::byte) + be16(std::uint16_t(name.size())) + name + '\0';
    }
    return payload + '\0';
  };
  EXPECT_TRUE(read(Nbt::raw(tag::compound, entries(1'000'000))).has_value());
  auto over = read(Nbt::raw(tag::compound, entries(1'000'001)));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (SurfaceDecodeError{"NBT_CONTAINER_TOO_LARGE", "NBT compound exceeds the item limit."}));
}

TEST(NbtReader, APayloadOfManyEmptyContainersRunsOutOfItsValueBudget) {
  // Four lists of a million empty compounds each: every container within its
  // limit, the payload as a whole over the budget.
  std::string list = std::string(1, char(tag::compound)) + be32(1'000'000) + std::string(1'000'000, '\0');
  // An empty compound inside a list is one byte, its end tag, so a million values cost only a
  // megabyte of input. Four lists come to over 4,000,000 values, and the size of the payload gives
  // no hint of how much memory they would take once read.
  std::string payload;
  for (int i = 0; i < 4; ++i) payload += char(tag::list) + be16(1) + char('a' + i) + list;
  auto value = read(Nbt::raw(tag::compound, payload + '\0'));
  ASSERT_FALSE(value.has_value());
  // The code is the one for a container over its own limit; the message alone tells the two apart.
  EXPECT_EQ(value.error(),
            (SurfaceDecodeError{"NBT_CONTAINER_TOO_LARGE", "Chunk NBT holds more values than the reader allows."}));

  // Three of them stay within it.
  payload.clear();
  // With three lists passing and four failing, the budget lies between about three and four
  // million values.
  for (int i = 0; i < 3; ++i) payload += char(tag::list) + be16(1) + char('a' + i) + list;
  EXPECT_TRUE(read(Nbt::raw(tag::compound, payload + '\0')).has_value());
}

TEST(NbtReader, AStopTakesEffectWhileAValueIsRead) {
  // A list of 100,000 empty compounds; the stop is asked every 4096 values
  // and answers true from its third question on.
  const std::string payload = std::string(1, char(tag::compound)) + be32(100'000) + std::string(100'000, '\0');
  int asked = 0;
  // Once true the answer stays true, so a count of exactly 3 shows that the reader gives up at the
  // first yes and does not ask again. The counter is captured by reference and can be reset for
  // the next run.
  const std::function<bool()> stopped = [&] { return ++asked >= 3; };
  NbtReader reader(bytes_of(payload));
  reader.set_stop_check(&stopped);
  auto value = reader.read_value(tag::list, 0);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), read_stopped_error());
  EXPECT_EQ(asked, 3);
  EXPECT_LT(reader.offset(), payload.size());

  // Skipped, the same list and a compound of 100,000 bytes stop alike.
  std::string bytes;
  for (int i = 0; i < 100'000; ++i) bytes += std::string("\x01\x00\x01k\x00", 5);
  const std::string compound = bytes + '\0';
  for (const auto& [skipped_tag, skipped] : {std::pair{tag::list, &payload}, std::pair{tag::compound, &compound}}) {
    asked = 0;
    NbtReader skipper(bytes_of(*skipped));
    skipper.set_stop_check(&stopped);
    EXPECT_EQ(skipper.skip_value(skipped_tag, 0).error(), read_stopped_error()) << int(skipped_tag);
    EXPECT_EQ(asked, 3) << int(skipped_tag);
    // The third question comes by about 3 * 4096 = 12,288 values; at five bytes an entry that is
    // 61,440 bytes, well short of the 100,005 and 500,001 bytes given.
    EXPECT_LT(skipper.offset(), 3 * 4096 * 5u) << int(skipped_tag);
  }

  // Never stopped, or no stop at all: the whole list.
  const std::function<bool()> never = [] { return false; };
  NbtReader whole(bytes_of(payload));
  whole.set_stop_check(&never);
  EXPECT_TRUE(whole.read_value(tag::list, 0).has_value());
  // Calling an empty std::function throws, so the reader has to treat it as no stop check even
  // though the pointer to it is not null.
  const std::function<bool()> empty;
  NbtReader unset(bytes_of(payload));
  unset.set_stop_check(&empty);
  EXPECT_TRUE(unset.read_value(tag::list, 0).has_value());
}

TEST(NbtReader, AListHeaderCanBeRefusedBeforeItsElements) {
  const std::string payload = std::string(1, char(tag::compound)) + be32(500);  // no elements follow
  NbtReader reader(bytes_of(payload));
  int elements = 0;
  // The first callback sees the element tag and the count before any element is handled. Its error
  // ends the read and comes back unchanged, so a caller can set a tighter limit than the reader's
  // own; 500 is far below a million. The second callback is the one for elements and must not run
  // here.
  auto read = reader.read_list(
      0,
      [](std::uint8_t element, std::int32_t count) -> std::expected<void, SurfaceDecodeError> {
        EXPECT_EQ(element, tag::compound);
        EXPECT_EQ(count, 500);
        return std::unexpected(SurfaceDecodeError{"TOO_MANY", "refused"});
      },
      [&](std::uint8_t) -> std::expected<void, SurfaceDecodeError> {
        ++elements;
        return {};
      });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), (SurfaceDecodeError{"TOO_MANY", "refused"}));
  EXPECT_EQ(elements, 0);
}

TEST(NbtReader, CountsAreCheckedBeforeAnythingIsRead) {
  // The count is right at the limit and is accepted with nothing behind it. read_count checks the
  // number alone; the lack of bytes shows when take asks for the first one.
  std::string payload = be32(1'000'000);
  NbtReader reader(bytes_of(payload));
  EXPECT_EQ(reader.read_count().value(), 1'000'000);
  EXPECT_EQ(reader.take(1).error(), (SurfaceDecodeError{"NBT_TRUNCATED", "Chunk NBT ended unexpectedly."}));
}

TEST(CanonicalBlockState, NameAndSortedProperties) {
  const SurfaceDecodeError not_compound{"NBT_PALETTE_INVALID", "Block-state palette entry is not a compound."};
  const SurfaceDecodeError no_name{"NBT_PALETTE_INVALID", "Block-state palette entry has no Name string."};
  const SurfaceDecodeError bad_properties{"NBT_PALETTE_INVALID", "Block-state Properties is not a compound."};
  const SurfaceDecodeError bad_value{"NBT_PALETTE_INVALID", "Block-state property value is not a string."};
  // The name is trimmed, and one that is blank after trimming counts as missing. Properties come
  // out sorted by name, so b=2 then a=1 gives x[a=1,b=2], and equal states get equal strings
  // whatever their order in the data. An empty Properties compound adds no brackets. A value of
  // 256 bytes passes and one of 257 fails, with its length in the message.
  struct Case {
    const char* what;
    Nbt entry;
    std::expected<std::string, SurfaceDecodeError> expected;
  } cases[] = {
      {"stairs", Nbt::compound()
                     .set("Name", Nbt::string("minecraft:oak_stairs"))
                     .set("Properties", Nbt::compound()
                                            .set("waterlogged", Nbt::string("false"))
                                            .set("facing", Nbt::string("north"))
                                            .set("shape", Nbt::string("straight"))
                                            .set("half", Nbt::string("bottom"))),
       "minecraft:oak_stairs[facing=north,half=bottom,shape=straight,waterlogged=false]"},
      {"a trimmed name", Nbt::compound().set("Name", Nbt::string("  minecraft:stone ")), "minecraft:stone"},
      {"empty properties", Nbt::compound().set("Name", Nbt::string("x")).set("Properties", Nbt::compound()), "x"},
      {"b=2 then a=1",
       Nbt::compound().set("Name", Nbt::string("x")).set(
           "Properties", Nbt::compound().set("b", Nbt::string("2")).set("a", Nbt::string("1"))),
       "x[a=1,b=2]"},
      {"a string entry", Nbt::string("minecraft:stone"), std::unexpected(not_compound)},
      {"no name", Nbt::compound(), std::unexpected(no_name)},
      {"a blank name", Nbt::compound().set("Name", Nbt::string(" \t")), std::unexpected(no_name)},
      {"a name that is a number", Nbt::compound().set("Name", Nbt::int_(1)), std::unexpected(no_name)},
      {"properties as a list",
       Nbt::compound().set("Name", Nbt::string("x")).set("Properties", Nbt::list(tag::string)),
       std::unexpected(bad_properties)},
      {"a byte property",
       Nbt::compound().set("Name", Nbt::string("x")).set("Properties", Nbt::compound().set("lit", Nbt::byte(1))),
       std::unexpected(bad_value)},
      {"a value of 256 bytes",
       Nbt::compound().set("Name", Nbt::string("x")).set("Properties", Nbt::compound().set("v", Nbt::string(std::string(256, 'a')))),
       "x[v=" + std::string(256, 'a') + "]"},
      {"a value of 257 bytes",
       Nbt::compound().set("Name", Nbt::string("x")).set("Properties", Nbt::compound().set("v", Nbt::string(std::string(257, 'a')))),
       std::unexpected(SurfaceDecodeError{"NBT_BLOCK_STATE_TOO_LONG", "Block state has a property value of 257 bytes; "
                                                                      "no block of the game or of a mod has one over 256."})},
  };
  for (const auto& c : cases) {
    auto entry = read(c.entry);
    ASSERT_TRUE(entry.has_value()) << c.what;
    // Comparing two expected objects covers both outcomes: they are equal when both hold the same
    // string or both hold the same error.
    EXPECT_EQ(canonical_block_state(*entry), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace strandel
