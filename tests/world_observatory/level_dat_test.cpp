// What a world's level.dat says about the sections the game loads in each
// of its dimensions.

#include "world_observatory/level_dat.hpp"

#include <gtest/gtest.h>

#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel {
namespace {

using testing::Nbt;
namespace tag = testing::nbt_tag;

// Builds the `WorldGenSettings` value. A type may be a string, which names a type, or a compound,
// which writes it out. The pairs are taken by value so that each type can be moved into its entry.
Nbt dimensions(std::vector<std::pair<std::string, Nbt>> types) {
  Nbt out = Nbt::compound();
  for (auto& [id, type] : types) {
    out.set(id, Nbt::compound().set("type", std::move(type)).set("generator", Nbt::compound()));
  }
  return Nbt::compound().set("seed", Nbt::long_(1)).set("dimensions", std::move(out));
}

// Builds the `DataPacks` value with the names as enabled packs. `Disabled` is an empty list, so
// the names in `Enabled` are what the cases vary.
Nbt packs(std::vector<std::string> names) {
  std::vector<Nbt> enabled;
  for (auto& name : names) enabled.push_back(Nbt::string(name));
  return Nbt::compound().set("Enabled", Nbt::list(tag::string, std::move(enabled))).set("Disabled", Nbt::list(tag::string));
}

// Both numbers are in blocks, not sections. `ultrawarm` stands in for the further fields of a
// written type, which must not disturb the reading.
Nbt written_type(std::int32_t min_y, std::int32_t height) {
  return Nbt::compound().set("min_y", Nbt::int_(min_y)).set("height", Nbt::int_(height)).set("ultrawarm", Nbt::byte(0));
}

// Pins the order of precedence: a type written out decides by itself, even beside a foreign pack.
// A type known by name counts only while no foreign pack is enabled. Whatever cannot be settled
// gives the default range.
TEST(DimensionSections, TheGamesTypesUnlessAPackMayChangeThem) {
  // The default range is the answer for "unknown". It has to equal the tallest type in the table:
  // -2032 / 16 = -127 up to (-2032 + 4064) / 16 - 1 = 126.
  const SectionRange every;
  // Both ends are inclusive section numbers. A bottom of -64 and a height of 384 give -64 / 16 =
  // -4 and (-64 + 384) / 16 - 1 = 19.
  const SectionRange overworld{-4, 19};
  const SectionRange nether{0, 15};
  // The written type of -128 and 512 gives -8 and 384 / 16 - 1 = 23. A bottom of -60 is no
  // multiple of 16, so that type falls back to the default range.
  struct Case {
    const char* what;
    Nbt data;
    const char* dimension;
    SectionRange expected;
  } cases[] = {
      {"the overworld of a level.dat that names no dimension", Nbt::compound(), "minecraft:overworld", overworld},
      {"the Nether", Nbt::compound(), "minecraft:the_nether", nether},
      {"the End", Nbt::compound(), "minecraft:the_end", nether},
      {"a dimension of a mod", Nbt::compound(), "mymod:mining", every},
      {"a dimension whose entry names the game's type",
       Nbt::compound().set("WorldGenSettings", dimensions({{"mymod:deep", Nbt::string("minecraft:the_nether")}})),
       "mymod:deep", nether},
      {"the caves type", Nbt::compound().set("WorldGenSettings", dimensions({{"minecraft:overworld", Nbt::string("minecraft:overworld_caves")}})),
       "minecraft:overworld", overworld},
      {"a type of a mod", Nbt::compound().set("WorldGenSettings", dimensions({{"minecraft:overworld", Nbt::string("mymod:tall")}})),
       "minecraft:overworld", every},
      {"a type written out",
       Nbt::compound().set("WorldGenSettings", dimensions({{"minecraft:overworld", written_type(-128, 512)}})),
       "minecraft:overworld", SectionRange{-8, 23}},
      {"the tallest type written out",
       Nbt::compound().set("WorldGenSettings", dimensions({{"minecraft:overworld", written_type(-2032, 4064)}})),
       "minecraft:overworld", every},
      {"a type written out the game would refuse",
       Nbt::compound().set("WorldGenSettings", dimensions({{"minecraft:overworld", written_type(-60, 384)}})),
       "minecraft:overworld", every},
      {"a type written out without its height",
       Nbt::compound().set("WorldGenSettings", dimensions({{"minecraft:overworld", Nbt::compound().set("min_y", Nbt::int_(0))}})),
       "minecraft:overworld", every},
      {"the game's own packs", Nbt::compound().set("DataPacks", packs({"vanilla", "bundle", "trade_rebalance"})),
       "minecraft:overworld", overworld},
      {"a data pack in the world", Nbt::compound().set("DataPacks", packs({"vanilla", "file/tall.zip"})),
       "minecraft:overworld", every},
      {"a mod's pack", Nbt::compound().set("DataPacks", packs({"vanilla", "mod_data"})), "minecraft:the_nether", every},
      {"a pack beside a type written out",
       Nbt::compound()
           .set("DataPacks", packs({"file/tall.zip"}))
           .set("WorldGenSettings", dimensions({{"minecraft:overworld", written_type(-64, 384)}})),
       "minecraft:overworld", overworld},
  };
  for (const auto& c : cases) {
    // The function takes NBT that is already unpacked, with the case's data under `Data`; gzip
    // comes in with the file test below.
    const std::string nbt = testing::encode_nbt(Nbt::compound().set("Data", c.data));
    EXPECT_EQ(dimension_section_range(testing::bytes_of(nbt), c.dimension), c.expected) << c.what;
  }
  // A compound of a million entries and more, one name repeated, is read
  // once like any other: up to the limit it is passed over, past it the
  // whole level.dat says nothing.
  for (int count : {1'000'000, 1'000'001}) {
    std::string entries;
    // One entry is five bytes: the byte tag, a two-byte name length of 1, the name `k` and the
    // value 0. The explicit length is needed because the literal holds zero bytes, at which a
    // plain C string would end.
    for (int i = 0; i < count; ++i) entries += std::string("\x01\x00\x01k\x00", 5);
    // The raw payload bypasses `set`, and the added zero byte is the end tag that closes the
    // compound.
    const std::string nbt = testing::encode_nbt(
        Nbt::compound().set("Data", Nbt::compound().set("Padding", Nbt::raw(tag::compound, entries + '\0'))));
    EXPECT_EQ(dimension_section_range(testing::bytes_of(nbt), "minecraft:the_end"),
              count <= 1'000'000 ? nether : every)
        << count;
  }
  // Unreadable and empty input give the default range rather than an error.
  EXPECT_EQ(dimension_section_range(testing::bytes_of("not NBT"), "minecraft:overworld"), every);
  EXPECT_EQ(dimension_section_range({}, "minecraft:overworld"), every);
}

TEST(DimensionSections, AreReadFromTheWorldsLevelDat) {
  testing::TempDir tmp;
  testing::write_level_dat(tmp.path(), Nbt::compound().set("DataPacks", packs({"vanilla"})));
  EXPECT_EQ(world_section_range(tmp.path(), "minecraft:the_end"), (SectionRange{0, 15}));
  // Replaces the file at the same path, so an answer remembered from the first call would fail
  // here.
  testing::write_level_dat(tmp.path(), Nbt::compound().set("DataPacks", packs({"vanilla", "file/x"})));
  EXPECT_EQ(world_section_range(tmp.path(), "minecraft:the_end"), SectionRange{});
  // The game reads every gzip member of the file, one after another.
  const std::string nbt = testing::encode_nbt(Nbt::compound().set("Data", Nbt::compound().set("DataPacks", packs({"vanilla"}))));
  // The first member holds just nine bytes, too few for a whole document. A reader that stopped
  // after it would answer with the default range instead of 0 to 15.
  testing::write_file(tmp.path() / "level.dat", testing::gzip_bytes(nbt.substr(0, 9)) + testing::gzip_bytes(nbt.substr(9)));
  EXPECT_EQ(world_section_range(tmp.path(), "minecraft:the_end"), (SectionRange{0, 15}));
  // A plain gzip header is ten bytes long, so the cut leaves a valid start with no compressed data
  // behind it.
  testing::write_file(tmp.path() / "level.dat", testing::gzip_bytes("cut").substr(0, 10));
  EXPECT_EQ(world_section_range(tmp.path(), "minecraft:the_end"), SectionRange{});
  // A world folder that does not exist is answered like an unreadable file.
  EXPECT_EQ(world_section_range(tmp.path() / "missing", "minecraft:the_end"), SectionRange{});
}

}  // namespace
}  // namespace strandel
