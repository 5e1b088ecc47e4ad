// Frozen snapshots of worlds written by the test helpers.

#include "world_observatory/snapshot_record.hpp"

#include <gtest/gtest.h>

#include "world_observatory/coverage_record.hpp"
#include "world_observatory/region_file.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::RegionWriter;

std::string tiny_chunk(int x, int z) { return testing::encode_nbt(testing::chunk_nbt(x, z, 1, 2)); }

class Snapshot : public ::testing::Test {
 protected:
  // The temporary path is made canonical because tests compare whole paths in messages and
  // results, which a link in it could change. The snapshots folder is not created here; some tests
  // depend on it being absent.
  Snapshot() : world(fs::canonical(tmp.path()) / "world"), snapshots(fs::canonical(tmp.path()) / "data" / "snapshots") {
    testing::write_level_dat(world);
  }

  // Scans first so that the freeze gets the fingerprint and revision of the world as it is at this
  // moment. The test of a stale revision calls freeze_surface_snapshot directly.
  std::expected<DizarUzivadivozeFrozenSnapshot, std::string> freeze(SurfaceViewport v,
                                                                    std::string_view region_root = "region",
                                                                    std::optional<fs::path> into = std::nullopt) {
    auto c = scan_coverage(world, "minecraft:overworld", region_root);
    // EXPECT rather than ASSERT, since ASSERT returns without a value; hence the explicit return
    // on the next line.
    EXPECT_TRUE(c.has_value()) << c.error();
    if (!c) return std::unexpected(c.error());
    return freeze_surface_snapshot(world, into.value_or(snapshots), "minecraft:overworld", region_root,
                                   c->world_fingerprint, c->world_revision, v);
  }
  // Nothing but published snapshots is left in the snapshots folder.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    // With an error code, a folder that was never made reads as an empty list instead of throwing.
    // Directory order is unspecified, so the names are sorted.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(snapshots, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first because members are initialised in this order and the two paths are built from
  // it.
  testing::TempDir tmp;
  fs::path world;
  fs::path snapshots;
};

TEST_F(Snapshot, ThePublishedFolderScansToTheReturnedCoverage) {
  // Regions are 32 chunks wide and negative coordinates round down: chunk -33 lies in region -2
  // and chunk -1 in region -1. The viewport from -33, -1 to -1, 0 thus touches two region files
  // and the entities file beside one of them, three in all.
  RegionWriter().put(testing::chunk_index(-1, -1), tiny_chunk(-1, -1)).write(world / "region", -1, -1);
  RegionWriter().put(testing::chunk_index(-33, 0), tiny_chunk(-33, 0)).write(world / "region", -2, 0);
  RegionWriter().put(0, tiny_chunk(0, 0)).write(world / "entities", -1, -1);
  RegionWriter().put(0, tiny_chunk(5, 5)).write(world / "region", 5, 5);  // outside the viewport
  auto frozen = freeze({-33, -1, -1, 0});
  ASSERT_TRUE(frozen.has_value()) << frozen.error();
  EXPECT_EQ(frozen->region_file_count, 3u);
  const fs::path copy = frozen->world_root;
  EXPECT_EQ(copy.parent_path(), snapshots);
  EXPECT_EQ(copy.filename().string(), frozen->snapshot_id);
  // The name carries the start of the source's coverage revision, so a snapshot can be matched
  // with the coverage it was taken from.
  EXPECT_TRUE(frozen->snapshot_id.starts_with("surface-" + frozen->source_coverage_revision.substr(0, 12) + "-"));
  EXPECT_TRUE(fs::exists(copy / "region" / "r.-1.-1.mca"));
  EXPECT_TRUE(fs::exists(copy / "region" / "r.-2.0.mca"));
  EXPECT_TRUE(fs::exists(copy / "entities" / "r.-1.-1.mca"));
  EXPECT_FALSE(fs::exists(copy / "region" / "r.5.5.mca"));
  std::uint64_t bytes = 0;
  // Bytes cover each file of the copy, level.dat included, whereas region_file_count leaves that
  // one out.
  for (const auto& e : fs::recursive_directory_iterator(copy)) {
    if (e.is_regular_file()) bytes += e.file_size();
  }
  EXPECT_EQ(frozen->byte_count, bytes);

  auto rescanned = scan_coverage(copy, "minecraft:overworld", "region");
  ASSERT_TRUE(rescanned.has_value()) << rescanned.error();
  // Equality of the whole coverage shows that the returned coverage describes the copy and not the
  // source, which has region 5, 5 as well.
  EXPECT_EQ(*rescanned, frozen->coverage);
  EXPECT_EQ(entries(), std::vector<std::string>{frozen->snapshot_id});
  auto record = write_frozen_snapshot_record(*frozen);
  EXPECT_EQ(record.begin().key(), "schema");
  EXPECT_EQ(record["coverage"].dump(), write_coverage_record(*rescanned).dump());
}

TEST_F(Snapshot, PublishedSnapshotsAreListedNewestFirstAndNothingElse) {
  // A folder that does not exist yet is an empty list and no error.
  auto none = list_surface_snapshots(snapshots);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
  RegionWriter().put(0, tiny_chunk(0, 0)).write(world / "region", 0, 0);
  auto first = freeze({0, 0, 1, 1});
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = freeze({0, 0, 0, 0});
  ASSERT_TRUE(second.has_value()) << second.error();
  fs::create_directories(snapshots / ("." + second->snapshot_id + "x.partial"));  // a staging folder left behind
  fs::create_directories(snapshots / "notes");
  // Has a snapshot's prefix and leads to a real snapshot, so following it would list the first one
  // twice.
  fs::create_directory_symlink(first->world_root, snapshots / "surface-linked-0");

  auto listed = list_surface_snapshots(snapshots);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].snapshot_id, second->snapshot_id);
  EXPECT_EQ((*listed)[1].snapshot_id, first->snapshot_id);
  EXPECT_EQ((*listed)[1].world_root, first->world_root);
  EXPECT_EQ((*listed)[1].region_file_count, first->region_file_count);
  EXPECT_EQ((*listed)[1].byte_count, first->byte_count);
}

TEST_F(Snapshot, ChunksStoredBesideTheirRegionAreFrozenWithIt) {
  RegionWriter()
      .put_external(testing::chunk_index(1, 0), tiny_chunk(1, 0), testing::ChunkCompression::lz4)
      .put_external(testing::chunk_index(9, 9), tiny_chunk(9, 9))  // outside the viewport
      .write(world / "region", 0, 0);
  // The viewport holds chunks 0 to 2 of row 0: chunk 1, 0 brings its .mcc file along, and chunk 9,
  // 9 of the same region does not.
  auto frozen = freeze({0, 0, 2, 0});
  ASSERT_TRUE(frozen.has_value()) << frozen.error();
  const fs::path copy = frozen->world_root;
  EXPECT_TRUE(fs::exists(copy / "region" / "c.1.0.mcc"));
  EXPECT_FALSE(fs::exists(copy / "region" / "c.9.9.mcc"));
  // The region file and one .mcc file; chunks stored outside their region count too.
  EXPECT_EQ(frozen->region_file_count, 2u);
  // Reads through the copy, which shows that its region file and .mcc file still belong together.
  auto payload = read_selected_chunk_payload(copy, copy / "region", 1, 0);
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  const std::string expected = tiny_chunk(1, 0);
  EXPECT_EQ(**payload, std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST_F(Snapshot, LinksAreRefusedAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"region link",
       [&] {
         // Inside the world, so that the coverage scan accepts it.
         RegionWriter().put(0, tiny_chunk(0, 0)).write(world / "elsewhere", 0, 0);
         fs::create_directories(world / "region");
         fs::create_symlink(world / "elsewhere" / "r.0.0.mca", world / "region" / "r.0.0.mca");
       },
       "Snapshot source is not a regular file: " + (world / "region" / "r.0.0.mca").string()},
      {"level.dat link",
       [&] {
         fs::rename(world / "level.dat", world / "real-level.dat");
         fs::create_symlink(world / "real-level.dat", world / "level.dat");
       },
       "Snapshot source is not a regular file: " + (world / "level.dat").string()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, since the one before left a link behind and plant expects a plain
    // level.dat.
    fs::remove_all(world);
    testing::write_level_dat(world);
    c.plant();
    auto frozen = freeze({0, 0, 0, 0});
    ASSERT_FALSE(frozen.has_value());
    EXPECT_EQ(frozen.error(), c.message);
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(Snapshot, ASnapshotsFolderInsideTheWorldIsRefused) {
  RegionWriter().put(0, tiny_chunk(0, 0)).write(world / "region", 0, 0);
  // Both the world itself and a folder below it count as inside.
  for (const fs::path& inside : {world, world / "snapshots"}) {
    auto frozen = freeze({0, 0, 0, 0}, "region", inside);
    ASSERT_FALSE(frozen.has_value());
    EXPECT_EQ(frozen.error(), "World Observatory snapshots must be stored outside the source world.");
  }
  // is_empty throws for a missing path, so this also says that the folder exists after the
  // refusal, with nothing put in it.
  EXPECT_TRUE(fs::is_empty(world / "snapshots"));
}

TEST_F(Snapshot, AHeaderChangedDuringTheCopyPublishesNothing) {
  RegionWriter().put(0, tiny_chunk(0, 0)).write(world / "region", 0, 0);
  // Runs during the copy and adds a second chunk, which changes the region's header. Chunk 1, 0 is
  // outside the viewport, yet the change stops the snapshot.
  set_snapshot_copy_hook([&] { RegionWriter().put(0, tiny_chunk(0, 0)).put(1, tiny_chunk(1, 0)).write(world / "region", 0, 0); });
  auto frozen = freeze({0, 0, 0, 0});
  // Removed before the assertions, as it refers to this fixture and a failed one would leave it
  // set.
  set_snapshot_copy_hook({});
  ASSERT_FALSE(frozen.has_value());
  EXPECT_EQ(frozen.error(), "Generated Coverage changed while the immutable snapshot was being copied; retry.");
  EXPECT_TRUE(entries().empty());
}

TEST_F(Snapshot, TheViewportAndRevisionsAreCheckedFirst) {
  RegionWriter().put(0, tiny_chunk(0, 0)).write(world / "region", 0, 0);
  auto c = scan_coverage(world, "minecraft:overworld", "region");
  ASSERT_TRUE(c.has_value());
  // Chunks 0 to 1024, both included, are one more than allowed. Both refusals come before the
  // snapshots folder is made, as the last line checks.
  auto wide = freeze_surface_snapshot(world, snapshots, "minecraft:overworld", "region", c->world_fingerprint,
                                      c->world_revision, {0, 0, 1024, 0});
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error(), "Surface Truth viewport covers 1025 chunks; maximum per scan is 1024.");
  auto stale = freeze_surface_snapshot(world, snapshots, "minecraft:overworld", "region", c->world_fingerprint,
                                       "old", {0, 0, 0, 0});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "Generated Coverage revision changed: expected old, actual " + c->world_revision);
  EXPECT_FALSE(fs::exists(snapshots));
}

}  // namespace
}  // namespace strandel
