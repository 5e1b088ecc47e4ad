// Generated Coverage over worlds written by the test helpers.

#include "world_observatory/coverage_record.hpp"
#include "world_observatory/region_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/hash.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::RegionWriter;

// One byte tag is enough, because the tests here look at slots, masks and counts and never at what
// a chunk contains.
std::string tiny_chunk() { return testing::encode_nbt(testing::Nbt::compound().set("x", testing::Nbt::byte(1))); }

// Each index is a slot in the region, 0 to 1023. The timestamps are fixed by the index, so writing
// the same slots again gives the same timestamps and revisions can be compared between scans. A
// caller can still change one afterwards with set_timestamp.
RegionWriter with_chunks(std::initializer_list<int> indices) {
  RegionWriter writer;
  for (int i : indices) writer.put(i, tiny_chunk()).set_timestamp(i, 1000 + i);
  return writer;
}

// The tests write small worlds on disk and run scan_coverage on them directly, through scan()
// where it should succeed and failure() where it should not. Many take a snapshot of the plain
// world first and compare it with one taken after stray or damaged files were added.
class Coverage : public ::testing::Test {
 protected:
  // canonical() needs a path that exists, so it resolves only the temp folder and "world" is added
  // behind it. Resolved paths are needed because expected messages are built from this one. The
  // level.dat lets scans get past the identity check.
  Coverage() : world(fs::canonical(tmp.path()) / "world") { testing::write_level_dat(world); }

  DizarUzivadivozeCoverageSnapshot scan(std::string_view dimension = "minecraft:overworld",
                                        std::string_view region_root = "region") {
    // error() is evaluated only if the expectation fails, so it is not called on a snapshot that
    // holds a value. After a failure the test goes on with an empty snapshot.
    auto snapshot = scan_coverage(world, dimension, region_root);
    EXPECT_TRUE(snapshot.has_value()) << snapshot.error();
    return snapshot.value_or(DizarUzivadivozeCoverageSnapshot{});
  }
  // The parameters are in the opposite order to scan(), since most callers vary the region root.
  // An unexpected success gives an empty string, so the caller's comparison fails too.
  std::string failure(std::string_view region_root = "region", std::string_view dimension = "minecraft:overworld") {
    auto snapshot = scan_coverage(world, dimension, region_root);
    EXPECT_FALSE(snapshot.has_value());
    return snapshot ? std::string() : snapshot.error();
  }

  // world is initialised from tmp, so tmp has to be declared first.
  testing::TempDir tmp;
  fs::path world;
};

// This is the tail of the warning; the tests put the path and "Skipped <name>" in front of it.
const std::string kNotARegionName =
    ": it is not a region file name as the game writes one (r.<x>.<z>.mca with whole numbers, no plus sign or "
    "leading zero).";

// "path | message" of each skipped file.
std::vector<std::string> warnings_of(const DizarUzivadivozeCoverageSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& w : s.warnings) out.push_back(w.path + " | " + w.message);
  return out;
}

std::string hex_with(std::initializer_list<int> bits) {
  ChunkMask mask{};
  // Bit i sits in byte i / 8 at position i % 8: slot 33 is bit 1 of byte 4, which prints as 02.
  // The 1024 slots make 128 bytes, or 256 hex digits.
  for (int i : bits) mask[i / 8] |= std::uint8_t(1u << (i % 8));
  return mask_hex(mask);
}

TEST(MaskHex, LowestBitFirstWithinEachByte) {
  EXPECT_EQ(hex_with({0}), "01" + std::string(254, '0'));
  EXPECT_EQ(hex_with({7}), "80" + std::string(254, '0'));
  // Slot 8 is the first bit of the second byte, so it shows in the fourth hex digit, with 252
  // zeros behind it.
  EXPECT_EQ(hex_with({8}), "0001" + std::string(252, '0'));
  EXPECT_EQ(hex_with({1023}), std::string(254, '0') + "80");
}

TEST_F(Coverage, FamiliesAreMergedPerRegionInRegionOrder) {
  with_chunks({0, 1, 2}).write(world / "region", 1, 0);
  with_chunks({1023}).write(world / "region", 0, 1);
  with_chunks({5}).write(world / "region", -1, 0);
  with_chunks({0, 3}).write(world / "entities", 1, 0);  // 3 has no terrain
  with_chunks({4}).write(world / "poi", 1, 0);
  with_chunks({10, 11}).write(world / "entities", 2, -1);  // entities only

  auto s = scan();
  EXPECT_EQ(s.schema, "orven-strandel.world-observatory-coverage.v1");
  // The fingerprint is the SHA-256 of the raw bytes of level.dat, so region files have no part in
  // it.
  EXPECT_EQ(s.world_fingerprint, to_hex(sha256(testing::read_file(world / "level.dat"))));
  EXPECT_EQ(s.region_root, "region");
  ASSERT_EQ(s.region_count, 4u);
  std::vector<std::pair<int, int>> order;
  for (const auto& r : s.regions) order.emplace_back(r.region_x, r.region_z);
  // Regions are sorted by z first and then by x, whatever order the files were written in: 2,-1
  // comes before -1,0.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{2, -1}, {-1, 0}, {1, 0}, {0, 1}}));

  // A region is listed even if only its entities file exists.
  const auto& entities_only = s.regions[0];
  EXPECT_EQ(entities_only.terrain_chunk_count, 0u);
  EXPECT_EQ(entities_only.entity_chunk_count, 2u);
  // A chunk is partial when it has entities or poi but no terrain. Here that holds for both slots,
  // 10 and 11.
  EXPECT_EQ(entities_only.partial_chunk_count, 2u);
  EXPECT_EQ(entities_only.entity_mask_hex, hex_with({10, 11}));

  const auto& busy = s.regions[2];
  EXPECT_EQ(busy.terrain_mask_hex, hex_with({0, 1, 2}));
  EXPECT_EQ(busy.entity_mask_hex, hex_with({0, 3}));
  EXPECT_EQ(busy.poi_mask_hex, hex_with({4}));
  EXPECT_EQ(busy.terrain_chunk_count, 3u);
  EXPECT_EQ(busy.partial_chunk_count, 2u);  // 3 and 4

  EXPECT_EQ(s.terrain_chunk_count, 5u);
  EXPECT_EQ(s.entity_chunk_count, 4u);
  EXPECT_EQ(s.poi_chunk_count, 1u);
  // Two from region 2,-1 and two from region 1,0.
  EXPECT_EQ(s.partial_chunk_count, 4u);

  // The record keeps the stated member order.
  auto record = write_coverage_record(s);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "worldFingerprint", "dimensionId", "regionRoot", "worldRevision",
                                            "regionCount", "terrainChunkCount", "entityChunkCount", "poiChunkCount",
                                            "partialChunkCount", "regions", "damagedRegions", "warnings"}));
  keys.clear();
  for (const auto& [key, value] : record["regions"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"regionX", "regionZ", "terrainMaskHex", "entityMaskHex", "poiMaskHex",
                                            "terrainChunkCount", "entityChunkCount", "poiChunkCount",
                                            "partialChunkCount", "headerRevision"}));
}

TEST_F(Coverage, AMissingFamilyHashesAsNoBytes) {
  auto path = with_chunks({7}).write(world / "region", 0, 0);
  auto s = scan();
  ASSERT_EQ(s.regions.size(), 1u);
  // x, z, then each family's name and header, every part length-prefixed.
  auto part = [](std::string_view bytes) { return testing::be64(bytes.size()) + std::string(bytes); };
  // Only the 8192-byte header is hashed, so the chunk data behind it has no effect on the
  // revision.
  std::string header = testing::read_file(path).substr(0, 8192);
  // The coordinates go in as 4 big-endian bytes and each length as 8. A missing family still adds
  // its name and a zero length, so a header cannot be taken for that of another family.
  std::string input = testing::be32(0) + testing::be32(0) + part("region") + part(header) + part("entities") +
                      part("") + part("poi") + part("");
  EXPECT_EQ(s.regions[0].header_revision, to_hex(sha256(input)));
  // A family without a file gives a full-length mask of zeros, not an empty string.
  EXPECT_EQ(s.regions[0].entity_mask_hex, std::string(256, '0'));
}

TEST_F(Coverage, RescansOfAnUnchangedWorldAgreeAndATimeStampMovesOnlyRevisions) {
  with_chunks({0, 1}).write(world / "region", 0, 0);
  with_chunks({9}).write(world / "region", 3, 3);
  auto first = scan();
  // The whole snapshots are compared, so a rescan must give the same order and revisions as well
  // as the same counts.
  EXPECT_EQ(scan(), first);

  // Slot 1 goes from timestamp 1001 to 99999 while the same slots stay filled, so the header
  // changes and the masks do not.
  with_chunks({0, 1}).set_timestamp(1, 99999).write(world / "region", 0, 0);
  auto touched = scan();
  EXPECT_NE(touched.world_revision, first.world_revision);
  EXPECT_NE(touched.regions[0].header_revision, first.regions[0].header_revision);
  // Region 3,3 was not rewritten, so its own revision holds although the world's moves.
  EXPECT_EQ(touched.regions[1].header_revision, first.regions[1].header_revision);
  EXPECT_EQ(touched.regions[0].terrain_mask_hex, first.regions[0].terrain_mask_hex);
  EXPECT_EQ(touched.terrain_chunk_count, first.terrain_chunk_count);

  // The dimension id is kept as given, blanks and all, and hashed so.
  auto spaced = scan("minecraft:overworld ");
  EXPECT_EQ(spaced.dimension_id, "minecraft:overworld ");
  EXPECT_NE(spaced.world_revision, touched.world_revision);
}

TEST_F(Coverage, FileNamesSizesAndMerging) {
  // An empty file under a proper region name adds neither a region nor a warning.
  testing::write_file(world / "region" / "r.0.0.mca", "");
  testing::write_file(world / "region" / "r.0.0.mca.bak", "x");
  testing::write_file(world / "region" / "r.0.0.mcc", "x");
  with_chunks({1}).write(world / "region", 1, 2);
  // This is the lowest 32-bit value. It is written as a difference because 2147483648 does not fit
  // an int before the minus sign is applied.
  with_chunks({3}).write(world / "region", -2147483647 - 1, 0);

  auto s = scan();
  ASSERT_EQ(s.regions.size(), 2u);
  EXPECT_EQ(s.regions[0].region_x, -2147483647 - 1);
  EXPECT_EQ(s.regions[1].region_x, 1);
  EXPECT_EQ(s.regions[1].terrain_mask_hex, hex_with({1}));
  EXPECT_TRUE(s.warnings.empty());
}

// The game reads r.0.0.mca and never a file it would not have named so: such
// a file is listed, never counted, and never stands for the real region.
TEST_F(Coverage, NamesTheGameNeverWritesAreListedAndNotCounted) {
  with_chunks({1}).write(world / "region", 0, 0);
  with_chunks({1}).write(world / "region", 1, 0);
  // The baseline has to be taken before the strays are written.
  const auto clean = scan();
  // The strays are well-formed regions with slots 2 and 5, so counting one by mistake would change
  // the masks and totals.
  auto stray = [&](const char* name) { testing::write_file(world / "region" / name, with_chunks({2, 5}).bytes()); };
  stray("r.00.0.mca");  // sorts after r.0.0.mca: its header would be the one kept
  stray("r.+1.0.mca");
  stray("r.-0.1.mca");
  stray("r.0.-01.mca");
  // Opening a FIFO for reading waits until someone writes to it, so a scan that opened this one
  // would hang. Its name is a proper region name, so only the file type can rule it out.
  ASSERT_EQ(::mkfifo((world / "region" / "r.2.0.mca").c_str(), 0600), 0);

  auto s = scan();
  EXPECT_EQ(s.regions, clean.regions);
  EXPECT_EQ(s.world_revision, clean.world_revision);
  EXPECT_EQ(s.terrain_chunk_count, 2u);
  EXPECT_TRUE(s.damaged_regions.empty());
  // Warnings are sorted by the bytes of the path: '+' comes before '-', which comes before the
  // digits, and "0." comes before "00".
  EXPECT_EQ(warnings_of(s), (std::vector<std::string>{
                        "region/r.+1.0.mca | Skipped r.+1.0.mca" + kNotARegionName,
                        "region/r.-0.1.mca | Skipped r.-0.1.mca" + kNotARegionName,
                        "region/r.0.-01.mca | Skipped r.0.-01.mca" + kNotARegionName,
                        "region/r.00.0.mca | Skipped r.00.0.mca" + kNotARegionName,
                        "region/r.2.0.mca | Skipped r.2.0.mca: it is a FIFO (named pipe), not a region file.",
                    }));

  // A header change in the real file moves the revision, stray beside it or not.
  with_chunks({1}).set_timestamp(1, 77).write(world / "region", 0, 0);
  auto touched = scan();
  EXPECT_NE(touched.world_revision, s.world_revision);
  EXPECT_NE(touched.regions[0].header_revision, s.regions[0].header_revision);
}

TEST_F(Coverage, AChunkKeptBesideItsRegionCountsAsTheRegionsOwn) {
  RegionWriter()
      .put(0, tiny_chunk())
      .put_external(33, tiny_chunk(), testing::ChunkCompression::lz4)
      .write(world / "region", 0, 0);
  // Without this check the test could pass with the chunk stored inside the region file. Slot 33
  // is chunk 1,1, hence the file's name.
  ASSERT_TRUE(fs::exists(world / "region" / "c.1.1.mcc"));
  auto s = scan();
  ASSERT_EQ(s.regions.size(), 1u);
  // The slot counts from the region's header just like slot 0, and the .mcc file draws no warning
  // of its own.
  EXPECT_EQ(s.regions[0].terrain_mask_hex, hex_with({0, 33}));
  EXPECT_TRUE(s.warnings.empty());
  EXPECT_TRUE(s.damaged_regions.empty());
}

TEST_F(Coverage, FailuresNameTheirCause) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {"a family folder linked outside",
       [&] {
         // The target must exist so that the link resolves to a real folder. A linked family
         // folder fails the whole scan, while a linked region file is only listed as a warning.
         fs::create_directories(tmp / "elsewhere");
         fs::create_symlink(tmp / "elsewhere", world / "entities");
       },
       "Anvil family path escapes the selected world: " + (world / "entities").string()},
      {"poi as a file", [&] { testing::write_file(world / "poi", "x"); },
       "Anvil family path is not a folder: " + (world / "poi").string()},
  };
  for (const auto& c : cases) {
    // Each case starts from the same world. remove_all takes away a symbolic link itself and not
    // what it points to, so the outside folder is removed separately.
    fs::remove_all(world / "region");
    fs::remove_all(world / "entities");
    fs::remove_all(world / "poi");
    fs::remove_all(tmp / "elsewhere");
    fs::create_directories(world / "region");
    c.make();
    EXPECT_EQ(failure(), c.message) << c.what;
  }
}

// A link under a region's name that leads out of the world is listed with
// where it leads and never followed (it may be a device); the rest scans.
TEST_F(Coverage, LinksOutOfTheWorldAreListedAndNotFollowed) {
  with_chunks({1}).write(world / "region", 0, 0);
  // The folder exists before the baseline scan, so that a case can put its link there and the link
  // is then the only difference.
  fs::create_directories(world / "poi");
  const auto clean = scan();
  // Following this as the poi file of region 0,0 would set poi bits 1 and 2 and make chunk 2
  // partial, because only slot 1 has terrain.
  const fs::path outside_region = with_chunks({1, 2}).write(tmp / "elsewhere", 0, 0);
  const fs::path outside_fifo = tmp / "elsewhere" / "pipe";
  ASSERT_EQ(::mkfifo(outside_fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string link;  // in the world folder
    fs::path target;
  } cases[] = {
      {"a region of another world", "poi/r.0.0.mca", outside_region},
      {"/dev/zero", "region/r.1.0.mca", "/dev/zero"},
      {"a FIFO outside", "region/r.-1.0.mca", outside_fifo},
  };
  for (const auto& c : cases) {
    fs::create_symlink(c.target, world / c.link);
    auto s = scan();
    const std::string name = fs::path(c.link).filename().string();
    // The message gives the resolved target, so the expected text needs the canonical path too.
    EXPECT_EQ(warnings_of(s), (std::vector<std::string>{c.link + " | Skipped " + name +
                                                        ": it is a link that leads outside the world folder, to " +
                                                        fs::canonical(c.target).string() + "."}))
        << c.what;
    EXPECT_EQ(s.regions, clean.regions) << c.what;
    EXPECT_EQ(s.world_revision, clean.world_revision) << c.what;
    EXPECT_TRUE(s.damaged_regions.empty()) << c.what;
    // The link is removed so that the next scan has just its own one to warn about.
    fs::remove(world / c.link);
  }
}

TEST_F(Coverage, StrayFilesAreSkippedAndDamagedRegionsListedWhileTheRestScans) {
  const std::string region = (world / "region").string();
  with_chunks({0, 1}).write(world / "region", 0, 0);
  // Region 1,0 has good entities and later gets a damaged terrain file. It must stay listed with
  // its entities unchanged.
  with_chunks({4}).write(world / "entities", 1, 0);
  const auto clean = scan();
  auto stray = [&](const char* name) { testing::write_file(world / "region" / name, with_chunks({9}).bytes()); };
  stray("r.0.0 (copy).mca");
  stray("backup.mca");
  stray("r.1.0.mca.mca");
  // The number does not fit 32 bits, so the name is treated as one the game does not write.
  stray("r.99999999999.0.mca");
  stray("level.mca");
  // The byte FF is not valid UTF-8, so the warning shows U+FFFD (EF BF BD) in its place.
  stray("r.\xff.0.mca");
  // Unlike the strays, the next three have proper region names, so their coordinates are known and
  // they are listed as damaged: a folder, a file shorter than the header, and a link to itself.
  fs::create_directories(world / "region" / "r.3.0.mca");
  testing::write_file(world / "region" / "r.1.0.mca", std::string(4000, 'x'));
  fs::create_symlink(world / "region" / "r.5.5.mca", world / "region" / "r.5.5.mca");
  testing::write_file(world / "region" / "r.0.0.mca.bak", "x");  // not .mca: not even a warning

  auto s = scan();
  // The good regions read as before.
  EXPECT_EQ(s.regions, clean.regions);
  EXPECT_EQ(s.terrain_chunk_count, 2u);
  EXPECT_EQ(warnings_of(s), (std::vector<std::string>{
                        "region/backup.mca | Skipped backup.mca" + kNotARegionName,
                        "region/level.mca | Skipped level.mca" + kNotARegionName,
                        "region/r.0.0 (copy).mca | Skipped r.0.0 (copy).mca" + kNotARegionName,
                        "region/r.1.0.mca.mca | Skipped r.1.0.mca.mca" + kNotARegionName,
                        "region/r.99999999999.0.mca | Skipped r.99999999999.0.mca" + kNotARegionName,
                        "region/r.\xef\xbf\xbd.0.mca | Skipped r.\xef\xbf\xbd.0.mca" + kNotARegionName,
                    }));
  std::vector<std::string> damaged;
  for (const auto& d : s.damaged_regions) {
    damaged.push_back(std::to_string(d.region_x) + "," + std::to_string(d.region_z) + " " + d.family + " " + d.path +
                      " | " + d.message);
  }
  EXPECT_EQ(damaged, (std::vector<std::string>{
                         "1,0 region region/r.1.0.mca | Anvil region is missing its 8192-byte header: " + region +
                             "/r.1.0.mca",
                         "3,0 region region/r.3.0.mca | Anvil region " + region + "/r.3.0.mca is a folder, not a region file.",
                         "5,5 region region/r.5.5.mca | Could not resolve Anvil region " + region +
                             "/r.5.5.mca: Too many levels of symbolic links (os error 40)",
                     }));

  // Damaged files enter the world revision; skipped names do not.
  EXPECT_NE(s.world_revision, clean.world_revision);
  // One more byte in a file that is still too short must move the revision, so a change in a
  // damaged file does not go unnoticed.
  testing::write_file(world / "region" / "r.1.0.mca", std::string(4001, 'x'));
  EXPECT_NE(scan().world_revision, s.world_revision);
  fs::remove(world / "region" / "r.1.0.mca");
  fs::remove(world / "region" / "r.3.0.mca");
  fs::remove(world / "region" / "r.5.5.mca");
  // The strays are still there, so this shows that only the three damaged entries had moved the
  // revision.
  EXPECT_EQ(scan().world_revision, clean.world_revision);

  ordered_json record = write_coverage_record(s);
  // dump() writes the members in the order they were added and without spaces, so the exact text
  // fixes both the names and their order.
  EXPECT_EQ(record["damagedRegions"][0].dump(),
            R"({"regionX":1,"regionZ":0,"family":"region","path":"region/r.1.0.mca","message":"Anvil region is missing its 8192-byte header: )" +
                region + R"(/r.1.0.mca"})");
  EXPECT_EQ(record["warnings"][0].begin().key(), "path");
}

TEST_F(Coverage, ArgumentsAndTheWorldAreCheckedFirst) {
  // The region root comes first in failure(), so the blank text here is the dimension. Spaces and
  // tabs alone count as empty.
  EXPECT_EQ(failure("region", " \t"), kDimensionEmptyText);
  EXPECT_EQ(failure("../region"), kRegionRootEscapesText);
  // The root must end in a folder named exactly "region"; "regions" is not enough.
  EXPECT_EQ(failure("regions"), kRegionRootEndText);
  EXPECT_EQ(failure(""), kRegionRootNotRelativeText);
  fs::remove(world / "level.dat");
  EXPECT_EQ(failure(), "managed world identity level.dat is missing");
  // A folder called level.dat gives the same error as none at all. The file has to be gone first,
  // or the folder could not be made.
  fs::create_directories(world / "level.dat");
  EXPECT_EQ(failure(), "managed world identity level.dat is missing");
}

TEST_F(Coverage, OtherDimensionsUseTheirOwnFolder) {
  with_chunks({1}).write(world / "region", 0, 0);
  with_chunks({2, 3}).write(world / "DIM-1" / "region", 0, 0);
  with_chunks({2}).write(world / "DIM-1" / "entities", 0, 0);
  // This decoy lies beside the overworld's region folder. Slot 9 would show up if entities were
  // read from the world root and not from beside the given region root.
  with_chunks({9}).write(world / "entities", 0, 0);
  auto nether = scan("minecraft:the_nether", "DIM-1/region/");
  // The trailing slash is dropped, so both spellings give the same region root.
  EXPECT_EQ(nether.region_root, "DIM-1/region");
  ASSERT_EQ(nether.regions.size(), 1u);
  EXPECT_EQ(nether.regions[0].terrain_mask_hex, hex_with({2, 3}));
  EXPECT_EQ(nether.regions[0].entity_mask_hex, hex_with({2}));
  // A dimension without a folder is an empty result, not a failure.
  EXPECT_EQ(scan("minecraft:the_end", "DIM1/region").region_count, 0u);
}

TEST(WorldFolders, TheWorldsInsideASavesFolderAreNamed) {
  testing::TempDir tmp;
  const auto saves = tmp.path() / "saves";
  testing::write_level_dat(saves / "Zeta");
  testing::write_level_dat(saves / "Alpha World");
  std::filesystem::create_directories(saves / "screenshots");
  std::filesystem::create_directories(saves / "level.dat-folder" / "level.dat");  // a folder is no level.dat
  // A level.dat directly in the folder being searched does not make that folder one of its own
  // results.
  testing::write_file(saves / "level.dat", "not a world folder of its own");
  // The names come back sorted, although Zeta was written first.
  EXPECT_EQ(world_folders_in(saves), (std::vector<std::string>{"Alpha World", "Zeta"}));
  EXPECT_TRUE(world_folders_in(tmp.path() / "missing").empty());
  // A missing path and a plain file both give an empty list.
  EXPECT_TRUE(world_folders_in(saves / "level.dat").empty());
}

// A launcher instance chosen as a world leads to the worlds in its game
// folder's saves/; a folder that is not there says so.
TEST(WorldFolders, AnInstanceLeadsToItsSaves) {
  testing::TempDir tmp;
  const auto instance = tmp.path() / "MyPack";
  testing::write_file(instance / "instance.cfg", "name=My Pack\n");
  testing::write_level_dat(instance / "minecraft" / "saves" / "World");
  // The instance folder and the game folder inside it must both lead to the same saves folder.
  for (const auto& chosen : {instance, instance / "minecraft"}) {
    auto found = find_world_folders(chosen);
    EXPECT_TRUE(found.exists);
    EXPECT_EQ(found.folder, instance / "minecraft" / "saves");
    EXPECT_EQ(found.worlds, std::vector<std::string>{"World"});
  }
  auto saves = find_world_folders(instance / "minecraft" / "saves");
  EXPECT_EQ(saves.folder, instance / "minecraft" / "saves");
  EXPECT_EQ(saves.worlds, std::vector<std::string>{"World"});
  auto missing = find_world_folders(tmp.path() / "gone");
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(missing.worlds.empty());
  // The world lies deeper, under MyPack, and is not searched for from here. With nothing found,
  // the folder stays the one that was chosen.
  auto empty = find_world_folders(tmp.path());
  EXPECT_TRUE(empty.exists);
  EXPECT_EQ(empty.folder, tmp.path());
  EXPECT_TRUE(empty.worlds.empty());
}

// What is at a path that is no world folder: nothing, a loop of links, or a file.
TEST(WorldFolders, SaysWhetherALinkLoopOrAFileIsThere) {
  testing::TempDir tmp;
  // A link can be made before its target exists, so each of the two can point to the other.
  std::filesystem::create_symlink("loop-b", tmp.path() / "loop-a");
  std::filesystem::create_symlink("loop-a", tmp.path() / "loop-b");
  testing::write_file(tmp.path() / "world.zip", "PK");
  struct Case {
    const char* name;
    bool exists, link_loop, file;
  };
  // A loop never resolves to anything, so exists is false and link_loop alone tells it apart from
  // a missing path. The "." case is the temp folder itself: it exists, with both other flags off.
  for (const Case& c : {Case{"gone", false, false, false}, Case{"loop-a", false, true, false},
                        Case{"world.zip", true, false, true}, Case{".", true, false, false}}) {
    auto found = find_world_folders(tmp.path() / c.name);
    EXPECT_EQ(found.exists, c.exists) << c.name;
    EXPECT_EQ(found.link_loop, c.link_loop) << c.name;
    EXPECT_EQ(found.file, c.file) << c.name;
  }
}

}  // namespace
}  // namespace strandel
