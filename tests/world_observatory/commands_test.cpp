// The observatory's commands through the dispatcher.

#include "world_observatory/commands.hpp"

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "world_observatory/world_reads.hpp"
#include "platform/scripted_dialogs.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

// Every test sends commands by name through a real Dispatcher, with scripted dialogs in place of
// the desktop's. A call answers either an error text or a variant holding json or ordered_json, so
// each test must take out the kind its command gives. gtest builds the fixture anew for each test,
// so worlds, scripted answers and the current read run do not carry over.
class ObservatoryCommands : public ::testing::Test {
 protected:
  // The member initialisers run before this body, so dialogs already exists when the handle takes
  // it. The handle gets no folders, which the freeze test relies on for its first failure.
  ObservatoryCommands() {
    CommandTable table;
    register_world_observatory_commands(table);
    AppHandle app;
    app.dialogs = dialogs;
    auto state = std::make_shared<SharedState>();
    // The commands of one dispatcher share this state, so a run set by one call can stop a scan
    // made by a later one. The freeze test's own dispatchers go without it.
    state->manage(std::make_shared<WorldReadRuns>());
    // The table is moved in, so the commands have to be registered before this line. The optional
    // lets the dispatcher be built here, after the handle and state are ready.
    dispatcher.emplace(std::move(table), CommandEnv{app, state}, TaskRuntimeOptions{.runtime_workers = 1});
  }

  // A world with one chunk at 0,0 and the arguments of a viewport from 0,0
  // to max_x,0 with the coverage the page would have seen.
  json viewport_args(std::int32_t max_x) {
    const fs::path world = tmp / "world";
    testing::write_level_dat(world);
    // Slot 0 of region 0,0 is chunk 0,0, so this is the one chunk a viewport can find.
    testing::RegionWriter().put(0, testing::encode_nbt(testing::chunk_nbt(0, 0, 2))).write(world / "region", 0, 0);
    json args = {{"worldRoot", world.string()}, {"dimensionId", "minecraft:overworld"}, {"regionRoot", "region"}};
    // The scan must follow the writing of the world: the fingerprint and revision it answers are
    // passed on as the expected ones.
    auto coverage = dispatcher->call_sync("scan_world_observatory_coverage", args);
    EXPECT_TRUE(coverage.has_value()) << coverage.error();
    // A helper that returns a value cannot use ASSERT, so a failed scan is recorded above and the
    // arguments go back without the expected fields.
    if (!coverage) return args;
    const auto& record = std::get<ordered_json>(*coverage);
    // The bounds are inclusive: with max_x 1 the viewport covers chunks 0,0 and 1,0.
    args.update(json{{"expectedWorldFingerprint", record["worldFingerprint"]},
                     {"expectedCoverageRevision", record["worldRevision"]},
                     {"minChunkX", 0}, {"minChunkZ", 0}, {"maxChunkX", max_x}, {"maxChunkZ", 0}});
    return args;
  }

  // Members are destroyed in reverse order, so the dispatcher goes before the dialogs and the
  // folder its commands work in.
  testing::TempDir tmp;
  std::shared_ptr<ScriptedDialogHost> dialogs = std::make_shared<ScriptedDialogHost>();
  std::optional<Dispatcher> dispatcher;
};

TEST_F(ObservatoryCommands, ScanAnswersTheRecordInItsOrder) {
  const fs::path world = tmp / "world";
  testing::write_level_dat(world);
  // A slot is x + 32 * z within the region, so slot 33 is chunk 1,1.
  testing::RegionWriter()
      .put(0, testing::encode_nbt(testing::chunk_nbt(0, 0, 2)))
      .put(33, testing::encode_nbt(testing::chunk_nbt(1, 1, 2)))
      .write(world / "region", 0, 0);

  auto result = dispatcher->call_sync("scan_world_observatory_coverage",
                                      {{"worldRoot", world.string()}, {"dimensionId", "minecraft:overworld"},
                                       {"regionRoot", "region"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto& record = std::get<ordered_json>(*result);
  // ordered_json keeps the order of insertion. A plain json object sorts its keys, and
  // "dimensionId" would then come before "schema".
  EXPECT_EQ(record.begin().key(), "schema");
  EXPECT_EQ(record["terrainChunkCount"], 2);
  EXPECT_EQ(record["regions"][0]["regionX"], 0);

  // A world folder that does not exist is reported as a missing level.dat, without the path.
  auto missing = dispatcher->call_sync("scan_world_observatory_coverage",
                                       {{"worldRoot", (tmp / "nowhere").string()}, {"dimensionId", "x"},
                                        {"regionRoot", "region"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "managed world identity level.dat is missing");

  // Both dimensionId and regionRoot are left out here; the error names dimensionId.
  auto bad = dispatcher->call_sync("scan_world_observatory_coverage", {{"worldRoot", world.string()}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("invalid args `dimensionId` for command `scan_world_observatory_coverage`"),
            std::string::npos)
      << bad.error();
}

TEST_F(ObservatoryCommands, TheWorldChooserAnswersAPathOrNull) {
  // The answers are used up in order, one for each pick below, so the two lists must stay in step.
  dialogs->answer_path("/home/someone/saves/New World");
  dialogs->answer_cancel();
  // A file URL becomes a plain path: the localhost part is dropped and %20 turns into a space.
  dialogs->answer_url("file://localhost/srv/My%20World");
  dialogs->answer_failure("the portal is gone");

  auto pick = [&] { return dispatcher->call_sync("select_world_observatory_world", json::object()); };
  auto first = pick();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<json>(*first), "/home/someone/saves/New World");
  // A cancelled dialog is a success that holds JSON null. Were it an error, value() would throw
  // here.
  EXPECT_EQ(std::get<json>(pick().value()), nullptr);
  EXPECT_EQ(std::get<json>(pick().value()), "/srv/My World");
  EXPECT_EQ(pick().error(), "the portal is gone");

  auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].kind, DialogKind::folder);
  EXPECT_EQ(requests[0].title, "Select the world folder (it contains level.dat)");
}

TEST_F(ObservatoryCommands, SurfaceScanAnswersTheRecordOrTheMessage) {
  json args = viewport_args(1);

  auto surface = dispatcher->call_sync("scan_world_observatory_surface", args);
  ASSERT_TRUE(surface.has_value()) << surface.error();
  const auto& snapshot = std::get<ordered_json>(*surface);
  EXPECT_EQ(snapshot["schema"], "orven-strandel.world-observatory-surface.v2");
  // Chunk 0,0 was written and chunk 1,0 was not, so the two chunks of the viewport split into one
  // decoded and one missing.
  EXPECT_EQ(snapshot["decodedChunkCount"], 1);
  EXPECT_EQ(snapshot["missingChunkCount"], 1);
  // One entry for each column of a chunk, 16 * 16.
  EXPECT_EQ(snapshot["chunks"][0]["topBlocks"].size(), 256u);

  args["maxChunkX"] = -1;
  auto refused = dispatcher->call_sync("scan_world_observatory_surface", args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Surface Truth chunk bounds must be ordered.");

  // This is 2^32. Cut to 32 bits it would be 0, a valid bound, and the scan would quietly cover
  // the wrong viewport, so it has to be refused as an argument.
  args["maxChunkX"] = 4294967296LL;
  auto wide = dispatcher->call_sync("scan_world_observatory_surface", args);
  ASSERT_FALSE(wide.has_value());
  EXPECT_NE(wide.error().find("invalid args `maxChunkX`"), std::string::npos) << wide.error();
}

TEST_F(ObservatoryCommands, ASurfaceScanOfAReplacedRunStops) {
  json args = viewport_args(3);
  // Run 6 becomes the current one for this layer before any scan names a run.
  ASSERT_TRUE(dispatcher->call_sync("set_current_world_observatory_read",
                                    {{"readLayer", "worlds-surface"}, {"readRunId", 6}}));
  args.update({{"readLayer", "worlds-surface"}, {"readRunId", 5}});
  EXPECT_EQ(dispatcher->call_sync("scan_world_observatory_surface", args).error(), kWorldReadStopped);
  // Only the run id changes, which shows that the stop came from the run and not from the
  // viewport.
  args["readRunId"] = 6;
  auto surface = dispatcher->call_sync("scan_world_observatory_surface", args);
  ASSERT_TRUE(surface.has_value()) << surface.error();
  EXPECT_EQ(std::get<ordered_json>(*surface)["decodedChunkCount"], 1);
  // Without a layer and run nothing can stop a scan.
  args.erase("readLayer");
  args.erase("readRunId");
  EXPECT_TRUE(dispatcher->call_sync("scan_world_observatory_surface", args).has_value());
}

TEST_F(ObservatoryCommands, FreezeNeedsTheDataFolderAndAnswersTheRecord) {
  json args = viewport_args(0);

  auto missing = dispatcher->call_sync("freeze_world_observatory_snapshot", args);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Could not resolve QRN application data: ")) << missing.error();

  auto folders = std::make_shared<AppFolders>(app_folders_under(tmp / "app"));
  // The other folders stay valid; only the data folder carries an error, whose text must end up
  // behind the command's own prefix.
  folders->data = std::unexpected(std::string("no data home"));
  CommandTable table;
  register_world_observatory_commands(table);
  AppHandle app;
  app.folders = folders;
  Dispatcher failing(std::move(table), CommandEnv{app, std::make_shared<SharedState>()},
                     TaskRuntimeOptions{.runtime_workers = 1});
  auto unresolved = failing.call_sync("freeze_world_observatory_snapshot", args);
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error(), "Could not resolve QRN application data: no data home");

  // The first table was moved into the failing dispatcher, so the second one needs its own.
  CommandTable table2;
  register_world_observatory_commands(table2);
  app.folders = std::make_shared<AppFolders>(app_folders_under(tmp / "app"));
  Dispatcher working(std::move(table2), CommandEnv{app, std::make_shared<SharedState>()},
                     TaskRuntimeOptions{.runtime_workers = 1});
  auto frozen = working.call_sync("freeze_world_observatory_snapshot", args);
  ASSERT_TRUE(frozen.has_value()) << frozen.error();
  const auto& snapshot = std::get<ordered_json>(*frozen);
  EXPECT_EQ(snapshot["schema"], "orven-strandel.world-observatory-frozen-snapshot.v1");
  // The frozen worldRoot points into the application's data folder and not at the scanned world.
  // Its last part is the snapshot's own folder, which parent_path takes off.
  EXPECT_EQ(fs::path(snapshot["worldRoot"].get<std::string>()).parent_path(),
            tmp / "app" / "data" / "world-observatory" / "snapshots");
  EXPECT_EQ(snapshot["coverage"]["worldRevision"], args["expectedCoverageRevision"]);
}

TEST_F(ObservatoryCommands, ReviewBundlesAreSavedFromAnObjectOrAnArray) {
  const std::string text = "{\"schema\":\"orven-strandel.world-observatory-review-bundle.v1\"}\n";
  auto saved = dispatcher->call_sync(
      "save_world_observatory_review_bundle",
      {{"input", {{"directory", tmp.path().string()}, {"fileName", "a.json"}, {"canonicalJson", text}}}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const auto& record = std::get<ordered_json>(*saved);
  EXPECT_EQ(record.begin().key(), "path");
  EXPECT_EQ(record["path"], (tmp / "a.json").string());

  // The array gives the same fields by position: directory, fileName, canonicalJson. The name
  // a.json is taken by the save above, so the new file becomes a-2.json and the first one stays.
  auto from_array = dispatcher->call_sync("save_world_observatory_review_bundle",
                                          {{"input", json::array({tmp.path().string(), "a.json", text})}});
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(std::get<ordered_json>(*from_array)["path"], (tmp / "a-2.json").string());

  // The page's serializer gives this text for keys beyond U+FFFF, escapes and 64-bit integers.
  const std::string page_text =
      "{\"a\":\"\\u0001\\n\\\"/\xc3\xa9\",\"b\":[9223372036854775807,-1,{\"\xef\xbf\xbf\":1,\"\xf0\x9f\x98\x80\":0}],"
      "\"schema\":\"orven-strandel.world-observatory-review-bundle.v1\"}\n";
  // U+FFFF stands before U+1F600 here, which is code point order; by UTF-16 units the second,
  // starting with D83D, would come first. The largest 64-bit integer would lose digits as a
  // double. The saved file must match this text byte for byte.
  auto from_page = dispatcher->call_sync(
      "save_world_observatory_review_bundle",
      {{"input", {{"directory", tmp.path().string()}, {"fileName", "page.json"}, {"canonicalJson", page_text}}}});
  ASSERT_TRUE(from_page.has_value()) << from_page.error();
  EXPECT_EQ(testing::read_file(tmp / "page.json"), page_text);

  auto missing = dispatcher->call_sync("save_world_observatory_review_bundle",
                                       {{"input", {{"directory", tmp.path().string()}, {"fileName", "a.json"}}}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("canonicalJson"), std::string::npos) << missing.error();

  // A member given twice in the page's text is refused, and nothing is written.
  const std::string twice = R"({"input":{"directory":")" + tmp.path().string() +
                            R"(","fileName":"b.json","fileName":"c.json","canonicalJson":"{}\n"}})";
  // A parsed object holds one value per key, so the repeated fileName shows only in the raw text,
  // which is why that is passed along as well.
  auto repeated = dispatcher->call_sync("save_world_observatory_review_bundle", parse_json(twice).value(), twice);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("invalid args `input` for command `save_world_observatory_review_bundle`: "
                                  "duplicate field `fileName`"),
            std::string::npos)
      << repeated.error();
  EXPECT_FALSE(fs::exists(tmp / "b.json"));
  EXPECT_FALSE(fs::exists(tmp / "c.json"));

  dialogs->answer_path(tmp.path().string());
  auto chosen = dispatcher->call_sync("select_world_observatory_review_directory", json::object());
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(std::get<json>(*chosen), tmp.path().string());
}

}  // namespace
}  // namespace strandel
