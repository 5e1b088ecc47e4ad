/*
 * Calls the source profile commands by name with JSON arguments through a real Dispatcher, so
 * argument decoding, folder lookup, the work and the reply are tested as one path. The fixture
 * keeps the cache, data and Downloads folders under one temporary folder and answers dialogs from
 * a script; a test that needs a folder to be unresolvable calls start again with changed folders.
 * ok and failure wrap the synchronous call for the two outcomes, while replies with a fixed member
 * order are taken from the dispatcher directly. Two tests plant an outdated summary in the cache
 * before asking for a new one.
 */
#include "source_profiles/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hash.hpp"
#include "platform/scripted_dialogs.hpp"
#include "source_profiles/profile_paths.hpp"
#include "source_profiles/source_profile_cache.hpp"
#include "source_profiles/source_profile_scan.hpp"
#include "tests/support/generated_profile.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SourceProfilesCommands : public ::testing::Test {
 protected:
  SourceProfilesCommands() { start(app_folders_under(tmp.path())); }

  // Builds a new dispatcher over the given folders, after destroying the old one so that two
  // runtimes do not exist side by side. The dialog host is carried over, so scripted answers
  // outlive a restart, while SharedState starts empty.
  void start(AppFolders folders) {
    dispatcher.reset();
    CommandTable table;
    register_source_profiles_commands(table);
    AppHandle app;
    app.folders = std::make_shared<const AppFolders>(std::move(folders));
    app.dialogs = dialogs;
    dispatcher.emplace(std::move(table), CommandEnv{app, std::make_shared<SharedState>()},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }

  // Records a failure and returns JSON null when the command fails, so the test goes on to its own
  // checks. std::get throws if the command replied with ordered_json, which is why the preview
  // stack commands do not go through here.
  json ok(std::string_view name, const json& args) {
    auto result = dispatcher->call_sync(name, args);
    if (!result) ADD_FAILURE() << name << ": " << result.error();
    return result ? std::get<json>(*result) : json();
  }
  // Works for either kind of reply, since it reads nothing but the error text. A command that
  // succeeds is recorded as a failure of the test and yields an empty string.
  std::string failure(std::string_view name, const json& args) {
    auto result = dispatcher->call_sync(name, args);
    if (result) ADD_FAILURE() << name << " succeeded";
    return result ? std::string() : result.error();
  }

  // Members are destroyed in reverse order, so the dispatcher goes first, while the dialog host
  // and the temporary folder its commands use still exist. Keep tmp first and dispatcher last.
  testing::TempDir tmp;
  std::shared_ptr<ScriptedDialogHost> dialogs = std::make_shared<ScriptedDialogHost>();
  std::optional<Dispatcher> dispatcher;
};

TEST_F(SourceProfilesCommands, SummaryThroughTheCache) {
  auto p = testing::write_generated_profile(tmp / "launcher", 2);
  json summary = ok("load_source_profile_summary", {{"profilePath", p.game.string()}});
  EXPECT_EQ(summary["inventory"]["mods"], 2);
  EXPECT_EQ(summary["sourceKind"], "directory");
  EXPECT_EQ(summary["runtimeIdentity"]["minecraftVersion"], "1.20.1");
  EXPECT_TRUE(fs::is_directory(tmp / "cache" / "source-profile-summaries"));
  // The first call has left a summary folder in the cache, and asking again for the unchanged
  // profile must give an equal answer.
  EXPECT_EQ(ok("load_source_profile_summary", {{"profilePath", p.game.string()}}), summary);

  EXPECT_EQ(failure("load_source_profile_summary", {{"profilePath", (tmp / "gone").string()}}),
            "Profile path does not exist: " + (tmp / "gone").string());
  EXPECT_THAT(failure("load_source_profile_summary", json::object()),
              HasSubstr("invalid args `profilePath` for command `load_source_profile_summary`"));
  auto folders = app_folders_under(tmp.path());
  // An unresolved cache folder fails the command outright, even though the profile itself is
  // readable; the summary is not built without a cache.
  folders.cache = std::unexpected(std::string("no cache home"));
  start(folders);
  EXPECT_EQ(failure("load_source_profile_summary", {{"profilePath", p.game.string()}}),
            "Could not resolve QRN app cache directory: no cache home");
}

// Strays named like jars in mods/ are no mods: the summary counts the one
// mod, offers it alone as a preview source and names each stray as skipped
// with its reason. A summary an older reading stored, counting the strays,
// is not answered.
TEST_F(SourceProfilesCommands, StrayModFilesAreSkippedAndNamed) {
  const auto player = testing::write_player_instance(tmp / "launcher", tmp / "client.jar");
  const auto& instance = player.profile;
  // The command is given the instance folder but works on the game folder inside it. The planted
  // summary has to be signed for that resolved path, or it would be missed for the wrong reason
  // and the test would prove nothing.
  const fs::path resolved = resolve_profile_path(instance.instance.native());
  ASSERT_EQ(resolved, instance.game);
  auto signature = profile_signature(resolved);
  ASSERT_TRUE(signature) << signature.error();
  auto stale = build_source_profile_summary(resolved.native());
  ASSERT_TRUE(stale) << stale.error();
  // The right count is 1, so an answer taken from this planted summary would show at once.
  stale->inventory.mods = 3;
  // The signature fits the profile as it stands and the file lies where the command looks, which
  // leaves the v3 schema name as the one ground for passing it over.
  testing::write_file(cache_file_path(tmp / "cache" / "source-profile-summaries", *signature),
                      write_cache_envelope({"orven-strandel-next.source-profile-summary-cache.v3", *signature, *stale}));

  json summary = ok("load_source_profile_summary", {{"profilePath", instance.instance.string()}});
  EXPECT_EQ(summary["inventory"]["mods"], 1);
  EXPECT_EQ(summary["inventory"]["previewSources"], 1);
  ASSERT_EQ(summary["previewSources"].size(), 1u);
  EXPECT_EQ(summary["previewSources"][0]["key"], "mod_jar:mods/real-mod.jar");
  EXPECT_EQ(summary["warnings"], json(testing::player_stray_notes()));
  EXPECT_EQ(summary["inventory"]["warnings"], 3);
  EXPECT_EQ(summary["inventory"]["biomes"], 1);  // the mod itself is read

  // The preview stack takes its archives from the same reading.
  auto sources = collect_preview_archive_sources(resolved);
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].path, player.mod);
}

// A jar opened alone is read as a mods folder reads its entries: one cut in
// half or a text file named like a jar is neither counted nor layered, and
// the summary says why. A summary an older reading stored, counting it as a
// mod, is not answered.
TEST_F(SourceProfilesCommands, AJarOpenedAloneIsAModOnlyWhereAModsFolderWouldTakeIt) {
  const std::string whole = testing::make_zip(testing::worldgen_mod_entries("picked", "1.0"));
  testing::write_file(tmp / "picked" / "real.jar", whole);
  // A ZIP keeps its directory at the end of the file, so the first half still begins like an
  // archive but can no longer be opened as one.
  testing::write_file(tmp / "picked" / "broken.jar", whole.substr(0, whole.size() / 2));
  testing::write_file(tmp / "picked" / "notes.jar", "a text file named like a mod");
  struct Case {
    const char* name;
    int mods;
    json warnings;
  };
  // A single text in braces becomes a JSON array holding that one string, which is the form the
  // summary's warnings have.
  const Case cases[] = {
      {"real.jar", 1, json::array()},
      {"broken.jar", 0, {"Skipped broken.jar: it is not a ZIP archive, so it cannot be a mod."}},
      {"notes.jar", 0, {"Skipped notes.jar: it is not a ZIP archive, so it cannot be a mod."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path jar = tmp / "picked" / c.name;
    auto signature = profile_signature(jar);
    ASSERT_TRUE(signature) << signature.error();
    auto stale = build_source_profile_summary(jar.native());
    ASSERT_TRUE(stale) << stale.error();
    // The planted summary claims one mod for each jar. For real.jar that is also the right answer,
    // so it is the two bad jars that show the v4 summary being passed over.
    stale->inventory.mods = 1;
    stale->inventory.preview_sources = 1;
    testing::write_file(cache_file_path(tmp / "cache" / "source-profile-summaries", *signature),
                        write_cache_envelope({"orven-strandel-next.source-profile-summary-cache.v4", *signature, *stale}));

    json summary = ok("load_source_profile_summary", {{"profilePath", jar.string()}});
    EXPECT_EQ(summary["inventory"]["mods"], c.mods);
    // One number serves for mods, preview sources, biomes and archives: the whole jar yields one
    // of each, a refused jar none.
    EXPECT_EQ(summary["inventory"]["previewSources"], c.mods);
    EXPECT_EQ(summary["previewSources"].size(), static_cast<std::size_t>(c.mods));
    EXPECT_EQ(summary["inventory"]["biomes"], c.mods);
    EXPECT_EQ(summary["warnings"], c.warnings);
    auto sources = collect_preview_archive_sources(jar);
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->size(), static_cast<std::size_t>(c.mods));
  }
}

TEST_F(SourceProfilesCommands, PreviewStacksKeepTheirMemberOrder) {
  // The reply is ordered_json, which keeps its members in the order they were inserted, so it is
  // fetched without ok. The version goes in as 1_21_4 and comes out with dots in the fingerprint.
  auto result = dispatcher->call_sync(
      "load_vanilla_preview_stack", {{"seed", "12345"}, {"dimension", "minecraft:the_end"}, {"minecraftVersion", "1_21_4"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto& payload = std::get<ordered_json>(*result);
  EXPECT_EQ(payload.begin().key(), "schema");
  EXPECT_EQ(payload["sourceStackFingerprint"], "vanilla:1.21.4:minecraft:the_end:12345");
  EXPECT_EQ(payload.back(), ordered_json::array());  // warnings, the last member

  // 1_21 is well-formed text and passes argument decoding, so it is refused later with a message
  // of its own. The numeric seed in the next call is stopped by decoding, and the message names
  // seed, not the odd dimension.
  EXPECT_EQ(failure("load_vanilla_preview_stack",
                    {{"seed", "1"}, {"dimension", "minecraft:overworld"}, {"minecraftVersion", "1_21"}}),
            "Unsupported Minecraft version '1_21'.");
  EXPECT_THAT(failure("load_vanilla_preview_stack", {{"seed", 1}, {"dimension", "x"}, {"minecraftVersion", "1_21_1"}}),
              StartsWith("invalid args `seed` for command `load_vanilla_preview_stack`: "));

  auto p = testing::write_generated_profile(tmp / "launcher", 1);
  // The profile also has a mod jar, but the datapack alone is selected, so the continents must be
  // credited to the datapack.
  auto profile = dispatcher->call_sync("load_source_profile_preview_stack",
                                       {{"profilePath", p.game.string()},
                                        {"selectedSourceKeys", {"datapack_zip:datapacks/terrain.zip"}},
                                        {"seed", "7"},
                                        {"dimension", "minecraft:the_nether"},
                                        {"minecraftVersion", "1_21_1"}});
  ASSERT_TRUE(profile.has_value()) << profile.error();
  const auto& stack = std::get<ordered_json>(*profile);
  EXPECT_EQ(stack["selectedSourceKeys"], ordered_json::array({"datapack_zip:datapacks/terrain.zip"}));
  EXPECT_EQ(stack["resourceOrigins"]["densityFunctions"]["minecraft:overworld/continents"],
            "datapack_zip:datapacks/terrain.zip");
  // Selected keys have to be a list; a single text such as "all" is refused while the arguments
  // are decoded.
  EXPECT_THAT(failure("load_source_profile_preview_stack",
                      {{"profilePath", p.game.string()}, {"selectedSourceKeys", "all"}, {"seed", "7"},
                       {"dimension", "minecraft:overworld"}, {"minecraftVersion", "1_21_1"}}),
              StartsWith("invalid args `selectedSourceKeys` for command `load_source_profile_preview_stack`: "));
}

TEST_F(SourceProfilesCommands, CollectionStageAndClear) {
  auto p = testing::write_generated_profile(tmp / "launcher", 1);
  testing::write_zip(tmp / "picked.jar", {{"a", "b"}});
  // The selected key names a jar of the current profile, which is copied into the collection under
  // the same relative path, next to the newly picked archive. The reply is the collection's root,
  // which can then be opened as a profile.
  json root = ok("stage_source_archive_collection", {{"currentProfilePath", p.game.string()},
                                                     {"selectedSourceKeys", {"mod_jar:mods/mod000.jar"}},
                                                     {"addedArchivePath", (tmp / "picked.jar").string()}});
  EXPECT_EQ(root, (tmp / "data" / "imported-sources").string());
  EXPECT_TRUE(fs::is_regular_file(tmp / "data" / "imported-sources" / "mods" / "mod000.jar"));
  // currentProfilePath may be null or missing.
  ok("stage_source_archive_collection", {{"currentProfilePath", nullptr}, {"selectedSourceKeys", json::array()},
                                         {"addedArchivePath", (tmp / "picked.jar").string()}});
  ok("stage_source_archive_collection",
     {{"selectedSourceKeys", json::array()}, {"addedArchivePath", (tmp / "picked.jar").string()}});
  // Staging replaces the collection instead of adding to it: mod000.jar came from the first call,
  // and the later calls did not select it.
  EXPECT_FALSE(fs::exists(tmp / "data" / "imported-sources" / "mods" / "mod000.jar"));
  EXPECT_THAT(failure("stage_source_archive_collection", {{"addedArchivePath", "x.jar"}}),
              HasSubstr("missing required key selectedSourceKeys"));
  EXPECT_EQ(ok("clear_source_archive_collection", json::object()), json(nullptr));
  EXPECT_FALSE(fs::exists(tmp / "data" / "imported-sources"));
  // Clearing a collection that is already gone succeeds as well, so callers need not check for it
  // first.
  EXPECT_EQ(ok("clear_source_archive_collection", json::object()), json(nullptr));
}

TEST_F(SourceProfilesCommands, SaveMapPng) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "body";
  const std::string encoded = base64_encode({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  // A whole number and null are both accepted as exportScale. Each round also writes a file,
  // taking My-Map.png and then My-Map-2.png, which is why the export below, with no scale given,
  // ends up as My-Map-3.png.
  for (json scale : {json(2), json(nullptr)}) {
    json args = {{"fileName", "My Map"}, {"pngBase64", encoded}, {"exportScale", scale}};
    ok("save_map_png", args);
  }
  EXPECT_EQ(ok("save_map_png", {{"fileName", "My Map"}, {"pngBase64", encoded}}),
            json({{"path", (tmp / "Downloads" / "My-Map-3.png").string()}}));
  EXPECT_THAT(failure("save_map_png", {{"fileName", "x"}, {"pngBase64", encoded}, {"exportScale", 1.5}}),
              StartsWith("invalid args `exportScale` for command `save_map_png`: "));
  EXPECT_THAT(failure("save_map_png", {{"fileName", "x"}, {"pngBase64", "!!"}}), StartsWith("decode PNG export: "));
  auto folders = app_folders_under(tmp.path());
  folders.downloads = std::unexpected(std::string("no DOWNLOAD entry"));
  // The payload is the one that was just saved, so the missing Downloads folder is what makes this
  // export fail.
  start(folders);
  EXPECT_EQ(failure("save_map_png", {{"fileName", "x"}, {"pngBase64", encoded}}),
            "resolve Downloads directory: no DOWNLOAD entry");
}

TEST_F(SourceProfilesCommands, BrellocAnswersAtOnce) {
  testing::write_zip(tmp / "pack" / "mods" / "orven.jar",
                     {{"data/orven_worldgen/vantrel/terrain_config.json", R"({"_schema":"wrong"})"}});
  const std::thread::id caller = std::this_thread::get_id();
  std::optional<std::thread::id> answered_on;
  std::optional<CommandResult> result;
  // The callback must run inside dispatch, on the calling thread. The thread id is needed for the
  // proof: a quick worker could also have stored a result by the time dispatch returned. The
  // callback writes to locals of this test, which is sound because the answer comes before the
  // test moves on.
  ASSERT_TRUE(dispatcher->dispatch("load_brelloc_profile_config", {{"profilePath", (tmp / "pack").string()}},
                                   [&](CommandResult r) {
                                     answered_on = std::this_thread::get_id();
                                     result = std::move(r);
                                   }));
  ASSERT_TRUE(result.has_value());  // answered before dispatch returned
  EXPECT_EQ(answered_on, caller);
  EXPECT_EQ(result->error(), "Brelloc config must declare schema orven.vantrel.terrain-config.v1. Source: " +
                                 (tmp / "pack" / "mods" / "orven.jar").string() + ".");
}

TEST_F(SourceProfilesCommands, SourcePickers) {
  // The chosen path comes back unchecked; a cancel is null; a local file URL
  // becomes its path; any other URL and a facility failure are messages.
  dialogs->answer_path("/no/such/mod.jar");
  dialogs->answer_cancel();
  dialogs->answer_url("file:///home/u/My%20Pack");
  dialogs->answer_url("https://example.com/pack.zip");
  dialogs->answer_failure("dialog facility is down");
  EXPECT_EQ(ok("select_source_jar", json::object()), json("/no/such/mod.jar"));
  EXPECT_EQ(ok("select_source_datapack", json::object()), json(nullptr));
  EXPECT_EQ(ok("select_modpack_profile", json::object()), json("/home/u/My Pack"));
  EXPECT_THAT(failure("select_source_jar", json::object()), StartsWith("decode picked path: "));
  EXPECT_EQ(failure("select_modpack_profile", json::object()), "dialog facility is down");

  // The cancelled and the failed dialogs are recorded too, which makes five requests. The first
  // three show each picker's title, kind and filter; the folder picker has no filter.
  const auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], (DialogRequest{DialogKind::file, "Select a Minecraft mod JAR",
                                        FileFilter{"Minecraft mod JAR", {"jar"}}}));
  EXPECT_EQ(requests[1], (DialogRequest{DialogKind::file, "Select a Minecraft datapack ZIP",
                                        FileFilter{"Minecraft datapack ZIP", {"zip"}}}));
  EXPECT_EQ(requests[2], (DialogRequest{DialogKind::folder, "Select a Minecraft instance or mods folder", std::nullopt}));
}

}  // namespace
}  // namespace strandel
