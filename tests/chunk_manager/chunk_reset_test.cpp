// Chunk resets and restores on worlds written by the test, through the
// page's commands: what is copied, in which order, what the journal says,
// what is refused before anything is written, and that a restore gives the
// world back byte for byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include <fmt/format.h>

#include "dispatch/dispatcher.hpp"
#include "chunk_manager/chunk_operations.hpp"
#include "chunk_manager/commands.hpp"
#include "tests/chunk_manager/reset_world_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/file_attributes.hpp"
#include "common/hash.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/processes.hpp"
#include "world_observatory/region_names.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

std::string base64_of(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
std::string acl_name() { return std::string(testing::kAclAccess); }
using testing::snapshot_files;
using testing::staging_files;
using testing::write_file;

// Writes `bytes` over `name` in the folder as a reset or restore writes a
// world file: through a candidate renamed over it.
std::expected<void, std::string> replace_through_candidate(const fs::path& folder, const std::string& name,
                                                           std::string_view bytes) {
  auto opened = open_folder_at(AT_FDCWD, folder);
  if (!opened) return std::unexpected(opened.error().message());
  auto candidate = create_candidate_at(opened->get(), name, 0600);
  if (!candidate) return std::unexpected(candidate.error().message());
  if (auto written = write_all(candidate->fd.get(), bytes); !written) return std::unexpected(written.error().message());
  return activate_candidate_at(opened->get(), candidate->fd.get(), candidate->name, name, name);
}

TEST(CandidateFiles, ReplaceTheirFileAndLeaveNoStagingFile) {
  testing::TempDir dir;
  const fs::path target = dir / "r.-1.2.mca";
  ASSERT_TRUE(replace_through_candidate(dir.path(), "r.-1.2.mca", "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(snapshot_files(dir.path()).size(), 1u);

  // A stale previous version and a stale (longer) candidate from an interrupted run.
  write_file(previous_path(target), "stale previous");
  write_file(candidate_path(target), "stale candidate, longer");
  ASSERT_TRUE(replace_through_candidate(dir.path(), "r.-1.2.mca", ""));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(snapshot_files(dir.path()).size(), 1u);
}

TEST(CandidateFiles, StagingNames) {
  testing::TempDir dir;
  EXPECT_EQ(candidate_path(dir / "journal.json"), dir / "journal.mca.orven-candidate");
  EXPECT_EQ(previous_path(dir / "journal.json"), dir / "journal.mca.orven-previous");
  EXPECT_EQ(candidate_path(dir / "noext"), dir / "noext.mca.orven-candidate");
  EXPECT_EQ(previous_path(dir / ".hidden"), dir / ".hidden.mca.orven-previous");
  // A link planted at the candidate name is neither followed nor removed,
  // and neither is a folder at either staging name: the candidate goes
  // elsewhere, and nothing of it is left.
  write_file(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "r.0.0.mca.orven-candidate");
  ASSERT_TRUE(replace_through_candidate(dir.path(), "r.0.0.mca", "{}"));
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
  EXPECT_EQ(read_file(dir / "r.0.0.mca"), "{}");
  EXPECT_TRUE(fs::is_symlink(dir / "r.0.0.mca.orven-candidate"));
  fs::remove(dir / "r.0.0.mca.orven-candidate");
  write_file(dir / "r.0.0.mca.orven-candidate" / "inside", "a folder");
  write_file(dir / "r.0.0.mca.orven-previous" / "inside", "another");
  ASSERT_TRUE(replace_through_candidate(dir.path(), "r.0.0.mca", "{\"a\":1}"));
  EXPECT_EQ(read_file(dir / "r.0.0.mca"), "{\"a\":1}");
  EXPECT_EQ(snapshot_files(dir.path()),
            (std::map<std::string, std::string>{{"elsewhere", "keep"},
                                                {"r.0.0.mca", "{\"a\":1}"},
                                                {"r.0.0.mca.orven-candidate/inside", "a folder"},
                                                {"r.0.0.mca.orven-previous/inside", "another"}}));
}

TEST(CandidateFiles, AFailedActivationLeavesTheTargetUntouched) {
  testing::TempDir dir;
  const fs::path target = dir / "r.0.0.mca";
  write_file(target / "inside", "folder content");  // a folder in the way
  auto replaced = replace_through_candidate(dir.path(), "r.0.0.mca", "new");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().starts_with("could not activate Anvil file: ")) << replaced.error();
  EXPECT_EQ(read_file(target / "inside"), "folder content");
  EXPECT_EQ(snapshot_files(dir.path()).size(), 2u);  // the candidate stays beside it
}

TEST(RegionNames, ParseAsTheGameNamesThem) {
  EXPECT_EQ(parse_region_name("r.0.0.mca"), (std::pair{0, 0}));
  EXPECT_EQ(parse_region_name("r.-1.2.mca"), (std::pair{-1, 2}));
  EXPECT_EQ(parse_region_name("r.-2147483648.2147483647.mca"), (std::pair{-2147483647 - 1, 2147483647}));
  // Only as the game spells the numbers: it never reads the others.
  for (auto [name, error] : std::initializer_list<std::pair<const char*, const char*>>{
           {"r.0.mca", "invalid region filename"}, {"x.0.0.mca", "invalid region filename"},
           {"r.a.0.mca", "invalid region x"}, {"r.0.2147483648.mca", "invalid region z"},
           {"r.+-1.0.mca", "invalid region x"}, {"r.0..mca", "invalid region z"},
           {"r.-1.+2.mca", "invalid region z"}, {"r.00.0.mca", "invalid region x"},
           {"r.-0.1.mca", "invalid region x"}, {"r.0.-01.mca", "invalid region z"}}) {
    EXPECT_EQ(parse_region_name(name).error(), error) << name;
  }
  EXPECT_EQ(region_file_name_for_chunk(-1, 33), "r.-1.1.mca");
  EXPECT_EQ(external_chunk_file_name(-1, 33), "c.-1.33.mcc");
  EXPECT_EQ(parse_external_chunk_file_name("c.-1.33.mcc"), (std::pair{-1, 33}));
  EXPECT_FALSE(parse_external_chunk_file_name("c.01.2.mcc"));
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
                                                   const std::string& dimension = "minecraft:overworld",
                                                   bool overwrite_changed = false) {
    json args{{"profileId", "p1"}, {"dimensionId", dimension}, {"operationId", id}};
    if (overwrite_changed) args["overwriteChanged"] = true;
    return call("restore_managed_world_chunks", args);
  }
  std::expected<ordered_json, std::string> list() {
    return call("list_managed_world_chunk_operations", json{{"profileId", "p1"}});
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
  // The journal keeps the digest each file has once reset, for a restore to tell it from a later change.
  json written = journal("op-1");
  for (const auto& entry : kSixFiles) {
    EXPECT_EQ(written["resetSha256"][entry], to_hex(sha256(read_file(world / entry)))) << entry;
  }
  EXPECT_EQ(written["resetSha256"].size(), 6u);
  written.erase("resetSha256");
  EXPECT_EQ(written, json::parse(R"({"completedFiles":[)"
                                 R"("region/r.-1.-1.mca","region/r.0.0.mca","entities/r.-1.-1.mca",)"
                                 R"("entities/r.0.0.mca","poi/r.-1.-1.mca","poi/r.0.0.mca"],)"
                                 R"("operationId":"op-1",)"
                                 R"("schema":"orven-strandel.chunk-reset-journal.v1","state":"completed"})"));
  auto manifest = load_operations_package(config, "p1", "op-1");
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
  // The game writes on; a file the package does not list stays. A listed
  // file changed since the reset is only overwritten once confirmed.
  write_file(world / "region" / "r.0.0.mca", "later change");
  write_file(world / "region" / "r.5.5.mca", "new region");
  const auto changed = snapshot_files(world);
  EXPECT_EQ(restore("op-1").error(),
            "restore would overwrite changes made since the reset in region/r.0.0.mca; nothing was restored. "
            "Confirm overwriting them to restore anyway");
  EXPECT_EQ(snapshot_files(world), changed);

  for (int round = 0; round < 2; ++round) {
    auto restored = restore("op-1", "minecraft:overworld", round == 0);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->dump(), R"({"ownerNotKept":[],"modeNotKept":[],"attributesNotKept":[]})")
        << "every file came back with all it had";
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
  EXPECT_EQ(restore("mcc").error(),
            "restore would overwrite changes made since the reset in region/c.1.2.mcc; nothing was restored. "
            "Confirm overwriting them to restore anyway");
  ASSERT_TRUE(restore("mcc", "minecraft:overworld", true));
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
    // Ours is held: a game starting now cannot take it, nor can a listing clean the world meanwhile.
    auto held = hold_session_lock(world);
    ASSERT_TRUE(held) << held.error();
    testing::LockHolder game(world / "session.lock");
    EXPECT_FALSE(game.locked());
    EXPECT_EQ(hold_session_lock(world).error(), "managed world appears to be running; session.lock is held");
    write_file(candidate_path(world / "region" / "r.0.0.mca"), "a running reset's candidate");
    ASSERT_TRUE(list());
    EXPECT_TRUE(fs::exists(candidate_path(world / "region" / "r.0.0.mca")));
    fs::remove(candidate_path(world / "region" / "r.0.0.mca"));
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

// A file too short for a region header (but not empty) is named by the plan,
// and the reset refuses it before anything is written: no package, the
// world byte for byte as it was.
TEST_F(ChunkResetTest, AShortFileIsRefusedBeforeAnyChange) {
  const json chunks = json::array({json{{"x", 0}, {"z", 0}}, json{{"x", 1}, {"z", 0}}, json{{"x", -1}, {"z", -1}}});
  struct Case {
    const char* entry;
    std::size_t size;
    const char* holds;
  } cases[] = {{"entities/r.0.0.mca", 100, "100 bytes"}, {"region/r.0.0.mca", 8191, "8,191 bytes"},
               {"poi/r.-1.-1.mca", 1, "1 byte"}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    fs::remove_all(world);
    testing::write_reset_world(config, world);
    write_file(world / c.entry, std::string(c.size, 'x'));
    const auto before = snapshot_files(world);
    const std::string refusal = "invalid Anvil header: " + (world / c.entry).string() + " holds " + c.holds +
                                ", less than the 8,192-byte header of a region file: it is damaged or still being "
                                "written, and its chunks cannot be reset. Restore it from a backup or move it out of "
                                "the world folder, then try again";
    const json query{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", chunks}};
    EXPECT_EQ(call("plan_managed_world_chunk_reset", query).error(), refusal);
    const std::string id = "short-" + std::to_string(++round);
    EXPECT_EQ(reset(id, chunks).error(), refusal);
    EXPECT_FALSE(fs::exists(package(id)));
    EXPECT_EQ(snapshot_files(world), before);
  }
}

// An empty file holds no chunks, as the game reads it: planned, backed up,
// reset (still empty) and restored like any other.
TEST_F(ChunkResetTest, EmptyFilesHoldNoChunksAndComeBackEmpty) {
  testing::write_reset_world(config, world);
  write_file(world / "poi" / "r.0.0.mca", "");
  write_file(world / "region" / "r.-1.-1.mca", "");
  const auto original = snapshot_files(world);
  std::uint64_t total = 0;
  for (const auto& entry : kSixFiles) total += original.at(entry).size();
  auto plan = call("plan_managed_world_chunk_reset",
                   json{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", testing::reset_selection()}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)["files"].get<std::vector<std::string>>(), kSixFiles);
  EXPECT_EQ((*plan)["totalBytes"], total);

  auto result = reset("empty-files");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["files"].get<std::vector<std::string>>(), kSixFiles);
  const json written = journal("empty-files");
  EXPECT_EQ(written["state"], "completed");
  EXPECT_EQ(written["completedFiles"].get<std::vector<std::string>>(), kSixFiles);
  EXPECT_EQ(written["resetSha256"]["poi/r.0.0.mca"], to_hex(sha256("")));
  EXPECT_EQ(read_file(world / "poi" / "r.0.0.mca"), "");
  EXPECT_EQ(read_file(world / "region" / "r.-1.-1.mca"), "");
  EXPECT_EQ(read_file(world / "region" / "r.0.0.mca").substr(4 * testing::chunk_index(1, 2), 4), std::string(4, '\0'));
  ASSERT_TRUE(restore("empty-files"));
  EXPECT_EQ(snapshot_files(world), original);
}

// A reset that stops after its first change (here a file that cannot be
// read once the first eight are reset) leaves its journal "stopped", naming
// the file and why, and the listing says so. A restore that cannot put a
// copy in place names the path and what to remove, and changes nothing;
// once it is out of the way the world comes back byte for byte.
TEST_F(ChunkResetTest, AResetStoppedAfterItsFirstChangeSaysWhereAndIsRestored) {
  testing::write_reset_world(config, world);
  for (const char* kind : {"region", "entities", "poi"}) {
    testing::RegionWriter().put(testing::chunk_index(33, 0), kind).write(world / kind, 1, 0);
  }
  EXPECT_EQ(list()->dump(), "[]");
  const auto original = snapshot_files(world);
  auto folders = open_dimension_folders(world, world);
  ASSERT_TRUE(folders) << folders.error();
  const std::vector<ChunkCoordinate> chunks{{-1, -1}, {1, 2}, {33, 0}};
  auto made = create_operations_backup(
      *folders, config, "p1", "stopped", chunks,
      PackageIdentity{"p1", "minecraft:overworld", to_hex(sha256(read_file(world / "level.dat"))), {}});
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->files.size(), 9u);
  ASSERT_EQ(made->files.back(), "poi/r.1.0.mca");  // alone in the second batch of eight
  fs::remove(world / "poi" / "r.1.0.mca");
  write_file(world / "poi" / "r.1.0.mca" / "inside", "in the way");
  const std::string unreadable =
      "could not read " + (world / "poi" / "r.1.0.mca").string() + ": Is a directory (os error 21)";
  EXPECT_EQ(reset_chunks(*folders, *made).error(),
            "chunk reset stopped at poi/r.1.0.mca: " + unreadable +
                "; 8 of 9 files are reset. Restore the package to put them back");
  json written = journal("stopped");
  EXPECT_EQ(written["state"], "stopped");
  EXPECT_EQ(written["stoppedAt"], "poi/r.1.0.mca");
  EXPECT_EQ(written["stopMessage"], unreadable);
  EXPECT_FALSE(written.contains("changedFile"));
  EXPECT_EQ(written["completedFiles"].size(), 8u);
  EXPECT_EQ(read_file(world / "region" / "r.1.0.mca").substr(4 * testing::chunk_index(33, 0), 4), std::string(4, '\0'));

  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const auto& entry = (*listed)[0];
  EXPECT_EQ(entry["operationId"], "stopped");
  EXPECT_EQ(entry["dimensionId"], "minecraft:overworld");
  EXPECT_EQ(entry["chunkCount"], 3);
  EXPECT_EQ(entry["files"].size(), 9u);
  EXPECT_EQ(entry["journalState"], "stopped");
  EXPECT_EQ(entry["completedFiles"], 8);
  EXPECT_EQ(entry["stoppedAt"], "poi/r.1.0.mca");
  EXPECT_EQ(entry["stopMessage"], unreadable);
  EXPECT_TRUE(entry["changedFile"].is_null());
  EXPECT_TRUE(entry["error"].is_null());
  EXPECT_EQ(call("list_managed_world_chunk_operations", json{{"profileId", "../x"}}).error(),
            "pregen document id must use 1-96 ASCII letters, digits, '-' or '_'");

  const auto stopped_world = snapshot_files(world);
  EXPECT_EQ(restore("stopped").error(),
            "could not restore poi/r.1.0.mca: " + (world / "poi" / "r.1.0.mca").string() +
                " is not a regular file, so its copy cannot be put in its place; nothing was restored. Move it out "
                "of the world folder, then restore again");
  EXPECT_EQ(snapshot_files(world), stopped_world);
  fs::remove_all(world / "poi" / "r.1.0.mca");
  for (int round = 0; round < 2; ++round) {
    auto restored = restore("stopped");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(snapshot_files(world), original);
  }
  EXPECT_EQ(journal("stopped")["state"], "restored");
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

// Everything under a path, links as links, with their targets.
std::map<std::string, std::string> snapshot_tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string key = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) {
      out[key] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[key] = read_file(it->path());
    }
  }
  return out;
}

TEST_F(ChunkResetTest, LinksOutOfTheWorldAreRefusedAndNothingOutsideChanges) {
  const fs::path outside = dir / "outside";
  struct Case {
    const char* name;
    const char* dimension;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"region folder", "minecraft:overworld",
       [&] {
         fs::rename(world / "region", outside / "region");
         fs::create_directory_symlink(outside / "region", world / "region");
       },
       "Anvil family path escapes the selected world: " + (world / "region").string()},
      {"poi folder", "minecraft:overworld",
       [&] {
         fs::rename(world / "poi", outside / "poi");
         fs::create_directory_symlink(outside / "poi", world / "poi");
       },
       "Anvil family path escapes the selected world: " + (world / "poi").string()},
      {"region file", "minecraft:overworld",
       [&] {
         fs::rename(world / "region" / "r.0.0.mca", outside / "r.0.0.mca");
         fs::create_symlink(outside / "r.0.0.mca", world / "region" / "r.0.0.mca");
       },
       "Anvil region path escapes the selected world: " + (world / "region" / "r.0.0.mca").string()},
      {"dimension folder", "minecraft:the_nether",
       [&] {
         testing::RegionWriter().put(0, "n").write(outside / "DIM-1" / "region", 0, 0);
         fs::create_directory_symlink(outside / "DIM-1", world / "DIM-1");
       },
       "Anvil family path escapes the selected world: " + (world / "DIM-1").string()},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(world);
    fs::remove_all(outside);
    fs::create_directories(outside);
    testing::write_reset_world(config, world);
    c.plant();
    const auto world_before = snapshot_tree(world);
    const auto outside_before = snapshot_tree(outside);
    const std::string id = "linked-" + std::to_string(++round);
    const json chunks = json::array({json{{"x", 0}, {"z", 0}}, json{{"x", -1}, {"z", -1}}});
    EXPECT_EQ(reset(id, chunks, json::array(), c.dimension).error(), c.message);
    EXPECT_FALSE(fs::exists(package(id)));
    const json query{{"profileId", "p1"}, {"dimensionId", c.dimension}, {"chunks", chunks}};
    EXPECT_EQ(call("inspect_managed_world_chunks", query).error(), c.message);
    EXPECT_EQ(call("plan_managed_world_chunk_reset", query).error(), c.message);
    EXPECT_EQ(snapshot_tree(world), world_before);
    EXPECT_EQ(snapshot_tree(outside), outside_before);
  }

  // A restore never writes through a link put in after the reset.
  fs::remove_all(world);
  fs::remove_all(outside);
  testing::write_reset_world(config, world);
  ASSERT_TRUE(reset("before-link"));
  fs::create_directories(outside);
  fs::rename(world / "region", outside / "region");
  fs::create_directory_symlink(outside / "region", world / "region");
  const auto outside_before = snapshot_tree(outside);
  EXPECT_EQ(restore("before-link", "minecraft:overworld", true).error(),
            "Anvil family path escapes the selected world: " + (world / "region").string());
  EXPECT_EQ(snapshot_tree(outside), outside_before);
}

TEST_F(ChunkResetTest, LinksInsideTheWorldAreFollowedAndStayLinks) {
  testing::write_reset_world(config, world);
  fs::rename(world / "region", world / "region-on-other-disk");
  fs::create_directory_symlink("region-on-other-disk", world / "region");
  const auto original = snapshot_tree(world);
  ASSERT_TRUE(reset("inside"));
  EXPECT_TRUE(fs::is_symlink(world / "region"));
  const std::string reset_file = read_file(world / "region-on-other-disk" / "r.0.0.mca");
  EXPECT_EQ(reset_file.substr(4 * testing::chunk_index(1, 2), 4), std::string(4, '\0'));
  ASSERT_TRUE(restore("inside"));
  EXPECT_EQ(snapshot_tree(world), original);
}

TEST_F(ChunkResetTest, TamperedPackagesAreRefusedBeforeAnyWrite) {
  testing::write_reset_world(config, world);
  ASSERT_TRUE(reset("op"));
  const auto after_reset = snapshot_files(world);
  const fs::path outside = dir / "outside.bin";
  write_file(outside, "bytes from elsewhere");
  // Each copy of the package gains one entry, with its file and an honest digest.
  auto tamper = [&](const std::string& id, const std::string& entry, bool as_link) {
    fs::copy(package("op"), package(id), fs::copy_options::recursive);
    json manifest = json::parse(read_file(package(id) / "manifest.json"));
    if (as_link) {
      fs::remove(package(id) / entry);
      fs::create_symlink(outside, package(id) / entry);
    } else if (entry.find("..") == std::string::npos) {
      write_file(package(id) / entry, "planted");
    }
    if (!as_link) manifest["files"].push_back(entry);
    manifest["sha256"][entry] = to_hex(sha256(as_link ? read_file(outside) : std::string("planted")));
    write_file(package(id) / "manifest.json", manifest.dump(2));
  };
  const std::string foreign = ", which is not a region, entities or poi file of its chunks; the package was changed "
                              "outside the program and is not used";
  struct Case {
    std::string entry;
    bool as_link;
    std::string message;
  } cases[] = {
      {"level.dat", false, "operations package lists level.dat" + foreign},
      {"datapacks/evil.zip", false, "operations package lists datapacks/evil.zip" + foreign},
      {"region/r.5.5.mca.sh", false, "operations package lists region/r.5.5.mca.sh" + foreign},
      {"region/r.5.5.mca", false, "operations package lists region/r.5.5.mca" + foreign},
      {"region/r.+0.0.mca", false, "operations package lists region/r.+0.0.mca" + foreign},
      {"region/c.9.9.mcc", false, "operations package lists region/c.9.9.mcc" + foreign},
      {"region/../level.dat", false, "operations package lists region/../level.dat" + foreign},
      {"region/r.0.0.mca", false,
       "operations package lists region/r.0.0.mca twice; the package was changed outside the program and is not used"},
      {"region/r.0.0.mca", true,
       "operations package file region/r.0.0.mca is a link; the package was changed outside the program and is not "
       "used"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string id = "tampered-" + std::to_string(++round);
    tamper(id, c.entry, c.as_link);
    EXPECT_EQ(restore(id, "minecraft:overworld", true).error(), c.message);
    EXPECT_EQ(snapshot_files(world), after_reset);
    EXPECT_FALSE(fs::exists(world / "datapacks"));
  }
  EXPECT_EQ(read_file(outside), "bytes from elsewhere");
  ASSERT_TRUE(restore("op"));
}

TEST_F(ChunkResetTest, InterruptedPackagesAndStaleCandidatesAreCleanedUp) {
  testing::write_reset_world(config, world);
  const auto original = snapshot_files(world);
  ASSERT_TRUE(reset("kept"));
  ASSERT_TRUE(restore("kept"));
  // A reset killed while copying: a package without manifest, and a
  // candidate of a killed reset or restore in the world.
  write_file(package("cut") / "region" / "r.0.0.mca", "half a co");
  write_file(candidate_path(world / "entities" / "r.0.0.mca"), "a stale candidate");
  write_file(candidate_path(world / "DIM-1" / "region" / "r.0.0.mca"), "another dimension's");

  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  const auto& cut = (*listed)[0]["operationId"] == "cut" ? (*listed)[0] : (*listed)[1];
  EXPECT_EQ(cut["journalState"], "interrupted");
  EXPECT_TRUE(cut["error"].is_null());
  EXPECT_EQ(snapshot_files(world), original);
  EXPECT_EQ(snapshot_files(world / "DIM-1").size(), 0u);

  EXPECT_EQ(restore("cut").error(),
            "chunk reset cut was interrupted before any change: the world was not touched and there is nothing to "
            "restore; discard the package");
  auto discard = [&](const std::string& id) {
    return call("discard_managed_world_chunk_operation", json{{"profileId", "p1"}, {"operationId", id}});
  };
  EXPECT_EQ(discard("kept").error(),
            "operations package kept has a manifest or journal: it is the way back for a reset and is kept");
  EXPECT_EQ(discard("gone").error(), "operations package does not exist");
  EXPECT_EQ(discard("../kept").error(), "operation id must be path-safe");
  {
    testing::LockHolder game(world / "session.lock");
    EXPECT_EQ(discard("cut").error(), "managed world appears to be running; session.lock is held");
  }
  ASSERT_TRUE(discard("cut"));
  EXPECT_FALSE(fs::exists(package("cut")));
  EXPECT_TRUE(fs::exists(package("kept") / "manifest.json"));
  EXPECT_EQ(list()->size(), 1u);
}

// The cleanup of candidates removes only this user's regular files named
// exactly as a reset or restore names them: <region file>.mca.orven-candidate
// (an oversized chunk's too), or <region file>.<pid>-<n>.mca.orven-candidate
// with the pid and count written plainly, the pid one the kernel can hand out.
// Another user's file of such a name, and every other name, stay.
TEST_F(ChunkResetTest, TheCandidateCleanupRemovesOnlyThisUsersOwnCandidates) {
  testing::write_reset_world(config, world);
  const fs::path region = world / "region";
  const std::vector<std::string> ours{"r.0.0.mca.orven-candidate", "r.-1.-1.mca.orven-candidate",
                                      "c.1.2.mca.orven-candidate", "r.0.0.4321-1.mca.orven-candidate",
                                      "r.-1.-1.1-100.mca.orven-candidate"};
  std::vector<std::string> kept{"r.0.0.04321-1.mca.orven-candidate",     // a pid with a leading zero
                                "r.0.0.4321-01.mca.orven-candidate",     // a count with one
                                "r.0.0.4321-101.mca.orven-candidate",    // more than a reset tries
                                "r.0.0.+4321-1.mca.orven-candidate",     // a sign
                                "r.0.0.99999999999-1.mca.orven-candidate",  // past pid_max
                                "r.0.0.0-1.mca.orven-candidate",         // no pid is 0
                                "r.00.0.mca.orven-candidate",            // not a name the game writes
                                "level.mca.orven-candidate", "x.mca.orven-candidate", "r.0.0.mca.orven-candidate.bak"};
  for (const auto& name : ours) write_file(region / name, "a killed reset's candidate");
  for (const auto& name : kept) write_file(region / name, "not ours");
  if (::geteuid() == 0) {
    // Another user's, of a name the program gives.
    write_file(world / "entities" / "r.0.0.mca.orven-candidate", "theirs");
    ASSERT_EQ(::chown((world / "entities" / "r.0.0.mca.orven-candidate").c_str(), 1234, 1234), 0);
    kept.push_back("../entities/r.0.0.mca.orven-candidate");
  }
  ASSERT_TRUE(list());
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(region / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read_file(region / name), name.starts_with("..") ? "theirs" : "not ours");
}

// Folders and links at the staging names are not the program's: resets
// and restores leave them as they are and write their candidates beside
// them, and a stale candidate file still goes.
TEST_F(ChunkResetTest, DebrisAtCandidateNamesIsLeftAloneAndBlocksNothing) {
  testing::write_reset_world(config, world);
  const auto original = snapshot_files(world);
  write_file(dir / "elsewhere", "not the world's");
  write_file(world / "poi" / "x.mca.orven-candidate" / "kept", "a folder");
  write_file(world / "poi" / "r.0.0.mca.orven-candidate" / "kept", "a folder at a candidate's name");
  fs::create_directories(world / "region" / "r.0.0.mca.orven-candidate");
  fs::create_directories(world / "region" / "r.-1.-1.mca.orven-previous");
  fs::create_symlink(dir / "elsewhere", world / "entities" / "r.0.0.mca.orven-candidate");
  const auto debris = snapshot_tree(world);
  write_file(candidate_path(world / "entities" / "r.-1.-1.mca"), "a killed reset's candidate");

  auto result = reset("debris");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(journal("debris")["state"], "completed");
  EXPECT_EQ(read_file(world / "region" / "r.0.0.mca").substr(4 * testing::chunk_index(1, 2), 4), std::string(4, '\0'));
  EXPECT_TRUE(fs::is_directory(world / "region" / "r.0.0.mca.orven-candidate"));
  write_file(package("debris") / "journal.mca.orven-candidate" / "kept", "in the package too");

  for (int round = 0; round < 2; ++round) {
    auto restored = restore("debris");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(snapshot_tree(world), debris);
    EXPECT_EQ(journal("debris")["state"], "restored");
  }
  EXPECT_EQ(read_file(dir / "elsewhere"), "not the world's");

  // A file where the poi folder belongs: the restore names it and what to do, and writes nothing.
  ASSERT_TRUE(reset("debris-2"));
  const auto after_reset = snapshot_tree(world);
  fs::rename(world / "poi", dir / "poi-aside");
  write_file(world / "poi", "a file in the folder's place");
  EXPECT_EQ(restore("debris-2").error(),
            "could not open " + (world / "poi").string() +
                ": Not a directory (os error 20); move it out of the world folder so that the folder can be made, "
                "then try again");
  fs::remove(world / "poi");
  fs::rename(dir / "poi-aside", world / "poi");
  EXPECT_EQ(snapshot_tree(world), after_reset);
  ASSERT_TRUE(restore("debris-2"));
  EXPECT_EQ(snapshot_tree(world), debris);
  auto files = snapshot_files(world);
  std::erase_if(files, [](const auto& file) { return file.first.find(".orven-") != std::string::npos; });
  EXPECT_EQ(files, original);
}

// One reset takes at most 16,384 distinct chunks; the commands say so in
// the page's words, before anything is written.
TEST_F(ChunkResetTest, TheChunkLimitIsCheckedByTheCommands) {
  testing::write_reset_world(config, world);
  const auto original = snapshot_files(world);
  auto rectangle = [](int from, int to_x, int to_z, int times) {
    json chunks = json::array();
    for (int x = from; x < to_x; ++x) {
      for (int z = from; z < to_z; ++z) {
        for (int i = 0; i < times; ++i) chunks.push_back(json{{"x", x}, {"z", z}});
      }
    }
    return chunks;
  };
  auto plan = [&](json chunks) {
    return call("plan_managed_world_chunk_reset",
                json{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", std::move(chunks)}});
  };
  const std::string too_many =
      "The selection holds 20,000 chunks; one reset takes at most 16,384 (128 \u00d7 128). Mark a smaller rectangle.";
  EXPECT_EQ(plan(rectangle(0, 200, 100, 1)).error(), too_many);
  EXPECT_EQ(reset("too-many", rectangle(0, 200, 100, 1)).error(), too_many);
  EXPECT_FALSE(fs::exists(package("too-many")));
  EXPECT_EQ(snapshot_files(world), original);

  // 128 x 128, each twice: duplicates count once.
  const json at_limit = rectangle(-64, 64, 64, 2);
  ASSERT_EQ(at_limit.size(), 2u * 16384);
  auto planned = plan(at_limit);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ((*planned)["chunkCount"], 16384);
  auto result = reset("at-limit", at_limit);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["chunks"].size(), 16384u);
  ASSERT_TRUE(restore("at-limit"));
  EXPECT_EQ(snapshot_files(world), original);
}

// Every check of a command's arguments, its package and the world's identity
// comes before the world's session.lock is taken, and a listing, which only
// reads, takes none it would have to make: in a world without session.lock,
// each refusal, and the listing, leaves it without one, every file, folder
// and byte as it was.
TEST_F(ChunkResetTest, RefusedCommandsAndTheListingLeaveTheWorldAsItWas) {
  const json spawn{{"kind", "square"}, {"center", json{{"x", 100}, {"z", 100}}}, {"radiusChunks", 0}};
  const json document = [&] {
    testing::write_reset_world(config, world,
                               json::array({json{{"id", "spawn"}, {"dimensionId", "minecraft:overworld"},
                                                 {"selection", spawn}}}));
    return pregen::read_document_from_dir(config, pregen::PregenDocumentKind::managed_world, "p1").value().value();
  }();
  ASSERT_TRUE(reset("done"));
  fs::remove(world / "session.lock");
  const std::string level_sha = document["fingerprint"];
  json changed = document;
  changed["fingerprint"] = std::string(64, '0');
  const std::string fingerprint_changed =
      "managed world fingerprint changed: expected " + std::string(64, '0') + ", actual " + level_sha;
  json too_many = json::array();
  for (int x = 0; x <= 16384; ++x) too_many.push_back(json{{"x", x}, {"z", 0}});
  auto discard = [&](const std::string& id) {
    return call("discard_managed_world_chunk_operation", json{{"profileId", "p1"}, {"operationId", id}});
  };
  struct Case {
    const char* name;
    std::function<std::expected<ordered_json, std::string>()> command;
    std::string answer;  // "" for an answer, not a refusal
    bool fingerprint_changed = false;
  } cases[] = {
      {"reset, operation id not path-safe", [&] { return reset("../x"); }, "operation id must be path-safe"},
      {"reset of 16,385 chunks", [&] { return reset("many", too_many); },
       "The selection holds 16,385 chunks; one reset takes at most 16,384 (128 \u00d7 128). Mark a smaller "
       "rectangle."},
      {"reset of no chunks", [&] { return reset("none", json::array()); }, "chunk reset selection is empty"},
      {"reset, operation id taken", [&] { return reset("done"); }, "operations package already exists"},
      {"reset, fingerprint changed", [&] { return reset("other"); }, fingerprint_changed, true},
      {"reset in a protected zone", [&] { return reset("zoned", json::array({json{{"x", 100}, {"z", 100}}})); },
       "chunk reset intersects protected zone 'spawn'"},
      {"reset of an unknown dimension",
       [&] { return reset("elsewhere", testing::reset_selection(), json::array(), "minecraft:nowhere"); },
       "managed dimension is not registered"},
      {"restore of an unknown package", [&] { return restore("unknown"); },
       "could not read operations manifest: No such file or directory (os error 2)"},
      {"restore, operation id not path-safe", [&] { return restore("../done"); }, "operation id must be path-safe"},
      {"restore, fingerprint changed", [&] { return restore("done"); }, fingerprint_changed, true},
      {"discard of an unknown package", [&] { return discard("unknown"); }, "operations package does not exist"},
      {"discard of a package with a manifest", [&] { return discard("done"); },
       "operations package done has a manifest or journal: it is the way back for a reset and is kept"},
      {"listing", [&] { return list(); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, "p1",
                                              c.fingerprint_changed ? changed : document));
    const auto before = testing::snapshot_entries(world);
    auto answer = c.command();
    EXPECT_EQ(answer ? "" : answer.error(), c.answer);
    EXPECT_FALSE(fs::exists(fs::symlink_status(world / "session.lock")));
    EXPECT_EQ(testing::snapshot_entries(world), before);
  }
  EXPECT_EQ(fs::directory_iterator(config / "chunk-operations" / "p1")->path().filename(), "done");
}

// A file's mode, owner and group as "0660 1234:1234".
std::string owner_text(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return fmt::format("{:04o} {}:{}", st.st_mode & 07777, st.st_uid, st.st_gid);
}

std::map<std::string, std::string> owners_of(const fs::path& root, const std::vector<std::string>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& entry : entries) out[entry] = owner_text(root / entry);
  return out;
}

// Every file a reset or a restore replaces keeps its mode, its extended
// attributes, and its owner and group: read-only, private and group-shared
// files; files with an ACL (as a host gives a server's account write
// access), with user attributes and, as root, trusted ones, and with all of
// them; and, where the test may chown (as root), files of another user and
// group. The package records them for the restore; a package of an older
// version, which does not, restores with those of the files it replaces. A
// region file hard-linked from elsewhere comes back as its own file.
TEST_F(ChunkResetTest, ModesOwnersAclsAndAttributesAreKeptThroughResetAndRestore) {
  testing::write_reset_world(config, world);
  const bool root = ::geteuid() == 0;
  if (!root) std::printf("note: not root, so no trusted attributes, and files of another owner keep the test's own\n");
  using Attributes = std::map<std::string, std::string>;
  const std::string acl_name(testing::kAclAccess);
  const std::string acl = testing::posix_acl_access(0660, {{1234, 6}, {4321, 4}});
  const std::string binary("\0\xff\x01 value", 9);
  const struct {
    const char* entry;
    mode_t mode;
    bool another_owner;
    Attributes attributes;
  } cases[] = {
      {"region/r.-1.-1.mca", 0444, false, {}},
      {"region/r.0.0.mca", 0600, false,
       {{"user.orven.host", "server-account"}, {"user.orven.binary", binary}, {"user.empty", ""}}},
      {"entities/r.-1.-1.mca", 0660, false, {{acl_name, acl}}},
      {"entities/r.0.0.mca", 0660, true,
       {{acl_name, acl}, {"user.orven.host", "server-account"}, {"trusted.orven.tag", binary}}},
      {"poi/r.-1.-1.mca", 0444, true, {{"trusted.orven.tag", "t"}}},
      {"poi/r.0.0.mca", 0600, true, {}},
  };
  for (const auto& c : cases) {
    if (c.another_owner && root) {
      ASSERT_EQ(::chown((world / c.entry).c_str(), 1234, 1234), 0);
    }
    ASSERT_EQ(::chmod((world / c.entry).c_str(), c.mode), 0);
    for (const auto& [name, value] : c.attributes) {
      if (root || !name.starts_with("trusted.")) testing::set_attribute(world / c.entry, name, value);
    }
  }
  ASSERT_EQ(::link((world / "poi/r.0.0.mca").c_str(), (dir / "linked.mca").c_str()), 0);
  const auto original = snapshot_files(world);
  const auto owners = owners_of(world, kSixFiles);
  auto attributes = [&] {
    std::map<std::string, Attributes> out;
    for (const auto& entry : kSixFiles) out[entry] = testing::attributes_at(world / entry);
    return out;
  };
  const auto kept = attributes();
  ASSERT_EQ(kept.at("entities/r.-1.-1.mca").at(acl_name), acl);
  auto link_count = [&](const char* entry) {
    struct stat st{};
    return ::stat((world / entry).c_str(), &st) == 0 ? st.st_nlink : 0;
  };
  ASSERT_EQ(link_count("poi/r.0.0.mca"), 2u);

  auto plan = call("plan_managed_world_chunk_reset",
                   json{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", testing::reset_selection()}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)["ownerNotKept"], json::array()) << "every owner here is one the program may give";
  EXPECT_EQ((*plan)["attributesNotKept"], json::array()) << "and every attribute";

  auto result = reset("owners");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(owners_of(world, kSixFiles), owners) << "after the reset";
  EXPECT_EQ(attributes(), kept) << "after the reset";
  for (const auto& c : cases) {
    struct stat st{};
    ASSERT_EQ(::stat((world / c.entry).c_str(), &st), 0);
    EXPECT_EQ((*result)["file_ownership"][c.entry],
              ordered_json({{"mode", c.mode}, {"uid", st.st_uid}, {"gid", st.st_gid}}))
        << c.entry;
    EXPECT_EQ((*result)["file_attribute_list"][c.entry].size(), kept.at(c.entry).size()) << c.entry;
    EXPECT_EQ(owner_text(package("owners") / c.entry).substr(0, 4), fmt::format("{:04o}", c.mode)) << c.entry;
  }
  EXPECT_EQ((*result)["file_attribute_list"]["entities/r.-1.-1.mca"],
            ordered_json::array({ordered_json{{"name", base64_of(acl_name)}, {"value", base64_of(acl)}}}));
  EXPECT_EQ(link_count("poi/r.0.0.mca"), 1u) << "the reset file is its own";
  EXPECT_EQ(read_file(dir / "linked.mca"), original.at("poi/r.0.0.mca")) << "the other name keeps the old bytes";
  EXPECT_NE(snapshot_files(world), original);
  ASSERT_TRUE(restore("owners"));
  EXPECT_EQ(owners_of(world, kSixFiles), owners) << "after the restore";
  EXPECT_EQ(attributes(), kept) << "after the restore";
  EXPECT_EQ(snapshot_files(world), original);
  EXPECT_EQ(link_count("poi/r.0.0.mca"), 1u) << "the restored file is its own";

  // Packages of older versions name no modes, owners or attributes, or no
  // attributes: each file comes back with those of the file it replaces.
  // The last version named attributes as text, which still reads.
  const struct {
    const char* older;
    bool ownership;        // the manifest records modes and owners
    bool attributes_kept;  // the restore gives the recorded attributes
  } older_versions[] = {
      {"no modes, owners or attributes", false, false},
      {"no attributes", true, false},
      {"attributes named as text", true, true},
  };
  for (const auto& version : older_versions) {
    SCOPED_TRACE(version.older);
    const std::string id = "older-" + std::to_string(&version - older_versions);
    ASSERT_TRUE(reset(id));
    json manifest = json::parse(read_file(package(id) / "manifest.json"));
    if (version.attributes_kept) {
      json named = json::object();
      for (const auto& [entry, list] : manifest["file_attribute_list"].items()) {
        named[entry] = json::object();
        for (const auto& attribute : list) {
          const auto name = *base64_decode(attribute["name"].get<std::string>());
          named[entry][std::string(name.begin(), name.end())] = attribute["value"];
        }
      }
      manifest["file_attributes"] = std::move(named);
    }
    manifest.erase("file_attribute_list");
    if (!version.ownership) manifest.erase("file_ownership");
    write_file(package(id) / "manifest.json", manifest.dump(2));
    ASSERT_EQ(::chmod((world / "region/r.0.0.mca").c_str(), 0640), 0);
    testing::set_attribute(world / "region/r.0.0.mca", "user.orven.host", "changed since");
    ASSERT_TRUE(restore(id));
    auto expected = owners;
    if (!version.ownership) expected["region/r.0.0.mca"].replace(0, 4, "0640");
    EXPECT_EQ(owners_of(world, kSixFiles), expected);
    auto expected_attributes = kept;
    if (!version.attributes_kept) expected_attributes["region/r.0.0.mca"]["user.orven.host"] = "changed since";
    EXPECT_EQ(attributes(), expected_attributes);
    EXPECT_EQ(snapshot_files(world), original);
    ASSERT_EQ(::chmod((world / "region/r.0.0.mca").c_str(), 0600), 0);
    testing::set_attribute(world / "region/r.0.0.mca", "user.orven.host", "server-account");
  }

  // Recorded modes, owners and attributes are bounded like every other manifest value.
  const struct {
    json::json_pointer at;
    json value;
    const char* refusal;
  } bounds[] = {
      {json::json_pointer("/file_ownership/region~1r.0.0.mca/mode"), 010000,
       "invalid value: integer `4096`, expected at most 4095 at line "},
      {json::json_pointer("/file_attributes/region~1r.0.0.mca/user.orven.host"), "not base64!",
       "invalid value: extended attribute `user.orven.host`, expected a name of at most 255 bytes and a base64 value "
       "of at most 65536 at line "},
      {json::json_pointer("/file_attribute_list/region~1r.0.0.mca/0/name"), "",
       "invalid value: extended attribute, expected a base64 name of 1 to 255 bytes without NUL and a base64 value "
       "of at most 65536 at line "},
      {json::json_pointer("/file_attribute_list/region~1r.0.0.mca/0/value"),
       base64_encode(std::vector<std::uint8_t>(65537, 'v')),
       "invalid value: extended attribute, expected a base64 name of 1 to 255 bytes without NUL and a base64 value "
       "of at most 65536 at line "},
  };
  for (const auto& bound : bounds) {
    const std::string id = "bounded-" + std::to_string(&bound - bounds);
    ASSERT_TRUE(reset(id));
    json manifest = json::parse(read_file(package(id) / "manifest.json"));
    manifest[bound.at] = bound.value;
    write_file(package(id) / "manifest.json", manifest.dump(2));
    const auto refused = restore(id);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid operations manifest: " + std::string(bound.refusal)))
        << refused.error();
  }
}

// A file or folder the system will not let go of (marked immutable) is
// named by the plan, and the reset refuses it before anything is written; a
// restore refuses it too before it writes any file, and goes ahead once the
// mark is off.
TEST_F(ChunkResetTest, AnImmutableFileOrFolderIsRefusedBeforeAnyChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "marking files immutable needs root";
  testing::write_reset_world(config, world);
  const auto original = snapshot_files(world);
  const std::string marked = " is marked immutable or append-only (chattr +i or +a), so a ";
  const struct {
    const char* immutable;
    bool folder;
  } cases[] = {{"region/r.0.0.mca", false}, {"entities", true}};
  const json query{
      {"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", testing::reset_selection()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.immutable);
    const std::string id = "immutable-" + std::to_string(&c - cases);
    const std::string what = c.folder ? "the files in it" : "it";
    {
      testing::ImmutableFlag flag(world / c.immutable);
      const std::string refusal = (world / c.immutable).string() + marked + "reset cannot replace " + what +
                                  "; nothing was changed. Take the mark off, then try again";
      EXPECT_EQ(call("plan_managed_world_chunk_reset", query).error(), refusal);
      EXPECT_EQ(reset(id).error(), refusal);
      EXPECT_FALSE(fs::exists(package(id)));
      EXPECT_EQ(snapshot_files(world), original);
    }
    // The same mark put on after the reset: the restore writes nothing.
    ASSERT_TRUE(reset(id));
    const auto after_reset = snapshot_files(world);
    {
      testing::ImmutableFlag flag(world / c.immutable);
      EXPECT_EQ(restore(id).error(), (world / c.immutable).string() + marked + "restore cannot replace " + what +
                                         "; nothing was restored. Take the mark off, then try again");
      EXPECT_EQ(snapshot_files(world), after_reset);
      EXPECT_EQ(journal(id)["state"], "completed");
    }
    ASSERT_TRUE(restore(id));
    EXPECT_EQ(snapshot_files(world), original);
  }
  // An oversized chunk is only copied, never replaced by a reset: its mark stops nothing.
  write_file(world / "region" / "c.1.2.mcc", "oversized");
  testing::ImmutableFlag flag(world / "region" / "c.1.2.mcc");
  ASSERT_TRUE(reset("oversized-marked"));
}

// A reset writes no manifest its restore would not read back: files whose
// extended attributes together take more than a manifest holds are refused
// by the plan and the reset before anything is written, naming the
// attributes.
TEST_F(ChunkResetTest, AManifestARestoreCouldNotReadIsRefusedBeforeAnyChange) {
  testing::write_reset_world(config, world);
  // Empty region files (no chunks, as the game reads them) of every kind,
  // each with 3,000 bytes of attribute, as any file system takes them.
  const std::string name = "user.orven.bulk";
  const std::size_t per_file = base64_of(name).size() + base64_of(std::string(3000, 'b')).size();
  const std::size_t regions = kManifestMaxBytes / per_file / 3 + 1;
  json chunks = json::array();
  for (std::size_t i = 0; i < regions; ++i) {
    const int x = 10 + static_cast<int>(i);  // clear of the world's own regions
    chunks.push_back(json{{"x", 32 * x}, {"z", 0}});
    for (const char* kind : {"region", "entities", "poi"}) {
      const fs::path file = world / kind / ("r." + std::to_string(x) + ".0.mca");
      write_file(file, "");
      testing::set_attribute(file, name, std::string(3000, 'b'));
    }
  }
  const auto before = snapshot_files(world);
  const std::string too_large =
      " bytes, more than the 67,108,864 bytes a restore reads back; the extended attributes of its " +
      testing::grouped(3 * regions) + " files take " + testing::grouped(3 * regions * per_file) +
      " bytes of it, those of entities/r.10.0.mca the most (" + testing::grouped(per_file) +
      " bytes). Reset fewer chunks at a time, or take some of those attributes off, then try again";
  auto refused = [&](const std::expected<ordered_json, std::string>& answer) {
    return !answer && answer.error().starts_with("The reset's manifest would take ") &&
           answer.error().ends_with(too_large);
  };
  const auto plan = call("plan_managed_world_chunk_reset",
                         json{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", chunks}});
  EXPECT_TRUE(refused(plan)) << (plan ? plan->dump().substr(0, 200) : plan.error());
  const auto reset_answer = reset("too-large", chunks);
  EXPECT_TRUE(refused(reset_answer)) << (reset_answer ? "reset" : reset_answer.error());
  EXPECT_FALSE(fs::exists(package("too-large")));
  EXPECT_EQ(snapshot_files(world), before);
}

// The largest manifest a reset may write (here one file carrying as many
// 64 KiB attribute values as fit) loads back whole; one value more and it
// is never written.
TEST_F(ChunkResetTest, TheLargestManifestAResetWritesLoadsBack) {
  OperationsPackage largest;
  largest.operation_id = "largest";
  largest.chunks = {{0, 0}};
  largest.files = {"region/r.0.0.mca"};
  largest.sha256["region/r.0.0.mca"] = std::string(64, '0');
  largest.package_root = dir / "largest";
  fs::create_directories(largest.package_root);
  auto folder = std::make_shared<PackageFolder>();
  folder->root = std::move(**open_own_folder(largest.package_root, ""));
  largest.folder = folder;
  auto& values = largest.attributes["region/r.0.0.mca"];
  const std::string value(65536, 'v');
  auto fill = [&](std::size_t count) {
    values.clear();
    for (std::size_t n = 0; n < count; ++n) values[fmt::format("user.orven.{:04}", n)] = value;
  };
  auto size = [&] { return operations_package_json(largest).dump(2).size(); };
  fill(1);
  const std::size_t one = size();
  fill(2);
  const std::size_t each = size() - one;  // names of one length: every value adds as much
  fill(1 + (kManifestMaxBytes - one) / each);
  ASSERT_TRUE(write_operations_manifest(largest));
  auto loaded = load_operations_package(largest.folder);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->attributes, largest.attributes);
  values["user.orven.one-more"] = value;
  fs::remove(largest.package_root / "manifest.json");
  const auto larger = write_operations_manifest(largest);
  ASSERT_FALSE(larger);
  EXPECT_TRUE(larger.error().starts_with("The reset's manifest would take ")) << larger.error();
  EXPECT_FALSE(fs::exists(largest.package_root / "manifest.json"));
}

// A folder's default ACL (as `setfacl -d -m u:1234:rwx region` leaves it)
// is what new files in it get; a file a reset or a restore replaces is not
// new: it keeps exactly the attributes it had, none from the folder. So
// does a file a restore puts back where it was missing.
TEST_F(ChunkResetTest, AFoldersDefaultAclIsNotAddedToReplacedFiles) {
  testing::write_reset_world(config, world);
  const std::string acl = testing::posix_acl_access(0640, {{4321, 4}});
  for (const char* kind : {"region", "entities", "poi"}) {
    testing::set_attribute(world / kind, testing::kAclDefault, testing::posix_acl_access(0770, {{1234, 7}}));
  }
  for (const auto& entry : kSixFiles) ASSERT_EQ(::chmod((world / entry).c_str(), 0640), 0);
  testing::set_attribute(world / "poi/r.0.0.mca", testing::kAclAccess, acl);  // one with an ACL of its own
  const auto original = snapshot_files(world);
  auto attributes = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : kSixFiles) {
      std::string text = owner_text(world / entry);
      for (const auto& [name, value] : testing::attributes_at(world / entry)) {
        text += " " + name + (value == acl ? "=own" : "=other");
      }
      out[entry] = text;
    }
    return out;
  };
  const auto kept = attributes();
  EXPECT_EQ(kept.at("region/r.0.0.mca"), owner_text(world / "region/r.0.0.mca")) << "none of its own";
  EXPECT_TRUE(kept.at("poi/r.0.0.mca").ends_with(" " + acl_name() + "=own"));

  ASSERT_TRUE(reset("default-acl"));
  EXPECT_EQ(attributes(), kept) << "after the reset";
  fs::remove(world / "entities/r.0.0.mca");
  ASSERT_TRUE(restore("default-acl"));
  EXPECT_EQ(attributes(), kept) << "after the restore";
  EXPECT_EQ(snapshot_files(world), original);
}

// Where the world's file system takes fewer extended attributes than the
// package recorded (the world moved to one without any, or one that knows
// no such namespace), a restore still puts every byte back, gives each file
// what it takes, and its answer and journal name what was not kept, in
// the page's words; names that are not UTF-8 in their display form. A file
// whose ACL gave its owning group less than the mask the mode showed
// (group::r-- under mask::rw-) comes back without it no more open to that
// group than before, and the answer says its mode is not kept. A repeated
// restore, which finds the bytes in place, still says so, also after a
// journal that had no room to name the attributes; and once the world is
// back where its attributes are taken, a restore gives them back.
TEST_F(ChunkResetTest, ARestoreWhereAttributesAreNotTakenPutsEveryByteBack) {
  const std::string acl = testing::posix_acl_access(0660, {{1234, 6}});
  const std::string narrowing = testing::posix_acl_access(0640, {{1234, 6}});
  const std::vector<std::string> with_attributes{"region/r.0.0.mca", "entities/r.-1.-1.mca", "poi/r.0.0.mca"};
  const struct {
    const char* where;
    bool attributeless_mount;
  } cases[] = {{"a namespace no file system knows", false}, {"a file system without extended attributes", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string id = "fewer-" + std::to_string(&c - cases);
    fs::remove_all(world);
    testing::write_reset_world(config, world);
    for (const auto& entry : {"region/r.0.0.mca", "entities/r.-1.-1.mca"}) {
      ASSERT_EQ(::chmod((world / entry).c_str(), 0660), 0);
      testing::set_attribute(world / entry, testing::kAclAccess, acl);
      testing::set_attribute(world / entry, "user.orven.host", "server-account");
    }
    ASSERT_EQ(::chmod((world / "poi/r.0.0.mca").c_str(), 0640), 0);
    testing::set_attribute(world / "poi/r.0.0.mca", testing::kAclAccess, narrowing);
    ASSERT_EQ(owner_text(world / "poi/r.0.0.mca").substr(0, 4), "0660") << "the mode shows the mask";
    const auto original = snapshot_files(world);
    std::map<std::string, std::map<std::string, std::string>> attributes;
    for (const auto& entry : with_attributes) attributes[entry] = testing::attributes_at(world / entry);
    ASSERT_TRUE(reset(id));
    ordered_json expected = ordered_json::parse(R"({"ownerNotKept":[],"modeNotKept":[],"attributesNotKept":[]})");
    std::optional<testing::AttributelessMount> mount;
    if (c.attributeless_mount) {
      // The world moved: its files, without their attributes, on ramfs.
      fs::rename(world, dir / "world-on-disk");
      fs::create_directory(world);
      mount.emplace(world);
      if (!mount->mounted()) {
        std::printf("note: no ramfs can be mounted here, so only a namespace no file system knows is tried\n");
        fs::remove(world);
        fs::rename(dir / "world-on-disk", world);
        continue;
      }
      fs::copy(dir / "world-on-disk", world, fs::copy_options::recursive);
      fs::remove_all(dir / "world-on-disk");
      const auto both = ordered_json::array({acl_name(), "user.orven.host"});
      expected["modeNotKept"] = ordered_json::array({"poi/r.0.0.mca"});
      expected["attributesNotKept"] =
          ordered_json::array({ordered_json{{"file", "region/r.0.0.mca"}, {"attributes", both}},
                               ordered_json{{"file", "entities/r.-1.-1.mca"}, {"attributes", both}},
                               ordered_json{{"file", "poi/r.0.0.mca"}, {"attributes", ordered_json::array({acl_name()})}}});
    } else {
      json manifest = json::parse(read_file(package(id) / "manifest.json"));
      manifest["file_attribute_list"]["region/r.0.0.mca"].push_back(
          json{{"name", base64_of("orven.unknown.\xff")}, {"value", base64_of("value")}});
      write_file(package(id) / "manifest.json", manifest.dump(2));
      expected["attributesNotKept"] = ordered_json::array({ordered_json{
          {"file", "region/r.0.0.mca"}, {"attributes", ordered_json::array({"orven.unknown.\xEF\xBF\xBD"})}}});
    }
    for (const char* round : {"restored", "restored again", "restored after a journal without the names"}) {
      SCOPED_TRACE(round);
      if (round == std::string_view("restored after a journal without the names")) {
        // As a journal too large to name them all keeps them: the files alone.
        json unnamed = journal(id);
        for (auto& file : unnamed["attributesNotKept"]) file["attributes"] = json::array();
        write_file(package(id) / "journal.json", unnamed.dump(2));
      }
      auto restored = restore(id);
      ASSERT_TRUE(restored) << restored.error();
      EXPECT_EQ(*restored, expected);
      EXPECT_EQ(snapshot_files(world), original) << "every byte is back";
      EXPECT_EQ(staging_files(world), std::vector<std::string>());
      EXPECT_EQ(owner_text(world / "region/r.0.0.mca").substr(0, 4), "0660");
      EXPECT_EQ(owner_text(world / "poi/r.0.0.mca").substr(0, 4), c.attributeless_mount ? "0640" : "0660")
          << "its group may only read it, as before";
      const json written = journal(id);
      EXPECT_EQ(written["state"], "restored");
      EXPECT_EQ(written["attributesNotKept"], json::parse(expected["attributesNotKept"].dump()));
      EXPECT_EQ(written.value("modeNotKept", json::array()), json::parse(expected["modeNotKept"].dump()));
      EXPECT_FALSE(written.contains("ownerNotKept"));
    }
    if (!c.attributeless_mount) {
      // What the file system takes, the file has.
      EXPECT_EQ(testing::attributes_at(world / "region/r.0.0.mca"),
                (std::map<std::string, std::string>{{acl_name(), acl}, {"user.orven.host", "server-account"}}));
      continue;
    }
    // The world back on a file system that takes them: the files' bytes are
    // in place, and a restore gives them all they had.
    fs::copy(world, dir / "world-back", fs::copy_options::recursive);
    mount.reset();
    fs::remove(world);
    fs::rename(dir / "world-back", world);
    auto restored = restore(id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->dump(), R"({"ownerNotKept":[],"modeNotKept":[],"attributesNotKept":[]})");
    EXPECT_EQ(snapshot_files(world), original);
    for (const auto& entry : with_attributes) EXPECT_EQ(testing::attributes_at(world / entry), attributes[entry]) << entry;
    EXPECT_EQ(owner_text(world / "poi/r.0.0.mca").substr(0, 4), "0660");
    EXPECT_FALSE(journal(id).contains("attributesNotKept"));
  }
}

// Attribute names are byte strings: one that is not UTF-8 is kept through
// a reset and a restore, recorded so that it comes back byte for byte.
TEST_F(ChunkResetTest, AnAttributeNameThatIsNotUtf8RoundTrips) {
  testing::write_reset_world(config, world);
  const std::string odd = "user.\xff\xfe";
  testing::set_attribute(world / "region/r.0.0.mca", odd, "value");
  testing::set_attribute(world / "region/r.0.0.mca", "user.orven.host", "server-account");
  const auto original = snapshot_files(world);
  const auto kept = testing::attributes_at(world / "region/r.0.0.mca");
  ASSERT_EQ(kept.size(), 2u);
  auto plan = call("plan_managed_world_chunk_reset",
                   json{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", testing::reset_selection()}});
  ASSERT_TRUE(plan) << plan.error();
  auto result = reset("odd-name");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(testing::attributes_at(world / "region/r.0.0.mca"), kept) << "after the reset";
  EXPECT_EQ((*result)["file_attribute_list"]["region/r.0.0.mca"][1],
            ordered_json({{"name", base64_of(odd)}, {"value", base64_of("value")}}));
  testing::set_attribute(world / "region/r.0.0.mca", odd, "changed since");
  ASSERT_TRUE(restore("odd-name"));
  EXPECT_EQ(testing::attributes_at(world / "region/r.0.0.mca"), kept) << "after the restore";
  EXPECT_EQ(snapshot_files(world), original);
}

constexpr unsigned kNobody = 65534;

// The world and the configuration folder (every file and folder under the
// test's folder) given to user 65534, but for what the test gives others.
void give_to_nobody(const fs::path& dir, const fs::path& world) {
  for (fs::path at = world; at != dir.parent_path(); at = at.parent_path()) {
    ASSERT_EQ(::chmod(at.c_str(), 0755), 0) << at;
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
}

// The configuration folder given back to root, as a user told that root's
// run does not obey another user's records makes them private again.
void give_back_to_root(const fs::path& config) {
  ASSERT_EQ(::lchown(config.c_str(), 0, 0), 0);
  for (const auto& entry : fs::recursive_directory_iterator(config)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
  }
}

// Runs `work` as user 65534, which may not give files other owners nor
// security.* attributes; its answer, or why it could not.
std::string as_nobody(const std::function<std::string()>& work) { return testing::run_as_user(kNobody, work); }

// Where the program may not give a file back its owner and group (here it
// runs as user 65534, and two files belong to others), or an extended
// attribute (a security.* one, which only root may set), the plan names
// those files, before anything is written; the reset then keeps the rest.
// Setting the scene needs root.
TEST_F(ChunkResetTest, ThePlanNamesFilesWhoseOwnerOrAttributesCannotBeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files other owners and running as another user needs root";
  testing::write_reset_world(config, world);
  ASSERT_NO_FATAL_FAILURE(give_to_nobody(dir.path(), world));
  ASSERT_EQ(::chown((world / "region/r.0.0.mca").c_str(), 1234, 1234), 0);
  ASSERT_EQ(::chown((world / "poi/r.-1.-1.mca").c_str(), kNobody, 1234), 0);
  for (const char* entry : {"entities/r.0.0.mca", "poi/r.0.0.mca"}) {
    testing::set_attribute(world / entry, "security.orven.label", "l");
    testing::set_attribute(world / entry, "user.orven.host", "server-account");
  }
  testing::set_attribute(world / "poi/r.0.0.mca", "security.orven.other", "o");

  const std::string answer = as_nobody([&] {
    std::string answer;
    auto folders = open_dimension_folders(world, world);
    const std::vector<ChunkCoordinate> chunks{{-1, -1}, {1, 2}, {3, 2}};
    auto plan = folders ? plan_operations_backup(*folders, chunks) : std::unexpected(folders.error());
    if (!plan) answer = "error: " + plan.error();
    for (const auto& entry : plan ? plan->owner_not_kept : std::vector<std::string>()) answer += entry + "\n";
    for (const auto& file : plan ? plan->attributes_not_kept : std::vector<AttributesNotKept>()) {
      answer += file.file + ":";
      for (const auto& name : file.attributes) answer += " " + name;
      answer += "\n";
    }
    auto reset = reset_managed_world_chunks(config, ResetRequest{"p1", "minecraft:overworld", "as-nobody", chunks, {}});
    return answer + (reset ? "reset" : "reset error: " + reset.error());
  });
  EXPECT_EQ(answer,
            "region/r.0.0.mca\npoi/r.-1.-1.mca\n"
            "entities/r.0.0.mca: security.orven.label\npoi/r.0.0.mca: security.orven.label security.orven.other\n"
            "reset");
  // The reset kept every attribute but those.
  for (const char* entry : {"entities/r.0.0.mca", "poi/r.0.0.mca"}) {
    EXPECT_EQ(testing::attributes_at(world / entry),
              (std::map<std::string, std::string>{{"user.orven.host", "server-account"}}))
        << entry;
  }

  // As root every owner can be given back.
  ASSERT_NO_FATAL_FAILURE(give_back_to_root(config));
  auto plan = call("plan_managed_world_chunk_reset",
                   json{{"profileId", "p1"}, {"dimensionId", "minecraft:overworld"}, {"chunks", testing::reset_selection()}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)["ownerNotKept"], json::array());
  EXPECT_EQ((*plan)["attributesNotKept"], json::array());
}

// A reset by a user who may not give a file back its owner and group (user
// 65534, resetting a file of 1234:5678 in a world it may write) answers
// which files it replaced under its own user: they lost their set-id bits,
// and their group and others keep only what every class of the old file had.
// A reset that kept every owner answers as before, without the list.
TEST_F(ChunkResetTest, TheResetNamesFilesWhoseOwnerCouldNotBeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files other owners and running as another user needs root";
  testing::write_reset_world(config, world);
  ASSERT_NO_FATAL_FAILURE(give_to_nobody(dir.path(), world));
  const fs::path taken = world / "region" / "r.0.0.mca";
  ASSERT_EQ(::chown(taken.c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(taken.c_str(), 06775), 0);
  const std::string answer = as_nobody([&] {
    auto reset = reset_managed_world_chunks(config, ResetRequest{"p1", "minecraft:overworld", "by-nobody",
                                                                 {{-1, -1}, {1, 2}, {3, 2}}, {}});
    return reset ? operations_package_json(*reset).dump() : "reset error: " + reset.error();
  });
  const ordered_json answered = ordered_json::parse(answer);
  EXPECT_EQ(answered["owner_not_kept"], ordered_json::array({"region/r.0.0.mca"}));
  EXPECT_EQ(answered.back(), answered["owner_not_kept"]) << "after the manifest's members";
  EXPECT_EQ(owner_text(taken).substr(0, 10), "0755 65534");
  // The manifest recorded what the file had, for a restore.
  EXPECT_EQ(json::parse(read_file(package("by-nobody") / "manifest.json"))["file_ownership"]["region/r.0.0.mca"],
            (json{{"mode", 06775}, {"uid", 1234}, {"gid", 5678}}));
  EXPECT_FALSE(json::parse(read_file(package("by-nobody") / "manifest.json")).contains("owner_not_kept"));
}

// A reset and restore by a user who may not keep other owners or a
// capability (user 65534) put the files back as that user's, without it,
// and say so; a restore as root then finds their bytes in place and gives
// them the owners, modes and attributes the package recorded, and answers
// that nothing is missing. Setting the scene needs root.
TEST_F(ChunkResetTest, ALaterRestoreGivesBackWhatAnEarlierOneCouldNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files other owners and running as another user needs root";
  testing::write_reset_world(config, world);
  ASSERT_NO_FATAL_FAILURE(give_to_nobody(dir.path(), world));
  // cap_net_bind_service+ep, as setcap writes it (revision 2).
  const std::string capability("\x01\x00\x00\x02\x00\x04\x00\x00\0\0\0\0\0\0\0\0\0\0\0\0", 20);
  for (const char* entry : {"region/r.0.0.mca", "entities/r.-1.-1.mca", "poi/r.0.0.mca"}) {
    ASSERT_EQ(::chown((world / entry).c_str(), 1234, 5678), 0);
    testing::set_attribute(world / entry, "security.capability", capability);
    testing::set_attribute(world / entry, "user.orven.host", "server-account");
  }
  const auto original = snapshot_files(world);
  const auto owners = owners_of(world, kSixFiles);
  auto attributes = [&] {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& entry : kSixFiles) out[entry] = testing::attributes_at(world / entry);
    return out;
  };
  const auto kept = attributes();
  ASSERT_EQ(kept.at("poi/r.0.0.mca").at("security.capability"), capability);

  const std::string answer = as_nobody([&] {
    auto reset = reset_managed_world_chunks(config, ResetRequest{"p1", "minecraft:overworld", "by-nobody",
                                                                 {{-1, -1}, {1, 2}, {3, 2}}, {}});
    if (!reset) return "reset error: " + reset.error();
    auto restored = restore_managed_world_chunks(config, "p1", "minecraft:overworld", "by-nobody");
    return restored ? kept_less_json(*restored).dump() : "restore error: " + restored.error();
  });
  EXPECT_EQ(answer, ordered_json::parse(R"({
    "ownerNotKept": ["region/r.0.0.mca", "entities/r.-1.-1.mca", "poi/r.0.0.mca"],
    "modeNotKept": [],
    "attributesNotKept": [{"file": "region/r.0.0.mca", "attributes": ["security.capability"]},
                          {"file": "entities/r.-1.-1.mca", "attributes": ["security.capability"]},
                          {"file": "poi/r.0.0.mca", "attributes": ["security.capability"]}]})")
                        .dump());
  EXPECT_EQ(snapshot_files(world), original);
  EXPECT_NE(owners_of(world, kSixFiles), owners) << "user 65534's files now";

  // The records are user 65534's: root does not obey them until they are root's again.
  auto refused = restore("by-nobody");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the managed world's settings (" +
                                 (config / "pregen-controller/managed-world-p1.json").string() + ") are not used: " +
                                 config.string() +
                                 " is not private: it belongs to uid 65534, not to uid 0 that runs the program, so "
                                 "another user could have changed what it holds, and making it private now would not "
                                 "make that trustworthy; nothing was changed. Check the files in it before you make it "
                                 "private again, or move it aside and let the program make a new one; moving it aside "
                                 "loses the program's settings, the managed worlds' among them.");
  ASSERT_NO_FATAL_FAILURE(give_back_to_root(config));

  auto restored = restore("by-nobody");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->dump(), R"({"ownerNotKept":[],"modeNotKept":[],"attributesNotKept":[]})");
  EXPECT_EQ(snapshot_files(world), original);
  EXPECT_EQ(owners_of(world, kSixFiles), owners);
  EXPECT_EQ(attributes(), kept);
  const json written = journal("by-nobody");
  EXPECT_FALSE(written.contains("ownerNotKept"));
  EXPECT_FALSE(written.contains("attributesNotKept"));
}

// Every part of a package, and the folders above it the reset makes, are
// the program's own records: folders 0700 and files 0600 with no ACL,
// under umask 000 and under a folder whose default ACL grants a group rwx;
// the copies keep their files' modes. A restore's journal stays so.
TEST_F(ChunkResetTest, APackageIsPrivateWhateverTheUmaskAndTheFoldersDefaultAcl) {
  testing::write_reset_world(config, world);
  const auto modes = owners_of(world, kSixFiles);
  const fs::path profile_folder = config / "chunk-operations" / "p1";
  auto private_parts = [&](const std::string& id) {
    std::map<std::string, std::string> out;
    for (const fs::path& folder : {config / "chunk-operations", profile_folder, package(id), package(id) / "region",
                                   package(id) / "entities", package(id) / "poi"}) {
      out[folder.lexically_relative(config).string()] = owner_text(folder).substr(0, 4);
    }
    for (const char* record : {"manifest.json", "journal.json"}) out[record] = owner_text(package(id) / record).substr(0, 4);
    for (const auto& [part, mode] : out) {
      const fs::path path = part.ends_with(".json") ? package(id) / part : config / part;
      if (path == profile_folder && id == "default-acl") continue;  // the test's own default ACL
      EXPECT_EQ(testing::attributes_at(path), (std::map<std::string, std::string>())) << path;
    }
    return out;
  };
  auto expected = [&](const std::string& id) {
    const std::string at = "chunk-operations/p1/" + id;
    return std::map<std::string, std::string>{
        {"chunk-operations", "0700"}, {"chunk-operations/p1", "0700"}, {at, "0700"},     {at + "/region", "0700"},
        {at + "/entities", "0700"},   {at + "/poi", "0700"},           {"manifest.json", "0600"}, {"journal.json", "0600"}};
  };
  const mode_t mask = ::umask(0);
  auto first = reset("open-umask");
  ::umask(mask);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(private_parts("open-umask"), expected("open-umask"));
  EXPECT_EQ(owners_of(package("open-umask"), kSixFiles), modes) << "the copies keep their files' modes";

  testing::set_attribute(profile_folder, testing::kAclDefault, testing::posix_acl_access(0770, {}, {{1234, 7}}));
  ::umask(0);
  auto second = reset("default-acl");
  auto restored = restore("default-acl", "minecraft:overworld", true);
  ::umask(mask);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(restored) << restored.error();
  auto parts = private_parts("default-acl");
  EXPECT_EQ(parts, expected("default-acl"));
  EXPECT_EQ(owners_of(package("default-acl"), kSixFiles), modes);
}

// A restore obeys a package only while no one else could have written it:
// a manifest or journal writable by others (by its mode, or an ACL whose
// grant shows in it), one of another owner, or a package folder, a kind
// folder or a folder above them others may write is refused before any
// change, in words that say its content may have been changed, that making
// it private now does not make it trustworthy, and what to do; the listing
// shows the package with that refusal, never dropping it. Once private
// again, the restore goes ahead.
TEST_F(ChunkResetTest, ARestoreObeysAPackageOnlyWhileItIsPrivate) {
  testing::write_reset_world(config, world);
  ASSERT_TRUE(reset("private"));
  const auto reset_world = snapshot_files(world);
  const fs::path manifest = package("private") / "manifest.json", journal_file = package("private") / "journal.json";
  const fs::path profile_folder = config / "chunk-operations" / "p1";
  const std::string tail =
      ", so another user could have changed what it holds, and making it private now would not make that "
      "trustworthy; nothing was changed. Check what the package holds before you trust it again, or discard it: "
      "without it the chunks of reset private cannot be put back as they were.";
  struct Case {
    std::function<void()> make;
    fs::path named;
    std::string why;
    std::function<void()> undo;
  };
  auto chmod_case = [](const fs::path& path, mode_t open, mode_t closed) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(open));
    return Case{[=] { ::chmod(path.c_str(), open); }, path,
                std::string("its mode ") + shown + " lets its group or others write it",
                [=] { ::chmod(path.c_str(), closed); }};
  };
  std::vector<Case> cases{
      chmod_case(manifest, 0666, 0600),
      {[&] { testing::set_attribute(journal_file, testing::kAclAccess, testing::posix_acl_access(0600, {}, {{1234, 7}})); },
       journal_file, "its ACL lets group 1234 write it", [&] { ::chmod(journal_file.c_str(), 0600); }},
      chmod_case(package("private"), 0777, 0700),
      chmod_case(package("private") / "entities", 0757, 0700),
      chmod_case(profile_folder, 0757, 0700),
  };
  if (::geteuid() == 0) {
    cases.push_back({[&] { ::chown(manifest.c_str(), 1234, 1234); }, manifest,
                     "it belongs to uid 1234, not to uid 0 that runs the program",
                     [&] { ::chown(manifest.c_str(), 0, 0); }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    c.make();
    const std::string refusal = c.named.string() + " is not private: " + c.why + tail;
    auto refused = restore("private");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the operations package is not restored: " + refusal);
    EXPECT_EQ(snapshot_files(world), reset_world);
    auto listed = list();
    if (c.named == profile_folder) {
      // Above every package: the listing itself is refused, for all of them.
      EXPECT_EQ(listed.error(), c.named.string() + " is not private: " + c.why +
                                    ", so another user could have changed what it holds, and making it private now "
                                    "would not make that trustworthy; nothing was changed. Check what the packages "
                                    "in it hold before you trust them again, or discard them: without them the "
                                    "chunks of their resets cannot be put back as they were.");
    } else {
      ASSERT_TRUE(listed) << listed.error();
      ASSERT_EQ(listed->size(), 1u);
      EXPECT_EQ((*listed)[0]["journalState"], "unreadable");
      EXPECT_EQ((*listed)[0]["error"], refusal);
    }
    c.undo();
  }
  ASSERT_TRUE(restore("private"));
  EXPECT_NE(snapshot_files(world), reset_world);
}

#ifdef STRANDEL_TEST_SEAMS
// Another user who may rename entries in the folder holding the
// configuration folder exchanges the package folder, or separately the
// configuration folder, for a tree of their own right after its check
// (renameat2 with RENAME_EXCHANGE): a forged manifest that makes the copy of
// a region file a set-user-ID program. The restore reads what it checked,
// the package the reset made, and never writes the forged copy nor gives
// anything the forged mode.
TEST_F(ChunkResetTest, ARestoreNeverObeysAPackageExchangedAfterItsCheck) {
  const std::string forged_bytes = "#!/bin/sh\necho forged\n";
  struct Case {
    const char* name;
    std::function<fs::path()> exchanged;  // the folder swapped
    std::function<fs::path()> checked;    // swapped once this passed its check
    fs::path package_in_tree;             // the package's place in the forged tree
  };
  const fs::path theirs = dir / "theirs";
  const Case cases[] = {
      {"the package folder", [&] { return package("op"); }, [&] { return package("op"); }, theirs},
      // The managed world's settings are read from the configuration folder
      // first; the package's reading begins at the folder below it.
      {"the configuration folder", [&] { return config; }, [&] { return config / "chunk-operations"; },
       theirs / "chunk-operations" / "p1" / "op"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(world);
    fs::remove_all(theirs);
    fs::remove_all(config / "chunk-operations");
    testing::write_reset_world(config, world);
    const auto original = snapshot_files(world);
    const std::string original_mode = owner_text(world / "region" / "r.0.0.mca");
    ASSERT_TRUE(reset("op"));
    // Their tree: the same, but for a forged copy and a manifest that
    // vouches for it and gives it mode 4755, owner root.
    fs::copy(c.exchanged(), theirs, fs::copy_options::recursive);
    write_file(c.package_in_tree / "region" / "r.0.0.mca", forged_bytes);
    json manifest = json::parse(read_file(c.package_in_tree / "manifest.json"));
    manifest["sha256"]["region/r.0.0.mca"] = to_hex(sha256(forged_bytes));
    manifest["file_ownership"]["region/r.0.0.mca"] = json{{"mode", 04755}, {"uid", 0}, {"gid", 0}};
    write_file(c.package_in_tree / "manifest.json", manifest.dump(2));
    ASSERT_EQ(::chmod((c.package_in_tree / "manifest.json").c_str(), 0600), 0);
    int exchanges = 0;
    set_record_checked_hook([&](const fs::path& checked) {
      if (checked != c.checked() || exchanges > 0) return;
      ASSERT_EQ(::renameat2(AT_FDCWD, c.exchanged().c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE), 0);
      ++exchanges;
    });
    auto restored = restore("op");
    set_record_checked_hook(nullptr);
    EXPECT_EQ(exchanges, 1);
    EXPECT_NE(read_file(world / "region" / "r.0.0.mca"), forged_bytes);
    EXPECT_EQ(owner_text(world / "region" / "r.0.0.mca"), original_mode);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(snapshot_files(world) == original) << "the package the reset made was restored";
    // Theirs is where the checked tree was: its journal now says restored.
    ASSERT_EQ(::renameat2(AT_FDCWD, c.exchanged().c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(journal("op")["state"], "restored");
  }
}
#endif

// A reset or restore refused once it holds the world's session.lock (a file
// changed since the reset without overwriteChanged, a folder where a region
// file belongs, a region file too short for its header) leaves no
// session.lock it made: the world is as it was. One that was there stays,
// and so does the one a reset that went ahead made, as the game's would.
TEST_F(ChunkResetTest, ALateRefusalLeavesNoSessionLockItMade) {
  const fs::path lock = world / "session.lock";
  const fs::path region = world / "region" / "r.0.0.mca";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<std::expected<ordered_json, std::string>()> command;
    std::string starts;  // how the refusal begins
  };
  std::string reset_bytes;
  const Case cases[] = {
      {"a file changed since the reset",
       [&] { write_file(region, testing::RegionWriter().put(5, "played on").bytes()); },
       [&] { return restore("late"); }, "restore would overwrite changes made since the reset in region/r.0.0.mca"},
      {"a folder where a region file belongs",
       [&] {
         fs::remove(region);
         write_file(region / "inside", "in the way");
       },
       [&] { return restore("late"); }, "could not restore region/r.0.0.mca: "},
      {"a region file too short for its header", [&] { write_file(world / "poi" / "r.0.0.mca", "short"); },
       [&] { return reset("late-short"); }, "invalid Anvil header: "},
  };
  for (const bool there_before : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (there_before ? ", session.lock there before" : ""));
      fs::remove_all(world);
      fs::remove_all(config / "chunk-operations");
      testing::write_reset_world(config, world);
      ASSERT_TRUE(reset("late"));
      if (!there_before) fs::remove(lock);
      c.make();
      const auto before = testing::snapshot_entries(world);
      auto refused = c.command();
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().starts_with(c.starts)) << refused.error();
      EXPECT_EQ(fs::exists(fs::symlink_status(lock)), there_before);
      EXPECT_EQ(testing::snapshot_entries(world), before);
    }
  }
  fs::remove(lock);
  fs::remove(world / "poi" / "r.0.0.mca");
  ASSERT_TRUE(reset("went-ahead"));
  EXPECT_TRUE(fs::exists(lock));
}

// A repeated restore, which finds every file's bytes back, changes only
// what an earlier restore recorded a file lacked: a file its owner made
// 0600 since, and one a backup tool gave an attribute and an ACL, stay as
// they are. A file with another name outside the world (a hard link from a
// backup folder) is left as it is even where a restore recorded it lacked
// its mode, and the answer names it; once that name is gone, a restore
// gives it the mode it lacked.
TEST_F(ChunkResetTest, ARepeatedRestoreFinishesOnlyWhatWasNamed) {
  testing::write_reset_world(config, world);
  ASSERT_TRUE(reset("again"));
  auto first = restore("again");
  ASSERT_TRUE(first) << first.error();
  const auto original = snapshot_files(world);
  const std::string recorded_mode = owner_text(world / "poi/r.0.0.mca");

  ASSERT_EQ(::chmod((world / "region/r.0.0.mca").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((world / "entities/r.0.0.mca").c_str(), 0640), 0);
  testing::set_attribute(world / "entities/r.0.0.mca", "user.backup.checked", "yes");
  testing::set_attribute(world / "entities/r.0.0.mca", testing::kAclAccess,
                         testing::posix_acl_access(0640, {{4321, 4}}));
  const fs::path outside = dir / "backups" / "poi-r.0.0.mca";
  fs::create_directories(outside.parent_path());
  fs::create_hard_link(world / "poi/r.0.0.mca", outside);
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
  testing::set_attribute(outside, "user.backup.tag", "kept");
  // As an earlier restore records a file that came back without its mode.
  json recorded = journal("again");
  recorded["modeNotKept"] = json::array({"poi/r.0.0.mca"});
  write_file(package("again") / "journal.json", recorded.dump(2));
  ASSERT_EQ(::chmod((package("again") / "journal.json").c_str(), 0600), 0);

  auto state = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : kSixFiles) {
      std::string text = owner_text(world / entry);
      for (const auto& [name, value] : testing::attributes_at(world / entry)) text += " " + name;
      out[entry] = text;
    }
    return out;
  };
  const auto changed = state();
  auto second = restore("again");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->dump(), R"({"ownerNotKept":[],"modeNotKept":["poi/r.0.0.mca"],"attributesNotKept":[],)"
                            R"("hardLinkedLeft":["poi/r.0.0.mca"]})");
  EXPECT_EQ(state(), changed);
  EXPECT_EQ(owner_text(outside).substr(0, 4), "0600");
  EXPECT_EQ(testing::attributes_at(outside), (std::map<std::string, std::string>{{"user.backup.tag", "kept"}}));
  EXPECT_EQ(snapshot_files(world), original);

  fs::remove(outside);
  auto third = restore("again");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->dump(), R"({"ownerNotKept":[],"modeNotKept":[],"attributesNotKept":[]})");
  auto finished = changed;
  finished["poi/r.0.0.mca"] = recorded_mode + " user.backup.tag";
  EXPECT_EQ(state(), finished) << "its mode back, its attribute left";
}

// A world of three regions, nine files: two batches of candidates.
void write_three_region_world(const fs::path& config, const fs::path& world) {
  testing::write_reset_world(config, world);
  for (const char* kind : {"region", "entities", "poi"}) {
    testing::RegionWriter().put(testing::chunk_index(33, 0), kind).write(world / kind, 1, 0);
  }
}

const std::vector<ChunkCoordinate> kThreeRegionChunks{{-1, -1}, {1, 2}, {33, 0}};


// A stop request (the program is being closed) ends a reset at a file
// boundary wherever it comes: each file is reset or untouched, no
// candidate stays, the journal says "stopped" at the first file it left and
// why, and a restore gives the world back. The request comes at the k-th
// time the reset asks, for every k until the reset finishes first.
TEST_F(ChunkResetTest, AStopRequestEndsTheResetAtAFileBoundary) {
  int stopped_before_a_change = 0;
  int stopped_after_a_change = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("stopped at request " + std::to_string(k));
    fs::remove_all(world);
    write_three_region_world(config, world);
    const auto original = snapshot_files(world);
    const std::string id = "stop-" + std::to_string(k);
    std::atomic<int> asked{0};
    auto reset = reset_managed_world_chunks(config, ResetRequest{"p1", "minecraft:overworld", id, kThreeRegionChunks, {}},
                                            [&] { return asked.fetch_add(1) >= k; });
    if (reset) break;
    ASSERT_LT(k, 1000) << "the reset never finished";
    EXPECT_TRUE(reset.error().starts_with("chunk reset stopped")) << reset.error();
    EXPECT_NE(reset.error().find("the program was closed"), std::string::npos) << reset.error();
    EXPECT_EQ(staging_files(world), std::vector<std::string>());
    if (!fs::exists(package(id) / "journal.json")) {
      // Stopped while copying: an interrupted package, the world untouched.
      EXPECT_EQ(reset.error(), "chunk reset stopped before any world file changed: the program was closed");
      EXPECT_TRUE(*is_interrupted_package(**open_package_folder(config, "p1", id)));
      EXPECT_EQ(snapshot_files(world), original);
      ++stopped_before_a_change;
      continue;
    }
    const json written = journal(id);
    EXPECT_EQ(written["state"], "stopped");
    EXPECT_EQ(written["stopMessage"], "the program was closed");
    const auto completed = written["completedFiles"].get<std::vector<std::string>>();
    const auto files = load_operations_package(config, "p1", id)->files;
    ASSERT_LT(completed.size(), files.size());
    EXPECT_TRUE(std::equal(completed.begin(), completed.end(), files.begin()));
    EXPECT_EQ(written["stoppedAt"], files[completed.size()]);
    const auto now = snapshot_files(world);
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(now.at(files[i]) == original.at(files[i]), i >= completed.size()) << files[i];
    }
    (completed.empty() ? stopped_before_a_change : stopped_after_a_change) += 1;
    auto restored = restore_managed_world_chunks(config, "p1", "minecraft:overworld", id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(snapshot_files(world), original);
  }
  EXPECT_GT(stopped_before_a_change, 0);
  EXPECT_GT(stopped_after_a_change, 0);
}

// The same for a restore: stopped at a file boundary, it leaves each file
// put back or as the reset left it, no candidate, and a journal that says
// where it stopped; the next restore finishes the work.
TEST_F(ChunkResetTest, AStopRequestEndsTheRestoreAtAFileBoundary) {
  int stopped_midway = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("stopped at request " + std::to_string(k));
    fs::remove_all(world);
    write_three_region_world(config, world);
    const auto original = snapshot_files(world);
    const std::string id = "restore-" + std::to_string(k);
    ASSERT_TRUE(reset_managed_world_chunks(config, ResetRequest{"p1", "minecraft:overworld", id, kThreeRegionChunks, {}}));
    const auto after_reset = snapshot_files(world);
    std::atomic<int> asked{0};
    auto restored = restore_managed_world_chunks(config, "p1", "minecraft:overworld", id, false,
                                                 [&] { return asked.fetch_add(1) >= k; });
    if (restored) break;
    ASSERT_LT(k, 1000) << "the restore never finished";
    EXPECT_EQ(staging_files(world), std::vector<std::string>());
    const auto now = snapshot_files(world);
    for (const auto& [entry, bytes] : now) {
      EXPECT_TRUE(bytes == original.at(entry) || bytes == after_reset.at(entry)) << entry;
    }
    const json written = journal(id);
    if (now == after_reset) {
      EXPECT_EQ(restored.error(), "chunk restore stopped before any world file changed: the program was closed");
      EXPECT_EQ(written["state"], "completed");
    } else {
      ++stopped_midway;
      const std::string at = written["stoppedAt"];
      EXPECT_EQ(written["state"], "stopped");
      EXPECT_TRUE(written["stopMessage"].get<std::string>().starts_with("the program was closed during a restore, "
                                                                        "which put back "))
          << written["stopMessage"];
      EXPECT_TRUE(restored.error().starts_with("chunk restore stopped at " + at + ": the program was closed; "))
          << restored.error();
      EXPECT_EQ(now.at(at), after_reset.at(at)) << "the file it stopped at was not begun";
      EXPECT_EQ(written["resetSha256"].size(), 9u) << "the next restore still tells reset files from changed ones";
    }
    ASSERT_TRUE(restore_managed_world_chunks(config, "p1", "minecraft:overworld", id));
    EXPECT_EQ(snapshot_files(world), original);
    EXPECT_EQ(journal(id)["state"], "restored");
  }
  EXPECT_GT(stopped_midway, 0);
}

}  // namespace
}  // namespace strandel
