// Routing of block sources, and its two commands through the dispatcher.

#include "world_observatory/headless/block_source.hpp"

#include <gtest/gtest.h>

#include <set>

#include "dispatch/dispatcher.hpp"
#include "common/record_json.hpp"
#include "world_observatory/headless/commands.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/block_volume_tile.hpp"
#include "world_observatory/coverage.hpp"
#include "worldgen_core/sampler_service.hpp"

namespace strandel::preview_headless {
namespace {

namespace fs = std::filesystem;

// Runs each value through decide_preview_capability, which has two layers of answer: an error for
// a malformed value, or an optional reason for an accepted one. An empty reason means the native
// route, and a text means the headless one. Padding around the native name is tolerated, while a
// capital letter, an underscore, an inner space or a missing revision is not. The v2 value is
// malformed rather than headless, so a later revision of the native capability does not fall
// through to the other route.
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
    // An empty optional never equals a string, so the native cases, whose reason is nullopt, go to
    // the accepting branch along with the headless ones.
    if (c.reason == "!") {
      ASSERT_FALSE(decided) << c.value;
      EXPECT_EQ(decided.error(), "Preview capability revision is malformed.");
    } else {
      ASSERT_TRUE(decided) << c.value;
      // Compares two optionals, so for a native case this holds only when the decision carries no
      // reason at all.
      EXPECT_EQ(*decided, c.reason) << c.value;
    }
  }
}

// The bounds are those of a signed 64-bit integer: -9223372036854775808 reads, and
// 9223372036854775808, one above the maximum, does not. One leading sign is allowed, but blanks
// are not trimmed as they are for capabilities.
TEST(BlockSource, SeedTable) {
  for (std::string ok : {"+42", "-9223372036854775808", "0"}) EXPECT_TRUE(parse_world_seed(ok)) << ok;
  for (std::string bad : {"", "-", " 42", "4.2", "9223372036854775808", "+-1"}) {
    auto seed = parse_world_seed(bad);
    ASSERT_FALSE(seed) << bad;
    EXPECT_EQ(seed.error(), "Preview world seed must be a signed decimal i64.");
  }
}

// Drives both commands through a real dispatcher with one runtime worker, over a temporary app
// folder and a sampler service that knows the single stack bare:1. No headless runtime exists
// until a test calls provision(), so the unprovisioned failure can be tested too.
class SourceCommands : public ::testing::Test {
 protected:
  // The commands must be registered before the table is moved into the dispatcher. The state gets
  // its own SamplerService object made from the member, and set_stack is called on the member
  // afterwards. The tests that resolve bare:1 through the dispatcher therefore depend on the two
  // objects sharing their stacks.
  SourceCommands() {
    CommandTable table;
    register_preview_headless_commands(table);
    auto state = std::make_shared<SharedState>();
    state->manage(std::make_shared<worldgen::SamplerService>(service));
    EXPECT_TRUE(service.set_stack("bare:1", "{}", std::nullopt));
    dispatcher.emplace(std::move(table), CommandEnv{testing::test_app_handle(testing::temp_app_folders(tmp)), state},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }

  // The default revision is the stack set in the constructor, so a test reaches the stale revision
  // answer by passing another one.
  json preview(std::string capability, std::string revision = "bare:1") const {
    return {{"sourceKind", "preview"}, {"previewRevision", revision}, {"sourceFingerprint", "fp"},
            {"configRevision", "cfg"}, {"capabilityRevision", capability}, {"dimensionId", kPreviewBlockDimension},
            {"worldSeed", "42"}};
  }
  // The expected fingerprint and coverage revision are placeholders. They do for routing and for
  // the LOD refusal, but a test that reads a real world has to replace them with scanned values.
  json generated(fs::path world) const {
    return {{"sourceKind", "generated"},    {"worldRoot", world.string()},       {"dimensionId", "minecraft:overworld"},
            {"regionRoot", "region"},       {"expectedWorldFingerprint", "w"}, {"expectedCoverageRevision", "c"}};
  }
  CommandResult inspect(const json& source) {
    return dispatcher->call_sync("inspect_world_observatory_block_source", {{"source", source}});
  }
  // Asks for chunk 5,6, which the missing-chunk message names. A test that wants a different
  // failure changes the source or the LOD.
  CommandResult load(const json& source, int lod = 0) {
    return dispatcher->call_sync("load_world_observatory_block_source_tile",
                                 {{"source", source}, {"resourceRevision", "res"}, {"generationId", 3},
                                  {"chunkX", 5}, {"chunkZ", 6}, {"minSectionY", -4}, {"sectionCount", 2},
                                  {"lod", lod}});
  }

  // A runtime naming the fake java, its server template holding `template_files`.
  fs::path provision(const std::vector<std::pair<std::string, std::string>>& template_files = {}) {
    // This is the folder the command derives from the app's data folder, and run workspaces appear
    // in it beside the template. The tests therefore inspect the returned path after a load.
    const fs::path folder = runtime_folder(*testing::temp_app_folders(tmp)->data);
    fs::create_directories(folder / "template");
    for (const auto& [name, text] : template_files) testing::write_file(folder / "template" / name, text);
    testing::write_file(folder / "runtime.json", json{{"schema", kRuntimeSchema},
                                                      {"javaExecutable", STRANDEL_FAKE_JAVA},
                                                      {"serverTemplate", (folder / "template").string()},
                                                      {"launchArguments", {"-Xms64M"}}}
                                                     .dump());
    return folder;
  }

  // Members are destroyed in reverse order, so the dispatcher goes first, while the service and
  // the temporary folder still exist. Keep it declared last.
  testing::TempDir tmp;
  worldgen::SamplerService service = worldgen::SamplerService::with_threads(1);
  std::optional<Dispatcher> dispatcher;
};

// An expected text that opens with a brace stands for a successful record and is compared whole.
// Anything else is the start of an error message. The case with both a bad capability and an
// unknown revision answers with the stale revision, which fixes the order of the two checks.
TEST_F(SourceCommands, InspectAnswersTheRoute) {
  struct Case {
    json source;
    std::string expected;  // the record's dump, or the message
  };
  const std::string headless = "orven-preview-headless-neoforge-v1";
  // The array form gives the source kind first and then the members by position, in the order
  // preview() lists them. The dimension d passes because inspecting only picks a route.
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
  // The page's text with a member given twice: the tree keeps one, the text refuses.
  std::string twice = json{{"source", preview(kPreviewBlockCapability)}}.dump();
  // Inserts a second previewRevision just before the first. The parsed tree can't show the repeat,
  // so the raw text is passed as the third argument for the command to find it.
  twice.replace(twice.find("\"previewRevision\""), 0, R"("previewRevision":"other:1",)");
  auto repeated = dispatcher->call_sync("inspect_world_observatory_block_source", parse_json(twice).value(), twice);
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().starts_with(
      "invalid args `source` for command `inspect_world_observatory_block_source`: duplicate field `previewRevision`"))
      << repeated.error();
  for (const auto& c : cases) {
    auto result = inspect(c.source);
    if (c.expected.starts_with("{")) {
      ASSERT_TRUE(result) << c.source << ": " << result.error();
      // The record is an ordered_json, so comparing its dump also fixes the order of the members.
      EXPECT_EQ(std::get<ordered_json>(*result).dump(), c.expected);
    } else {
      ASSERT_FALSE(result) << c.source;
      EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
    }
  }
  // The generated source was routed without its world being there, and inspecting it must not
  // create the folder either.
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

// The world of the first load does not exist, yet the answer is about the LOD, so that check comes
// before any reading of the world. The second load takes the headless route without provision()
// having run.
TEST_F(SourceCommands, SourceTileFailures) {
  auto lod = load(generated(tmp / "nowhere"), 1);
  ASSERT_FALSE(lod);
  EXPECT_EQ(lod.error(), "Review block transport currently supports only LOD 0.");
  auto unprovisioned = load(preview("orven-preview-headless-neoforge-v1"));
  ASSERT_FALSE(unprovisioned);
  EXPECT_TRUE(unprovisioned.error().starts_with("managed Preview runtime is not provisioned at ")) << unprovisioned.error();
}

TEST_F(SourceCommands, HeadlessRouteAnswersTheTile) {
  const fs::path folder = provision();
  auto tile = load(preview("orven-preview-headless-neoforge-v1"));
  ASSERT_TRUE(tile) << tile.error();
  // std::get throws if the command answered with a record instead of bytes, which fails the test.
  const auto& bytes = std::get<Bytes>(*tile).data;
  EXPECT_GT(bytes.size(), 64u);
  // The template stays empty because a run works in a workspace of its own. After a success that
  // workspace must be gone as well, which the count below checks by name prefix.
  EXPECT_TRUE(fs::is_empty(folder / "template"));
  std::size_t workspaces = 0;
  for (const auto& entry : fs::directory_iterator(folder)) workspaces += entry.path().filename().string().starts_with("preview-");
  EXPECT_EQ(workspaces, 0u);
}

// A chunk its producer does not hold, in a world on disk and in the world a
// headless run generated: the command answers the missing-chunk message,
// leaves the world and the template as they were and no workspace behind,
// and the dispatcher goes on answering.
TEST_F(SourceCommands, AChunkItsProducerLacksIsAnsweredAsUnavailable) {
  const fs::path world = tmp / "world";
  testing::write_level_dat(world);
  // The region holds chunk 0,0 alone, so the request for 5,6 finds a valid region file without its
  // chunk.
  testing::RegionWriter().put(0, testing::encode_nbt(testing::chunk_nbt(0, 0, 2, 3))).write(world / "region", 0, 0);
  // Scanned after the world is written, so that the two expected values match what is on disk and
  // the load gets as far as the missing chunk.
  auto coverage = scan_coverage(world, "minecraft:overworld", "region");
  ASSERT_TRUE(coverage) << coverage.error();
  json on_disk = generated(world);
  on_disk["expectedWorldFingerprint"] = coverage->world_fingerprint;
  on_disk["expectedCoverageRevision"] = coverage->world_revision;
  const fs::path folder = provision({{"fake-headless.json", R"({"mode":"missing"})"}});

  // Collects relative paths at any depth. It shows files added or removed, not changed contents.
  const auto listing = [](const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) names.insert(fs::relative(entry.path(), root).string());
    return names;
  };
  const auto world_before = listing(world);
  for (const json& source : {on_disk, preview("orven-preview-headless-neoforge-v1")}) {
    auto answer = load(source);
    ASSERT_FALSE(answer) << source;
    EXPECT_EQ(answer.error(), "Review block evidence is unavailable for chunk 5,6.") << source;
  }
  EXPECT_EQ(listing(world), world_before);
  EXPECT_EQ(listing(folder / "template"), std::set<std::string>{"fake-headless.json"});
  // The arguments file is the trace of the fake java's run. No preview- folder is listed: a
  // missing chunk does not quarantine the workspace.
  EXPECT_EQ(listing(folder), (std::set<std::string>{"last-headless-args.json", "runtime.json", "template",
                                                    "template/fake-headless.json"}));
  std::set<std::string> data_root;
  for (const auto& entry : fs::directory_iterator(folder.parent_path())) data_root.insert(entry.path().filename());
  EXPECT_EQ(data_root, std::set<std::string>{"preview-headless"});
  EXPECT_TRUE(inspect(on_disk));
}

}  // namespace
}  // namespace strandel::preview_headless
