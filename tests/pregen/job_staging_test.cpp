/*
 * Stages pregen jobs for a registered server and checks the job.json that lands in the server's
 * exchange folder, or the refusal. The fixture writes a world and a companion jar, registers a
 * profile holding their hashes as "p1", and prepares a job that matches it; tests then change one
 * side and stage again. Staging compares the job with the stored profile and with the files on
 * disk, so a changed profile has to be saved before it counts. The last two tests cover the write
 * itself: a concurrent reader finds a whole job, and a write goes to the opened folder even after
 * its name leads elsewhere.
 */
#include "pregen/job_staging.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/hash.hpp"
#include "platform/files.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using testing::message;
using testing::TempDir;

// The loader is part of the name. A profile changed to fabric therefore makes staging expect
// another file name, as one case in JobRules shows.
const std::string kJar = "orven_pregen-neoforge-0.1.0.jar";

// A server folder with its world and companion jar, registered as "p1".
class JobStaging : public ::testing::Test {
 protected:
  // The world and the jar have to be written first, because the profile records their SHA-256
  // hashes. The job then copies the fingerprint from the profile, so the two agree until a test
  // changes one.
  JobStaging() {
    const std::string level = testing::write_level_dat(world);
    testing::write_mod_jar(server / "mods" / kJar);
    profile = {{"schema", document_kind_schema(PregenDocumentKind::managed_world)},
               {"profileId", "p1"},
               {"serverRoot", server.string()},
               {"worldRoot", world.string()},
               {"fingerprint", to_hex(sha256(level))},
               {"loader", "neoforge"},
               {"dimensions", {{{"dimensionId", "minecraft:overworld"}, {"regionRoot", (world / "region").string()}}}},
               {"runtime",
                {{"runtimeArtifact", "mods/" + kJar},
                 {"runtimeArtifactSha256", to_hex(sha256(testing::read_file(server / "mods" / kJar)))}}}};
    save();
    job = {{"schema", kRuntimeJobSchema}, {"operation", "generate"}, {"profileId", "p1"},
           {"profileFingerprint", profile["fingerprint"]}, {"dimensionId", "minecraft:overworld"},
           {"chunks", {{{"x", 0}, {"z", 0}}, {{"x", 1}, {"z", 0}}}}, {"jobId", "j1"}};
  }
  // ASSERT_TRUE returns from the function it stands in, which a constructor does not allow, so the
  // write has its own void function. A failure ends save() but not its caller.
  void save() { ASSERT_TRUE(write_document_to_dir(config, PregenDocumentKind::managed_world, "p1", profile)); }
  // Gives an empty string when staging succeeds and the error text otherwise, so both outcomes are
  // compared in the same way.
  std::string stage() { return message(stage_managed_pregen_job(config, "p1", job)); }

  // Members are built in the order they are declared, so dir has to stay above the paths made from
  // it.
  TempDir dir;
  fs::path config = dir / "config";
  fs::path server = dir / "server";
  fs::path world = dir / "server/world";
  // The fixture does not create this folder. Its absence after a refusal therefore shows that
  // staging wrote nothing.
  fs::path exchange = dir / "server/config/orven_pregen";
  json profile;
  json job;
};

TEST_F(JobStaging, WritesTheJobSortedWithoutAFinalLineFeed) {
  auto staged = stage_managed_pregen_job(config, "p1", job);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged, (exchange / "job.json").string());
  // The members come out in sorted order, not in the order the fixture sets them: jobId is added
  // last but stands before operation. The text ends at the closing brace.
  EXPECT_EQ(testing::read_file(exchange / "job.json"),
            "{\n  \"chunks\": [\n    {\n      \"x\": 0,\n      \"z\": 0\n    },\n    {\n      \"x\": 1,\n"
            "      \"z\": 0\n    }\n  ],\n  \"dimensionId\": \"minecraft:overworld\",\n  \"jobId\": \"j1\",\n"
            "  \"operation\": \"generate\",\n  \"profileFingerprint\": \"" +
                profile["fingerprint"].get<std::string>() +
                "\",\n  \"profileId\": \"p1\",\n  \"schema\": \"orven-strandel.pregen-runtime-job.v2\"\n}");
  // A stale backup goes, and a second staging leaves only the job.
  testing::write_file(exchange / "job.json.bak", "stale");
  job["jobId"] = "j2";
  ASSERT_EQ(stage(), "");
  EXPECT_EQ(json::parse(testing::read_file(exchange / "job.json"))["jobId"], "j2");
  EXPECT_FALSE(fs::exists(exchange / "job.json.bak"));
  EXPECT_FALSE(fs::exists(exchange / "job.json.tmp"));
}

TEST_F(JobStaging, JobRules) {
  struct Case {
    std::string change;  // a JSON merge patch on the job, or on the profile when it starts with "profile:"
    std::string message;
  };
  // A null in a merge patch removes the member, so "chunks":null tests a missing list. Chunks are
  // not checked one by one: duplicates, a huge x and a missing z all pass. An id missing on both
  // sides counts as a match, while one missing on a single side does not.
  const std::vector<Case> cases{
      {R"({"chunks":[]})", "runtime job chunks are empty"},
      {R"({"chunks":null})", "runtime job chunks are empty"},
      {R"({"chunks":[{"x":1,"z":1},{"x":1,"z":1},{"x":9999999999}]})", ""},
      {R"({"schema":"orven-strandel.pregen-runtime-job.v1"})", "unsupported runtime job schema"},
      {R"({"operation":"trim"})", "server runtime accepts generate-only jobs"},
      {R"({"profileId":null})", "runtime job profileId does not match managed profile"},
      {R"(profile:{"profileId":null})", "runtime job profileId does not match managed profile"},
      {R"(profile:{"profileId":null})" "\n" R"({"profileId":null})", ""},
      {R"({"profileFingerprint":"ABC"})", "runtime job profileFingerprint does not match managed profile"},
      {R"({"dimensionId":5})", "runtime dimension missing"},
      {R"({"dimensionId":"Minecraft:overworld"})", "runtime job dimension is not managed"},
      {R"({"dimensionId":" minecraft:overworld"})", "runtime job dimension is not managed"},
      {R"(profile:{"loader":"fabric"})", "runtime artifact is incompatible; expected orven_pregen-fabric-0.1.0.jar"},
  };
  // The patches change job and profile in place, so each case starts from these copies and
  // inherits nothing from the case before.
  const json base_job = job;
  const json base_profile = profile;
  for (const auto& c : cases) {
    job = base_job;
    profile = base_profile;
    std::string rest = c.change;
    // Runs through the patches of a case, one per line. The case with two lines first removes
    // profileId from the profile and then from the job; with no further line feed, rest becomes
    // empty and the loop ends.
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string line = rest.substr(0, end);
      rest = end == std::string::npos ? "" : rest.substr(end + 1);
      // The prefix "profile:" is 8 characters long, so substr(8) leaves just the JSON.
      if (line.starts_with("profile:")) profile.merge_patch(json::parse(line.substr(8)));
      else job.merge_patch(json::parse(line));
    }
    save();
    // A job.json left by an earlier accepted case would hide a refusal that writes nothing, so the
    // folder goes first.
    fs::remove_all(exchange);
    EXPECT_EQ(stage(), c.message) << c.change;
    EXPECT_EQ(fs::exists(exchange / "job.json"), c.message.empty()) << c.change;
  }
  // A job that is no object at all gets the schema message too, instead of an exception from a
  // member lookup.
  EXPECT_EQ(message(stage_managed_pregen_job(config, "p1", json::array())), "unsupported runtime job schema");
  EXPECT_EQ(message(stage_managed_pregen_job(config, "p1", "job")), "unsupported runtime job schema");
}

TEST_F(JobStaging, ARunningOrChangedWorldIsRefusedAndNothingIsWritten) {
  testing::write_file(world / "session.lock", "x");
  {
    // The inner scope lets go of the lock before the next check, so the later refusal is due to
    // the changed level.dat and not to a running game.
    testing::LockHolder game(world / "session.lock");
    ASSERT_TRUE(game.locked());
    EXPECT_EQ(stage(), "managed world appears to be running; session.lock is held");
  }
  EXPECT_FALSE(fs::exists(exchange));
  // Different level.dat content no longer matches the fingerprint in the profile. The test asks
  // for some refusal and does not pin its words.
  testing::write_level_dat(world, 99);
  EXPECT_NE(stage(), "");
  EXPECT_FALSE(fs::exists(exchange));
}

TEST_F(JobStaging, ReadersNeverMissTheJobWhileItIsRestaged) {
  // The job has to exist before the reader starts, or its first reads would count as misses.
  ASSERT_EQ(stage(), "");
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::thread reader([&] {
    while (!done) {
      std::error_code ec;
      auto bytes = read_file_bytes(exchange / "job.json", 1 << 20);
      // A failed read means the file was absent for a moment; text that is not valid JSON means it
      // was seen half written. Either counts as a miss.
      if (!bytes || !json::accept(*bytes)) ++misses;
    }
  });
  for (int i = 0; i < 200; ++i) {
    job["jobId"] = "j" + std::to_string(i);
    // Failures are counted, not asserted: an ASSERT would return while the thread is still
    // joinable, and destroying such a thread ends the process.
    if (stage() != "") ++misses;
  }
  done = true;
  reader.join();
  EXPECT_EQ(misses, 0);
}

// The folder is checked once and then written through its descriptor: a
// link put in its place afterwards (by the server or a mod) takes nothing.
TEST_F(JobStaging, ALinkSwappedInForTheOpenExchangeFolderTakesNothing) {
  ASSERT_EQ(stage(), "");
  // The descriptor stays with the folder itself, not with its name, so it still leads to the same
  // folder after the rename below.
  auto folder = open_folder_below(server, "config/orven_pregen");
  ASSERT_TRUE(folder);
  const fs::path moved = dir / "moved", elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(exchange, moved);
  fs::create_directory_symlink(elsewhere, exchange);
  job["jobId"] = "j2";
  // The path passed here now runs through the link into elsewhere, yet the job must arrive in
  // moved, where the descriptor points.
  ASSERT_EQ(message(atomic_json_at(folder->get(), exchange / "job.json", job)), "");
  EXPECT_EQ(json::parse(testing::read_file(moved / "job.json"))["jobId"], "j2");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The listing must hold the job alone, so a temporary or backup file left in the folder would
  // fail the test too.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(moved), {}), std::vector<fs::path>{moved / "job.json"});
}

}  // namespace
}  // namespace strandel::pregen
