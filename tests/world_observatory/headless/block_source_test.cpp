// Routing of block sources, and its two commands through the dispatcher.

#include "world_observatory/headless/block_source.hpp"

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "common/record_json.hpp"
#include "world_observatory/headless/commands.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "world_observatory/block_volume_tile.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel::preview_headless {
namespace {

namespace fs = std::filesystem;

TEST(BlockSource, CapabilityTable) {
  const std::string native = kPreviewBlockCapability;
  const std::string headless = "The accepted capability is outside orven-preview-block-volume-v1.";
  struct Case {
    std::string value;
    std::optional<std::string> reason;  // "!" for malformed
  };
  const Case cases[] = {
      {native, std::nullopt},
      {"  " + native + "\t", std::nullopt},
      {"orven-preview-block-volume-v2", "!"},
      {"orven-preview-headless-neoforge-v1", headless},
      {"Orven-preview-block-volume-v1", "!"},
      {"orven_preview-block-volume-v1", "!"},
      {"orven-", "!"},
      {"orven-v1", headless},
      {"orven-" + std::string(247, 'a') + "-v1", headless},   // 256 bytes
      {"orven-" + std::string(248, 'a') + "-v1", "!"},        // 257 bytes
      {"orven-a b-v1", "!"},
      {"", "!"},
  };
  for (const auto& c : cases) {
    auto decided = decide_preview_capability(c.value);
    if (c.reason == "!") {
      ASSERT_FALSE(decided) << c.value;
      EXPECT_EQ(decided.error(), "Preview capability revision is malformed.");
    } else {
      ASSERT_TRUE(decided) << c.value;
      EXPECT_EQ(*decided, c.reason) << c.value;
    }
  }
}

TEST(BlockSource, SeedTable) {
  for (std::string ok : {"+42", "-9223372036854775808", "0"}) EXPECT_TRUE(parse_world_seed(ok)) << ok;
  for (std::string bad : {"", "-", " 42", "4.2", "9223372036854775808", "+-1"}) {
    auto seed = parse_world_seed(bad);
    ASSERT_FALSE(seed) << bad;
    EXPECT_EQ(seed.error(), "Preview world seed must be a signed decimal i64.");
  }
}

class SourceCommands : public ::testing::Test {
 protected:
  SourceCommands() {
    CommandTable table;
    register_preview_headless_commands(table);
    auto state = std::make_shared<SharedState>();
    state->manage(std::make_shared<worldgen::SamplerService>(service));
    EXPECT_TRUE(service.set_stack("bare:1", "{}", std::nullopt));
    dispatcher.emplace(std::move(table), CommandEnv{testing::test_app_handle(testing::temp_app_folders(tmp)), state},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }

  json preview(std::string capability, std::string revision = "bare:1") const {
    return {{"sourceKind", "preview"}, {"previewRevision", revision}, {"sourceFingerprint", "fp"},
            {"configRevision", "cfg"}, {"capabilityRevision", capability}, {"dimensionId", kPreviewBlockDimension},
            {"worldSeed", "42"}};
  }
  json generated(fs::path world) const {
    return {{"sourceKind", "generated"},    {"worldRoot", world.string()},       {"dimensionId", "minecraft:overworld"},
            {"regionRoot", "region"},       {"expectedWorldFingerprint", "w"}, {"expectedCoverageRevision", "c"}};
  }
  CommandResult inspect(const json& source) {
    return dispatcher->call_sync("inspect_world_observatory_block_source", {{"source", source}});
  }
  CommandResult load(const json& source, int lod = 0) {
    return dispatcher->call_sync("load_world_observatory_block_source_tile",
                                 {{"source", source}, {"resourceRevision", "res"}, {"generationId", 3},
                                  {"chunkX", 5}, {"chunkZ", 6}, {"minSectionY", -4}, {"sectionCount", 2},
                                  {"lod", lod}});
  }

  testing::TempDir tmp;
  worldgen::SamplerService service = worldgen::SamplerService::with_threads(1);
  std::optional<Dispatcher> dispatcher;
};

TEST_F(SourceCommands, InspectAnswersTheRoute) {
  struct Case {
    json source;
    std::string expected;  // the record's dump, or the message
  };
  const std::string headless = "orven-preview-headless-neoforge-v1";
  json as_array = json::array({"preview", "bare:1", "fp", "cfg", kPreviewBlockCapability, "d", "1"});
  json extra = preview(kPreviewBlockCapability);
  extra["chunkX"] = 1;
  const Case cases[] = {
      {preview(kPreviewBlockCapability),
       R"({"route":"native","capability":"orven-preview-block-volume-v1","reason":null})"},
      {preview(" orven-preview-block-volume-v1 "),
       R"({"route":"native","capability":" orven-preview-block-volume-v1 ","reason":null})"},
      {preview(headless), R"({"route":"managed_headless_neoforge","capability":")" + headless +
                              R"(","reason":"The accepted capability is outside orven-preview-block-volume-v1."})"},
      {as_array, R"({"route":"native","capability":"orven-preview-block-volume-v1","reason":null})"},
      {generated(tmp / "nowhere"), R"({"route":"native","capability":"generated-anvil-block-volume-v1","reason":null})"},
      {preview("Bad"), "Preview capability revision is malformed."},
      {preview("Bad", "gone:1"), "stale preview revision"},
      {extra, "invalid args `source` for command `inspect_world_observatory_block_source`: unknown field `chunkX`"},
      {json::array({"preview", "bare:1"}),
       "invalid args `source` for command `inspect_world_observatory_block_source`: invalid length 2"},
      {{{"sourceKind", "other"}},
       "invalid args `source` for command `inspect_world_observatory_block_source`: unknown variant `other`"},
  };
  for (const auto& c : cases) {
    auto result = inspect(c.source);
    if (c.expected.starts_with("{")) {
      ASSERT_TRUE(result) << c.source << ": " << result.error();
      EXPECT_EQ(std::get<ordered_json>(*result).dump(), c.expected);
    } else {
      ASSERT_FALSE(result) << c.source;
      EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST_F(SourceCommands, SourceTileFailures) {
  auto lod = load(generated(tmp / "nowhere"), 1);
  ASSERT_FALSE(lod);
  EXPECT_EQ(lod.error(), "Review block transport currently supports only LOD 0.");
  auto unprovisioned = load(preview("orven-preview-headless-neoforge-v1"));
  ASSERT_FALSE(unprovisioned);
  EXPECT_TRUE(unprovisioned.error().starts_with("managed Preview runtime is not provisioned at ")) << unprovisioned.error();
}

TEST_F(SourceCommands, HeadlessRouteAnswersTheTile) {
  const fs::path folder = runtime_folder(*testing::temp_app_folders(tmp)->data);
  fs::create_directories(folder / "template");
  testing::write_file(folder / "runtime.json",
                      json{{"schema", kRuntimeSchema},
                           {"javaExecutable", STRANDEL_FAKE_JAVA},
                           {"serverTemplate", (folder / "template").string()},
                           {"launchArguments", {"-Xms64M"}}}
                          .dump());
  auto tile = load(preview("orven-preview-headless-neoforge-v1"));
  ASSERT_TRUE(tile) << tile.error();
  const auto& bytes = std::get<Bytes>(*tile).data;
  EXPECT_GT(bytes.size(), 64u);
  EXPECT_TRUE(fs::is_empty(folder / "template"));
  std::size_t workspaces = 0;
  for (const auto& entry : fs::directory_iterator(folder)) workspaces += entry.path().filename().string().starts_with("preview-");
  EXPECT_EQ(workspaces, 0u);
}

}  // namespace
}  // namespace strandel::preview_headless
