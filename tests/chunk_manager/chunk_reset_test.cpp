// Chunk resets and restores on worlds written by the test, through the
// page's commands: what is copied, in which order, what the journal says,
// what is refused before anything is written, and that a restore gives the
// world back byte for byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "dispatch/dispatcher.hpp"
#include "chunk_manager/chunk_operations.hpp"
#include "chunk_manager/commands.hpp"
#include "tests/chunk_manager/reset_world_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/lock_holder.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::snapshot_files;
using testing::write_file;

TEST(ReplaceSynced, CreatesFolderChainAndLeavesNoStagingFile) {
  testing::TempDir dir;
  const fs::path target = dir / "a" / "b" / "r.-1.2.mca";
  ASSERT_TRUE(replace_synced(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(snapshot_files(dir.path()).size(), 1u);

  // A stale previous version and a stale (longer) candidate from an interrupted run.
  write_file(previous_path(target), "stale previous");
  write_file(candidate_path(target), "stale candidate, longer");
  ASSERT_TRUE(replace_synced(target, ""));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(snapshot_files(dir.path()).size(), 1u);
}

TEST(ReplaceSynced, JournalStagingNames) {
  testing::TempDir dir;
  EXPECT_EQ(candidate_path(dir / "journal.json"), dir / "journal.mca.orven-candidate");
  EXPECT_EQ(previous_path(dir / "journal.json"), dir / "journal.mca.orven-previous");
  EXPECT_EQ(candidate_path(dir / "noext"), dir / "noext.mca.orven-candidate");
  EXPECT_EQ(previous_path(dir / ".hidden"), dir / ".hidden.mca.orven-previous");
  // A link planted at the candidate name is replaced, not followed.
  write_file(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "journal.mca.orven-candidate");
  ASSERT_TRUE(replace_synced(dir / "journal.json", "{}"));
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
  EXPECT_EQ(read_file(dir / "journal.json"), "{}");
}

TEST(ReplaceSynced, FailedActivationLeavesTargetUntouched) {
  testing::TempDir dir;
  const fs::path target = dir / "r.0.0.mca";
  write_file(target / "inside", "folder content");  // a folder in the way
  auto replaced = replace_synced(target, "new");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().starts_with("could not activate Anvil file: ")) << replaced.error();
  EXPECT_EQ(read_file(target / "inside"), "folder content");
  EXPECT_EQ(snapshot_files(dir.path()).size(), 2u);  // the candidate stays beside it

  EXPECT_EQ(replace_synced("relative.mca", "x").error(), "target has no parent");
}

TEST(RegionNames, ParseAsTheGameNamesThem) {
  EXPECT_EQ(parse_region_name("r.0.0.mca"), (std::pair{0, 0}));
  EXPECT_EQ(parse_region_name("r.-1.+2.mca"), (std::pair{-1, 2}));
  for (auto [name, error] : std::initializer_list<std::pair<const char*, const char*>>{
           {"r.0.mca", "invalid region filename"}, {"x.0.0.mca", "invalid region filename"},
           {"r.a.0.mca", "invalid region x"}, {"r.0.2147483648.mca", "invalid region z"},
           {"r.+-1.0.mca", "invalid region x"}, {"r.0..mca", "invalid region z"}}) {
    EXPECT_EQ(parse_region_name(name).error(), error) << name;
  }
  EXPECT_EQ(region_name_of({-1, 33}), "r.-1.1.mca");
  EXPECT_EQ(backup_space_needed(~std::uint64_t{0} / 2), ~std::uint64_t{0});
}

class ChunkResetTest : public ::testing::Test {
 protected:
  ChunkResetTest()
      : config(dir / "config" / "orven-strandel"),
        world(dir / "world"),
        dispatcher(table(), CommandEnv{testing::test_app_handle(testing::temp_app_folders(dir)),
                                       std::make_shared<SharedState>()}) {
    auto resolved = app_config_dir(dispatcher.env().app);
    if (resolved) config = *resolved;
  }
  static CommandTable table() {
    CommandTable t;
    register_chunk_manager_commands(t);
    return t;
  }
  std::expected<ordered_json, std::string> call(const std::string& name, const json& args) {
    auto result = dispatcher.call_sync(name, args);
    if (!result) return std::unexpected(result.error());
    return std::get<ordered_json>(*result);
  }
  std::expected<ordered_json, std::string> reset(const std::string& id, json chunks = testing::reset_selection(),
                                                 json overrides = json::array(),
                                                 const std::string& dimension = "minecraft:overworld") {
    return call("reset_managed_world_chunks", json{{"profileId", "p1"},
                                                   {"dimensionId", dimension},
                                                   {"operationId", id},
                                                   {"chunks", std::move(chunks)},
                                                   {"protectionOverrideIds", std::move(overrides)}});
  }
  std::expected<ordered_json, std::string> restore(const std::string& id,
                                                   const std::string& dimension = "minecraft:overworld") {
    return call("restore_managed_world_chunks",
                json{{"profileId", "p1"}, {"dimensionId", dimension}, {"operationId", id}});
  }
  fs::path package(const std::string& id) const { return config / "chunk-operations" / "p1" / id; }
  json journal(const std::string& id) const { return json::parse(read_file(package(id) / "journal.json")); }

  testing::TempDir dir;
  fs::path config;
  fs::path world;
  Dispatcher dispatcher;
};

const std::vector<std::string> kSixFiles{"region/r.-1.-1.mca",   "region/r.0.0.mca", "entities/r.-1.-1.mca",
                                         "entities/r.0.0.mca", "poi/r.-1.-1.mca",  "poi/r.0.0.mca"};

TEST_F(ChunkResetTest, ResetClearsTheChunksOfEveryKindAndRestoreGivesTheWorldBack) {
  testing::write_reset_world(config, world);
  const auto original = snapshot_files(world);

  auto result = reset("op-1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["chunks"].dump(), R"([{"x":-1,"z":-1},{"x":1,"z":2},{"x":3,"z":2}])");
  EXPECT_EQ((*result)["files"].get<std::vector<std::string>>(), kSixFiles);
  EXPECT_EQ((*result)["profile_id"], "p1");
  EXPECT_EQ((*result)["world_fingerprint"].get<std::string>().size(), 64u);
  EXPECT_EQ(journal("op-1"), json::parse(R"({"completedFiles":[)"
                                         R"("region/r.-1.-1.mca","region/r.0.0.mca","entities/r.-1.-1.mca",)"
                                         R"("entities/r.0.0.mca","poi/r.-1.-1.mca","poi/r.0.0.mca"],)"
                                         R"("operationId":"op-1",)"
                                         R"("schema":"orven-strandel.chunk-reset-journal.v1","state":"completed"})"));
  auto manifest = load_operations_package(package("op-1"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(operations_package_json(*manifest).dump(), result->dump());

  for (const auto& entry : kSixFiles) {
    const std::string now = read_file(world / entry);
    const std::string before = original.at(entry);
    ASSERT_EQ(now.size(), before.size()) << entry;
    EXPECT_EQ(read_file(package("op-1") / entry), before) << entry;
    for (int index : {testing::chunk_index(-1, -1), testing::chunk_index(1, 2), testing::chunk_index(3, 2)}) {
      EXPECT_EQ(now.substr(4 * index, 4), std::string(4, '\0')) << entry;
      EXPECT_EQ(now.substr(4096 + 4 * index, 4), std::string(4, '\0')) << entry;
    }
    for (int kept : {5, testing::chunk_index(9, 9)}) EXPECT_EQ(now.substr(4 * kept, 4), before.substr(4 * kept, 4));
    EXPECT_EQ(now.substr(8192), before.substr(8192)) << entry;  // data sectors stay
  }
  // The game writes on; a file the package does not list stays.
  write_file(world / "region" / "r.0.0.mca", "later change");
  write_file(world / "region" / "r.5.5.mca", "new region");

  for (int round = 0; round < 2; ++round) {
    auto restored = restore("op-1");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->is_null());
    auto now = snapshot_files(world);
    EXPECT_EQ(now.at("region/r.5.5.mca"), "new region");
    now.erase("region/r.5.5.mca");
    EXPECT_EQ(now, original);
    // The journal says the files are back; the package's copies stay for another restore.
    EXPECT_EQ(journal("op-1")["state"], "restored");
    EXPECT_EQ(journal("op-1")["completedFiles"].size(), kSixFiles.size());
  }
  EXPECT_EQ(reset("op-1").error(), "operations package already exists");
}

TEST_F(ChunkResetTest, NothingToBackUpStillJournalsAndChangesNothing) {
  testing::write_reset_world(config, world);
  const auto original = snapshot_files(world);
  auto result = reset("empty", json::array({json{{"x", 400}, {"z", 400}}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["files"], ordered_json::array());
  EXPECT_EQ((*result)["sha256"], ordered_json::object());
  EXPECT_EQ(journal("empty")["state"], "completed");
  EXPECT_EQ(journal("empty")["completedFiles"], json::array());
  EXPECT_EQ(snapshot_files(world), original);
  EXPECT_EQ(snapshot_files(package("empty")).size(), 2u);  // manifest and journal
}

TEST_F(ChunkResetTest, OversizedChunksArePlannedBackedUpAndRestored) {
  testing::write_reset_world(config, world);
  write_file(world / "region" / "c.1.2.mcc", "a chunk over a mebibyte");
  write_file(world / "entities" / "c.-1.-1.mcc", "oversized entities");
  write_file(world / "region" / "c.9.9.mcc", "not selected");
  write_file(world / "region" / "c.01.2.mcc", "not a name the game writes");
  const auto original = snapshot_files(world);
  auto expected = kSixFiles;
  expected.push_back("region/c.1.2.mcc");
  expected.push_back("entities/c.-1.-1.mcc");

  // The confirmation's figures, before anything is written.
  auto plan = call("plan_managed_world_chunk_reset",
                   json{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", testing::reset_selection()}});
  ASSERT_TRUE(plan) << plan.error();
  std::uint64_t total = 0;
  for (const auto& entry : expected) total += original.at(entry).size();
  EXPECT_EQ((*plan)["chunkCount"], 3);
  EXPECT_EQ((*plan)["files"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ((*plan)["totalBytes"], total);
  EXPECT_EQ((*plan)["spaceNeeded"], 2 * total + (16u << 20));
  EXPECT_FALSE(fs::exists(config / "chunk-operations"));

  auto result = reset("mcc");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["files"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(journal("mcc")["completedFiles"].get<std::vector<std::string>>(), kSixFiles);
  write_file(world / "region" / "c.1.2.mcc", "regenerated");
  ASSERT_TRUE(restore("mcc"));
  EXPECT_EQ(snapshot_files(world), original);
}

TEST_F(ChunkResetTest, RefusalsBeforeAnyPackageExists) {
  const json spawn{{"kind", "square"}, {"center", json{{"x", 0}, {"z", 0}}}, {"radiusChunks", 2}};
  testing::write_reset_world(config, world,
                             json::array({json{{"id", "spawn"}, {"dimensionId", "minecraft:overworld"},
                                               {"selection", spawn}, {"overrideAllowed", true}}}));
  const auto original = snapshot_files(world);
  EXPECT_EQ(reset("zoned").error(), "chunk reset intersects protected zone 'spawn'");
  EXPECT_FALSE(fs::exists(package("zoned")));

  {
    testing::LockHolder game(world / "session.lock");
    ASSERT_TRUE(game.locked());
    EXPECT_EQ(reset("locked", testing::reset_selection(), json::array({"spawn"})).error(),
              "managed world appears to be running; session.lock is held");
    EXPECT_FALSE(fs::exists(package("locked")));
  }
  {
    // Ours is held: a game starting now cannot take it.
    auto held = hold_session_lock(world);
    ASSERT_TRUE(held) << held.error();
    testing::LockHolder game(world / "session.lock");
    EXPECT_FALSE(game.locked());
    EXPECT_EQ(hold_session_lock(world).error(), "managed world appears to be running; session.lock is held");
  }

  EXPECT_EQ(reset("../other", testing::reset_selection(), json::array({"spawn"})).error(), "operation id must be path-safe");
  EXPECT_EQ(restore("../other").error(), "operation id must be path-safe");
  EXPECT_FALSE(fs::exists(config / "chunk-operations" / "other"));

  // A sparse file far larger than any disk here.
  {
    int fd = ::open((world / "poi" / "r.0.0.mca").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{10} << 40), 0);
    ::close(fd);
  }
  auto full = reset("full", testing::reset_selection(), json::array({"spawn"}));
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("insufficient disk space for transactional backup: need 21990")) << full.error();
  EXPECT_FALSE(fs::exists(package("full")));
  fs::remove(world / "poi" / "r.0.0.mca");
  auto before = original;
  before.erase("poi/r.0.0.mca");
  EXPECT_EQ(snapshot_files(world), before);
}

TEST_F(ChunkResetTest, FailureAtTheSecondFileAndRestoreOfTheHalfDoneReset) {
  testing::write_reset_world(config, world);
  write_file(world / "region" / "r.0.0.mca", std::string(100, 'x'));
  const auto original = snapshot_files(world);
  EXPECT_EQ(reset("half").error(), "invalid Anvil header: " + (world / "region" / "r.0.0.mca").string());
  EXPECT_EQ(journal("half")["state"], "resetting");
  EXPECT_EQ(journal("half")["completedFiles"], json::array({"region/r.-1.-1.mca"}));
  EXPECT_NE(snapshot_files(world), original);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(restore("half"));
    EXPECT_EQ(snapshot_files(world), original);
  }
}

TEST_F(ChunkResetTest, RestoreRefusesAlteredCopiesAndOtherWorlds) {
  testing::write_reset_world(config, world);
  ASSERT_TRUE(reset("op"));
  const auto after_reset = snapshot_files(world);

  write_file(package("op") / "poi" / "r.0.0.mca", "altered");
  EXPECT_EQ(restore("op").error(), "operations package checksum mismatch: poi/r.0.0.mca");
  EXPECT_EQ(snapshot_files(world), after_reset);

  testing::RegionWriter().put(0, "n").write(world / "DIM-1" / "region", 0, 0);
  ASSERT_TRUE(reset("nether", json::array({json{{"x", 0}, {"z", 0}}}), json::array(), "minecraft:the_nether"));
  auto settled = snapshot_files(world);
  EXPECT_EQ(restore("nether").error(), "operations package identity does not match managed world");
  EXPECT_EQ(restore("missing").error().substr(0, 35), "could not read operations manifest:");

  testing::write_level_dat(world, 99);  // another world now
  EXPECT_TRUE(restore("nether", "minecraft:the_nether").error().starts_with("managed world fingerprint changed"));
  auto now = snapshot_files(world);
  now.erase("level.dat");
  settled.erase("level.dat");
  EXPECT_EQ(now, settled);
}

TEST_F(ChunkResetTest, ListsPackagesWithTheirJournal) {
  testing::write_reset_world(config, world);
  EXPECT_EQ(call("list_managed_world_chunk_operations", json{{"profileId", "p1"}})->dump(), "[]");
  write_file(world / "poi" / "r.0.0.mca", "short");
  ASSERT_FALSE(reset("stopped"));
  auto listed = call("list_managed_world_chunk_operations", json{{"profileId", "p1"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const auto& entry = (*listed)[0];
  EXPECT_EQ(entry["operationId"], "stopped");
  EXPECT_EQ(entry["dimensionId"], "minecraft:overworld");
  EXPECT_EQ(entry["chunkCount"], 3);
  EXPECT_EQ(entry["files"].size(), 6u);
  EXPECT_EQ(entry["journalState"], "resetting");
  EXPECT_EQ(entry["completedFiles"], 5);
  EXPECT_TRUE(entry["error"].is_null());
  EXPECT_EQ(call("list_managed_world_chunk_operations", json{{"profileId", "../x"}}).error().substr(0, 30),
            "managed world profile id must ");
}

}  // namespace
}  // namespace strandel
