// One launcher instance, its game folder at its root, in minecraft/ or in
// .minecraft/, picked as the instance folder or as its game folder: Sources,
// Pre-generation, Streams Reflowing and Worlds read the same mods, worlds,
// configuration and launcher around it, through the page's commands.

#include <gtest/gtest.h>

#include "app/all_commands.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/streams_profile.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::GameFolderLayout;

class InstanceLayouts : public ::testing::Test {
 protected:
  InstanceLayouts() {
    dispatcher.emplace(build_command_table(),
                       CommandEnv{testing::test_app_handle(testing::temp_app_folders(dir)), std::make_shared<SharedState>()},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }

  json ok(std::string_view name, const json& args) {
    auto result = dispatcher->call_sync(name, args);
    if (!result) ADD_FAILURE() << name << ": " << result.error();
    if (!result) return json();
    // Records written in a stated order compare as plain values here.
    if (auto* ordered = std::get_if<ordered_json>(&*result)) return json::parse(ordered->dump());
    return std::get<json>(*result);
  }

  testing::TempDir dir;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(InstanceLayouts, EveryAreaReadsEachLayoutAlike) {
  const fs::path client = testing::shared_dir() / "fixtures" / "client-1.21.1.jar";
  const json mods = {"other-1.0.jar", "streams-reflowing-2.10.7.jar", "terrain-1.0.jar"};
  for (auto layout : {GameFolderLayout::root, GameFolderLayout::minecraft, GameFolderLayout::dot_minecraft}) {
    const fs::path root = dir / ("layout-" + std::to_string(static_cast<int>(layout)));
    const auto pack = testing::write_layout_instance(root, layout, client);
    const auto& instance = pack.profile.instance;
    const auto& game = pack.profile.game;
    for (const fs::path& picked : {instance, game}) {
      SCOPED_TRACE("game folder \"" + testing::game_folder_name(layout) + "\", picked " + picked.string());
      const std::string path = picked.string();

      // Sources.
      json summary = ok("load_source_profile_summary", {{"profilePath", path}});
      EXPECT_EQ(summary["profileName"], "My Test Pack");
      EXPECT_EQ(summary["sourcePath"], game.string());
      EXPECT_EQ(summary["inventory"]["mods"], 3);
      EXPECT_EQ(summary["runtimeIdentity"]["loaderVersion"], "21.1.77");

      // Pre-generation: the instance, its mods and the server beside it.
      json scan = ok("inspect_minecraft_instance", {{"instanceRoot", path}});
      EXPECT_EQ(scan["neoforgeVersion"], "21.1.77");
      EXPECT_EQ(scan["modCount"], 3);
      EXPECT_EQ(scan["worldCandidates"], json::array({{{"name", "World"}, {"path", pack.world.string()}}}));
      EXPECT_EQ(scan["clientInstance"], true);
      json verdicts = json::array();
      for (const auto& mod : ok("inspect_instance_mods", {{"instanceRoot", path}})) verdicts.push_back(mod["fileName"]);
      EXPECT_EQ(verdicts, mods);
      json server = ok("inspect_neoforge_server", {{"instanceRoot", path}, {"neoforgeVersion", "21.1.77"}});
      EXPECT_EQ(server["serverRoot"], (root / "instances" / "MyPack-pregen-servers" / "neoforge-21.1.77").string());

      // Streams Reflowing: the mod among the instance's mods, its settings in config/.
      json streams = ok("inspect_streams_reflowing_profile", {{"profilePath", path}});
      EXPECT_EQ(streams["available"], true);
      EXPECT_EQ(streams["archiveName"], "streams-reflowing-2.10.7.jar");
      EXPECT_EQ(streams["configPath"], pack.config.string());

      // Worlds: the instance leads to its saves, and its layers are the
      // launcher's client jar and the three mods.
      json worlds = ok("find_world_observatory_worlds", {{"folder", path}});
      EXPECT_EQ(worlds, json({{"exists", true}, {"file", false}, {"folder", (game / "saves").string()}, {"linkLoop", false}, {"worlds", {"World"}}}));
      json catalogue = ok("load_world_observatory_resource_catalog",
                          {{"request", {{"profilePath", path}, {"profileFingerprint", "layout"},
                                        {"blockStates", {"minecraft:stone"}}}}});
      json layers = json::array();
      for (const auto& layer : catalogue["resourceStack"]) layers.push_back(layer["id"]);
      EXPECT_EQ(layers, json({"minecraft-client:1.21.1", "mod:other-1.0.jar", "mod:streams-reflowing-2.10.7.jar",
                              "mod:terrain-1.0.jar"}));
      EXPECT_EQ(catalogue["entries"][0]["status"], "resolved");
    }
  }
}

}  // namespace
}  // namespace strandel
