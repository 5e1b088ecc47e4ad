/*
 * Checks how a staged job, a runtime checkpoint and a record of world coverage are bound into one
 * stable checkpoint with a reproducible revision. The Binding tests build these inputs in memory,
 * alter them, and pass the checkpoint through its text reader before binding it. The
 * StableCheckpoint tests work on files instead, and where they need real chunks they run a fake
 * runner to its end first. The runner has to be stopped before a test edits its files, and the
 * scan hook lives outside the fixture, so it has to be cleared after a test.
 */
#include "pregen/stable_checkpoint.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "pregen/runner.hpp"
#include "tests/pregen/managed_runner_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/region_writer.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::ManagedRunnerWorld;
using testing::message;

// The revision as anyone can compute it: SHA-256 of the compact JSON text
// (nlohmann's json keeps keys in byte order).
std::string expected_revision(const json& document, const std::string& dimension, const std::string& job_id,
                              const json& generated) {
  // The chunk list is hashed in the order given, since JSON arrays keep their order. Callers must
  // therefore pass the chunks sorted by x and then z, as the binding does, or the digests differ
  // even for the same set of chunks.
  json input = {{"dimensionId", dimension},
                {"generated", generated},
                {"jobId", job_id},
                {"profileFingerprint", document["fingerprint"]},
                {"profileId", document["profileId"]},
                {"schema", "orven-strandel.stable-managed-pregen-checkpoint.v1"}};
  return "runtime:" + to_hex(sha256(input.dump()));
}

// Keeps the order and the repeats of its argument, so tests can use it for unsorted input as well
// as for the sorted list a revision needs.
json chunk_list(std::initializer_list<std::pair<int, int>> chunks) {
  json out = json::array();
  for (auto [x, z] : chunks) out.push_back({{"x", x}, {"z", z}});
  return out;
}

// 256 hex digits are 128 bytes or 1024 bits, one for each chunk of a region of 32 by 32, here with
// every bit set.
std::string full_mask() { return std::string(256, 'f'); }

// Binding without files: a document, a job, a checkpoint and a coverage
// record made by hand.
struct BindingInputs {
  // The defaults bind without an error, so a refusal in a test comes from what that test changed.
  // The names p1, fp, j1 and the overworld must stay equal across the document, job, checkpoint
  // and coverage.
  BindingInputs() {
    document = {{"profileId", "p1"},
                {"fingerprint", "fp"},
                {"dimensions", {{{"dimensionId", "minecraft:overworld"}, {"regionRoot", "region"}}}}};
    // Chunk 40,0 is staged but not generated, and it lies in region 1,0 (40 / 32 rounds down to
    // 1), which has no coverage below. That lets a test add it to the checkpoint and reach the
    // coverage check without first failing the check against the job.
    job = {{"schema", kRuntimeJobSchema}, {"operation", "generate"}, {"profileId", "p1"},
           {"profileFingerprint", "fp"}, {"dimensionId", "minecraft:overworld"}, {"jobId", "j1"},
           {"chunks", chunk_list({{3, 1}, {-1, 5}, {3, -2}, {-1, -1}, {40, 0}})}};
    checkpoint = {{"schema", kRuntimeCheckpointSchema}, {"jobId", "j1"}, {"generated", chunk_list({{3, 1}, {-1, 5}, {3, -2}})}};
    coverage.world_fingerprint = "fp";
    coverage.dimension_id = "minecraft:overworld";
    coverage.region_root = "region";
    // Four full regions around the origin cover chunks -32 to 31 on both axes. Tests pick them by
    // index, so the order matters: entry 1 is region -1,0, which holds chunk -1,5, and entry 3 is
    // region -1,-1.
    for (auto [rx, rz] : {std::pair{0, 0}, {-1, 0}, {0, -1}, {-1, -1}}) {
      DizarUzivadivozeRegionCoverage region;
      region.region_x = rx;
      region.region_z = rz;
      region.terrain_mask_hex = full_mask();
      coverage.regions.push_back(region);
    }
  }
  // The defaults are the identity the hand-made inputs carry, so a test passes arguments only to
  // ask for a different profile, dimension or job.
  std::expected<StableManagedPregenCheckpoint, std::string> bind(std::string_view profile = "p1",
                                                                 std::string_view dimension = "minecraft:overworld",
                                                                 std::string_view job_id = "j1") {
    // Read as the command reads the file: from its text, without a tree.
    auto read = read_runtime_checkpoint(checkpoint.dump());
    // A fault found while reading the text comes back the same way as a refusal by the binding, so
    // one table of messages can cover both stages.
    if (!read) return std::unexpected(read.error());
    return bind_stable_checkpoint(document, profile, dimension, job_id, job, *read, coverage);
  }
  json document, job, checkpoint;
  DizarUzivadivozeCoverageSnapshot coverage;
};

// GoogleTest builds a new object for each test, so changes to the inherited inputs do not reach
// the next one.
class Binding : public ::testing::Test, public BindingInputs {};

using Bit = std::expected<bool, std::string>;

TEST_F(Binding, ChunksComeOutSortedWithARevisionIndependentOfTheirOrder) {
  auto bound = bind();
  ASSERT_TRUE(bound) << bound.error();
  // Order is by x first and z second: -1,5 precedes both chunks at x 3 despite its larger z, and
  // then -2 precedes 1.
  const std::vector<StableChunkCoordinate> sorted{{-1, 5}, {3, -2}, {3, 1}};
  EXPECT_EQ(bound->generated, sorted);
  const std::string revision = expected_revision(document, "minecraft:overworld", "j1", chunk_list({{-1, 5}, {3, -2}, {3, 1}}));
  EXPECT_EQ(bound->checkpoint_revision, revision);
  // The same three chunks in another order must give the revision computed above, because sorting
  // happens before hashing.
  checkpoint["generated"] = chunk_list({{3, -2}, {3, 1}, {-1, 5}});
  EXPECT_EQ(bind()->checkpoint_revision, revision);
  // An empty list is a valid checkpoint with no chunks and has its own revision. A missing list is
  // refused, as the Refusals table shows.
  checkpoint["generated"] = json::array();
  auto empty = bind();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->generated.empty());
  EXPECT_EQ(empty->checkpoint_revision, expected_revision(document, "minecraft:overworld", "j1", json::array()));
  // ordered_json keeps insertion order, so walking the record checks the order in which members
  // are written, not just their names.
  const ordered_json record = write_stable_checkpoint(*bound);
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "profileId", "profileFingerprint", "dimensionId", "jobId",
                                            "checkpointRevision", "generated", "coverage"}));
  EXPECT_EQ(record["generated"].dump(), R"([{"x":-1,"z":5},{"x":3,"z":-2},{"x":3,"z":1}])");
}

TEST(RuntimeCheckpointText, ARepeatedMemberKeepsItsLastValueAndFaultsNameTheirPlace) {
  // The first generated list, with chunk 1,1, is dropped for the later one, and the list nested
  // under other does not count. In the second chunk x is 3 and then 5, which gives 5,4. The x of 9
  // inside note belongs to a deeper object and must leave the chunk's x at -2. Chunks stay in text
  // order here, since sorting is left to the binding.
  auto read = read_runtime_checkpoint(
      R"({"generated":[{"x":1,"z":1}],"schema":"old","jobId":"j0","other":{"generated":[]},)"
      R"("generated":[{"z":2,"x":-2,"note":[1,{"x":9}]},{"x":3,"z":4,"x":5}],"schema":"new","jobId":"j1"})");
  ASSERT_TRUE(read) << read.error();
  // Only the two identity members are kept; the unrelated member other leaves no trace.
  EXPECT_EQ(read->identity, (json{{"schema", "new"}, {"jobId", "j1"}}));
  ASSERT_TRUE(read->generated);
  EXPECT_EQ(read->generated->chunks, (std::vector<StableChunkCoordinate>{{-2, 2}, {5, 4}}));
  EXPECT_EQ(read->generated->out_of_range, 0);
  EXPECT_TRUE(read_runtime_checkpoint("{\"generated\":[}").error().starts_with("[json.exception.parse_error.101]"));
  // 65 brackets are one level more than the limit. The text is otherwise valid JSON, so the depth
  // alone causes the refusal.
  EXPECT_EQ(read_runtime_checkpoint(std::string(65, '[') + std::string(65, ']')).error(),
            "JSON text is nested deeper than 64 levels");
}

TEST_F(Binding, TerrainMaskBits) {
  // (-1, -1) is entry 1023 of region (-1, -1): byte 127, bit 7.
  std::string mask(256, '0');
  // Digits 254 and 255 spell byte 127. The value 80 sets bit 7 and nothing else in that byte,
  // while 7f below sets the other seven bits, so the pair pins down both the byte and the bit
  // order.
  mask.replace(254, 2, "80");
  coverage.regions[3].terrain_mask_hex = mask;
  EXPECT_EQ(coverage_has_terrain_chunk(coverage.regions, -1, -1), Bit(true));
  mask.replace(254, 2, "7f");
  coverage.regions[3].terrain_mask_hex = mask;
  EXPECT_EQ(coverage_has_terrain_chunk(coverage.regions, -1, -1), Bit(false));
  // Chunk -33 falls in region -2, which has no record. An absent region means the chunk is absent
  // and is not an error.
  EXPECT_EQ(coverage_has_terrain_chunk(coverage.regions, -33, 0), Bit(false));
  // The mask keeps its length of 256 and differs only in one capital letter, so this shows that
  // upper-case hex is refused.
  coverage.regions[0].terrain_mask_hex = "F" + full_mask().substr(1);
  EXPECT_EQ(message(coverage_has_terrain_chunk(coverage.regions, 0, 0)), "stable world coverage terrain mask is malformed");
  // One digit too many, 257 in place of 256, is refused even though chunk 0,0 could be read from
  // the first digits.
  coverage.regions[0].terrain_mask_hex = full_mask() + "f";
  EXPECT_EQ(message(coverage_has_terrain_chunk(coverage.regions, 0, 0)), "stable world coverage terrain mask is malformed");
}

TEST_F(Binding, Refusals) {
  // The identity fields come last and have defaults, so a case names them only when the request
  // itself has to differ from the inputs.
  struct Case {
    std::function<void(BindingInputs&)> change;
    std::string message;
    std::string profile = "p1", dimension = "minecraft:overworld", job_id = "j1";
  };
  // Some cases hold two faults or a near miss to fix which check answers. The repeated chunk -1,5
  // is followed by a malformed entry, yet the repeat is reported. 2147483648 is one above the
  // largest signed 32-bit value. A jobId of one space counts as missing, and region/ does not
  // equal region, so the roots are compared as written. Values of the wrong type give the same
  // message as missing ones.
  const std::vector<Case> cases = {
      {[](BindingInputs& b) { b.job["schema"] = "x"; }, "unsupported runtime job schema"},
      {[](BindingInputs& b) { b.document.erase("profileId"); b.job.erase("profileId"); }, "managed profileId missing"},
      {[](BindingInputs&) {}, "stable checkpoint profile identity does not match the managed profile", "p2"},
      {[](BindingInputs&) {}, "stable checkpoint job identity does not match the requested job", "p1", "minecraft:overworld", "j2"},
      {[](BindingInputs& b) { b.job["dimensionId"] = "minecraft:the_nether";
                        // The nether is added to the document too, so the job names a listed
                        // dimension and differs only from the overworld that was requested.
                        b.document["dimensions"].push_back({{"dimensionId", "minecraft:the_nether"}, {"regionRoot", "DIM-1/region"}}); },
       "stable checkpoint dimension does not match the requested dimension"},
      {[](BindingInputs& b) { b.checkpoint["schema"] = "orven-pregen.runtime-checkpoint.v2"; },
       "unsupported managed pregen runtime checkpoint schema"},
      {[](BindingInputs& b) { b.checkpoint["jobId"] = " "; }, "managed jobId missing"},
      {[](BindingInputs& b) { b.checkpoint["jobId"] = "j0"; }, "stable checkpoint job identity does not match the staged job"},
      {[](BindingInputs& b) { b.coverage.world_fingerprint = "other"; },
       "stable world coverage identity does not match the managed job"},
      {[](BindingInputs& b) { b.document["dimensions"][0]["regionRoot"] = "region/"; },
       "stable world coverage identity does not match the managed job"},
      {[](BindingInputs& b) { b.checkpoint.erase("generated"); }, "runtime checkpoint chunks are missing"},
      {[](BindingInputs& b) { b.checkpoint["generated"][1]["x"] = 2147483648LL; },
       "runtime checkpoint chunk x is outside the signed 32-bit range"},
      {[](BindingInputs& b) { b.checkpoint["generated"][1]["z"] = 1.5; },
       "runtime checkpoint chunk z is outside the signed 32-bit range"},
      {[](BindingInputs& b) { b.checkpoint["generated"].push_back({{"x", -1}, {"z", 5}}); b.checkpoint["generated"].push_back("x"); },
       "runtime checkpoint repeats chunk -1,5"},
      {[](BindingInputs& b) { b.job["chunks"].push_back({{"x", 40}, {"z", 0}}); }, "runtime job repeats chunk 40,0"},
      {[](BindingInputs& b) { b.checkpoint["generated"].push_back({{"x", 7}, {"z", 7}}); },
       "runtime checkpoint chunk 7,7 is outside the staged job"},
      {[](BindingInputs& b) { b.checkpoint["generated"].push_back({{"x", 40}, {"z", 0}}); },
       "runtime checkpoint chunk 40,0 is absent from stable world coverage"},
      {[](BindingInputs& b) { b.coverage.regions[1].terrain_mask_hex = std::string(256, 'A'); },
       "stable world coverage terrain mask is malformed"},
      {[](BindingInputs& b) { b.checkpoint["generated"] = 5; }, "runtime checkpoint chunks are missing"},
      {[](BindingInputs& b) { b.checkpoint["generated"][0] = json::array({3, 1}); },
       "runtime checkpoint chunk x is outside the signed 32-bit range"},
      {[](BindingInputs& b) { b.checkpoint["generated"][0]["x"] = {{"x", 3}}; },
       "runtime checkpoint chunk x is outside the signed 32-bit range"},
      {[](BindingInputs& b) { b.checkpoint["generated"][2].erase("z"); },
       "runtime checkpoint chunk z is outside the signed 32-bit range"},
      {[](BindingInputs& b) { b.checkpoint["jobId"] = {{"jobId", "j1"}}; }, "managed jobId missing"},
      {[](BindingInputs& b) { b.checkpoint["schema"] = json::array({kRuntimeCheckpointSchema}); },
       "unsupported managed pregen runtime checkpoint schema"},
  };
  // Each pass builds new inputs, so one case's change cannot hide or cause the refusal of the
  // next. The index is printed on failure to find the case in the table.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    BindingInputs b;
    cases[i].change(b);
    EXPECT_EQ(message(b.bind(cases[i].profile, cases[i].dimension, cases[i].job_id)), cases[i].message) << i;
  }
}

// Reading a checkpoint the fake companion wrote with real region files.
class StableCheckpoint : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error; the default
  // action would end the whole test process. The settle time is set here so that it is in place
  // before a test body launches a runner.
  StableCheckpoint() {
    std::signal(SIGPIPE, SIG_IGN);
    env.set("STRANDEL_TEST_LAUNCH_SETTLE_MS", "300");
  }
  // Hooks capture locals of the test by reference. Clearing here also covers a test that leaves
  // early through an ASSERT, after which a later scan would call a hook with dead references.
  ~StableCheckpoint() override { set_checkpoint_scan_hook(nullptr); }
  // The result has three outcomes: an error text, success with an empty optional when there is no
  // checkpoint, and success with the bound checkpoint. Tests must check the outer layer before
  // they look at the inner one.
  std::expected<std::optional<StableManagedPregenCheckpoint>, std::string> read(const ManagedRunnerWorld& w,
                                                                               const std::string& job_id = "j1") {
    return read_stable_managed_pregen_checkpoint(w.config, w.profile_id, "minecraft:overworld", job_id);
  }
  // Runs the job to its end and stops the runner.
  void run_to_the_end(const ManagedRunnerWorld& w) {
    // The speed is set before the launch, so the runner has it from the start and the job ends
    // well within the wait.
    w.knobs({{"chunksPerSecond", 400}});
    auto launched = launch_managed_pregen_runner(w.config, w.profile_id);
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(eventually([&] { return w.progress_line().starts_with("[ORVEN-PREGEN] done"); }));
    ASSERT_EQ(message(stop_managed_pregen_runner(w.profile_id)), "");
    // A stop request that succeeds does not yet mean the process has gone. Waiting until the
    // status says it is not running keeps the runner from writing while a test edits or removes
    // its files.
    ASSERT_TRUE(eventually([&] {
      auto s = managed_pregen_runner_status(w.profile_id);
      return s && !s->running;
    }));
  }
  testing::ScopedEnv env;
};

TEST_F(StableCheckpoint, NothingToReadIsNull) {
  ManagedRunnerWorld w;
  // The job is missing as well, yet the read gives null without an error: with no checkpoint there
  // is no need for a job.
  fs::remove(w.exchange / "job.json");
  auto none = read(w);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // A folder under the checkpoint's name is treated as no checkpoint.
  fs::create_directories(w.exchange / "checkpoint.json");
  EXPECT_FALSE(*read(w));
  fs::remove(w.exchange / "checkpoint.json");
  // Once a regular file is there, the job becomes necessary. The text {} has no valid schema, yet
  // the job's error is the one reported, so the job is read before the checkpoint's contents are
  // judged.
  testing::write_file(w.exchange / "checkpoint.json", "{}");
  EXPECT_TRUE(message(read(w)).starts_with("could not read staged managed pregen job: No such file"));
  testing::write_file(w.exchange / "job.json", "{");
  EXPECT_TRUE(message(read(w)).starts_with("invalid staged managed pregen job: "));
  // The profile's refusals come first.
  fs::remove(w.exchange / "checkpoint.json");
  w.profile_id = "unknown";
  EXPECT_EQ(message(read(w)), "managed world profile is not registered");
}

TEST_F(StableCheckpoint, BindsWhatTheRunnerWroteToItsRegionFiles) {
  // The argument 3 gives chunks -3 to 3 on both axes, 7 by 7 or 49. They straddle zero on each
  // axis and so touch four region files.
  ManagedRunnerWorld w(3);
  run_to_the_end(w);
  auto read_back = read(w);
  ASSERT_TRUE(read_back) << read_back.error();
  ASSERT_TRUE(*read_back);
  const auto& stable = **read_back;
  EXPECT_EQ(stable.generated.size(), 49u);
  EXPECT_EQ(stable.coverage.terrain_chunk_count, 49u);
  EXPECT_EQ(stable.coverage.region_count, 4u);
  // The outer loop runs over x and the inner one over z, which yields the sorted order the
  // revision is computed from.
  json sorted = json::array();
  for (int x = -3; x <= 3; ++x)
    for (int z = -3; z <= 3; ++z) sorted.push_back({{"x", x}, {"z", z}});
  EXPECT_EQ(stable.checkpoint_revision, expected_revision(w.document, "minecraft:overworld", "j1", sorted));
  // Every chunk written once.
  const auto written = w.written_chunks();
  EXPECT_EQ(written.size(), 49u);
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), 49u);

  // The same chunks listed backwards bind to the same revision.
  json checkpoint = json::parse(testing::read_file(w.exchange / "checkpoint.json"));
  // Only the order changes, so this repeats the in-memory check of order independence through the
  // file.
  std::reverse(checkpoint["generated"].begin(), checkpoint["generated"].end());
  testing::write_file(w.exchange / "checkpoint.json", checkpoint.dump());
  EXPECT_EQ((*read(w))->checkpoint_revision, stable.checkpoint_revision);

  // A chunk the region files do not hold.
  fs::remove(w.world / "region" / testing::region_file_name(-1, -1));
  // The removed file held the nine chunks with x and z from -3 to -1, and the refusal names the
  // lowest of them. The next line asks for another job in the same damaged world and gets the
  // identity message, so identity is checked before coverage.
  EXPECT_EQ(message(read(w)), "runtime checkpoint chunk -3,-3 is absent from stable world coverage");
  EXPECT_EQ(message(read(w, "j2")), "stable checkpoint job identity does not match the requested job");
}

TEST_F(StableCheckpoint, ACheckpointLargerThanItsJobCanNeedIsNotRead) {
  ManagedRunnerWorld w;  // a job of 25 chunks
  // The limit grows with the number of chunks in the job, so the job has to be known before the
  // checkpoint's size can be judged.
  const std::size_t limit = kCheckpointBaseBytes + 25 * kCheckpointBytesPerJobChunk;
  // The padding alone is as long as the limit, so the other members push the file over it. Apart
  // from its size the checkpoint is valid.
  json checkpoint = {{"schema", kRuntimeCheckpointSchema}, {"jobId", "j1"}, {"generated", json::array()},
                     {"padding", std::string(limit, ' ')}};
  testing::write_file(w.exchange / "checkpoint.json", checkpoint.dump());
  EXPECT_EQ(message(read(w)), "managed pregen checkpoint is larger than its job can need (at most " +
                                  std::to_string(limit) + " bytes); it was not read, so check what wrote it");
  // Taking 1000 bytes off leaves room for the other members, so the file fits. The unknown padding
  // member is then ignored, and the empty list binds.
  checkpoint["padding"] = std::string(limit - 1000, ' ');
  testing::write_file(w.exchange / "checkpoint.json", checkpoint.dump());
  auto bound = read(w);
  ASSERT_TRUE(bound) << bound.error();
  ASSERT_TRUE(*bound);
  EXPECT_TRUE((*bound)->generated.empty());
}

TEST_F(StableCheckpoint, ARewriteDuringTheScanIsRefused) {
  ManagedRunnerWorld w;
  run_to_the_end(w);
  for (const char* file : {"checkpoint.json", "job.json"}) {
    // The hook runs between the first read and the check after the scan. An added space leaves the
    // JSON's meaning as it was, so comparing parsed values would miss the change. Later passes can
    // still parse the files, since trailing spaces are allowed.
    set_checkpoint_scan_hook([&] { std::ofstream(w.exchange / file, std::ios::app) << " "; });
    EXPECT_EQ(message(read(w)), "managed pregen checkpoint changed while world coverage was being scanned") << file;
  }
  // A checkpoint that vanishes during the scan is an error, unlike one that was absent from the
  // start, which reads as null.
  set_checkpoint_scan_hook([&] { fs::remove(w.exchange / "checkpoint.json"); });
  EXPECT_TRUE(message(read(w)).starts_with("could not re-read managed pregen checkpoint: No such file"));
  set_checkpoint_scan_hook(nullptr);
  // The checkpoint is already gone here, yet the result is an error and not null, so the world's
  // fingerprint is checked before the checkpoint is looked for.
  testing::write_file(w.world / "level.dat", "another world");
  EXPECT_TRUE(message(read(w)).starts_with("managed world fingerprint changed: expected "));
}

}  // namespace
}  // namespace strandel::pregen
