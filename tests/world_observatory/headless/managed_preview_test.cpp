/*
 * Exercises acquire_managed_preview_tiles from request to tiles, with a fake Java program standing
 * in for the server. Each Runtime builds its own temporary folder holding runtime.json and a
 * server template, and the tests steer the fake by writing fake-headless.json into that template.
 * A call checks the request and config, copies the template into a preview- workspace, runs the
 * program there and reads back the chunks its manifest names. The tests then look at what is left:
 * nothing after a success, a quarantined workspace after a failed run, and no workspace at all
 * when the request was refused early.
 */
#include "world_observatory/headless/managed_preview.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace strandel::preview_headless {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Chunks = std::vector<std::pair<std::int32_t, std::int32_t>>;

// A full 2 by 2 rectangle, the shape a request must have, so tests about other matters pass the
// chunk checks.
const Chunks kSquare{{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// A runtime folder with a server template whose Java is the fake one.
struct Runtime {
  // Leaves a runtime that is ready to use. The jar sits in a subfolder so that a test can see the
  // template being copied in depth.
  Runtime() {
    fs::create_directories(server_template / "mods");
    testing::write_file(server_template / "mods" / "headless.jar", "jar");
    testing::write_file(server_template / "server.properties", "motd=template\n");
    write_config(config());
  }

  // A valid config, returned as a fresh value that a test can alter and write back.
  json config() const {
    return {{"schema", kRuntimeSchema},
            {"javaExecutable", STRANDEL_FAKE_JAVA},
            {"serverTemplate", server_template.string()},
            {"launchArguments", {"-Xms256M"}}};
  }
  void write_config(const json& value) const { testing::write_file(folder / "runtime.json", value.dump()); }
  // The settings go into the template, so the workspace's copy of it takes them along. They stay
  // in force for later calls until they are written again.
  void knobs(const json& value) const { testing::write_file(server_template / "fake-headless.json", value.dump()); }

  // By default this runs the fake program with a flag that is never set. Tests pass their own flag
  // to cancel, or their own runtime to watch the calls.
  std::expected<PreviewTiles, std::string> acquire(const Chunks& chunks = kSquare, std::uint64_t generation = 7,
                                                   const std::atomic<bool>* cancelled = nullptr,
                                                   const PreviewHeadlessRuntime* runtime = nullptr) {
    PreviewBlockSource source{"rev-3", "fp", "cfg", "orven-preview-headless-neoforge-v1", "orven_vantrel:vantrel",
                                seed};
    BlockVolumeBatch request{chunks, "res-1", generation, 0, 0, -4, 2, lod};
    static const std::atomic<bool> never{false};
    static const ProcessPreviewHeadlessRuntime process;
    return acquire_managed_preview_tiles(root.path(), source, request, runtime ? *runtime : process,
                                         cancelled ? *cancelled : never);
  }

  std::vector<fs::path> workspaces() const {
    std::vector<fs::path> out;
    // Takes any name with the prefix, including folders that are not of the workspace form.
    // Directory order is unspecified, so the result is sorted to make comparisons stable.
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("preview-")) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The order matters: folder is built from root, and server_template from folder.
  testing::TempDir root;
  fs::path folder = root / "preview-headless";
  fs::path server_template = folder / "template";
  std::string seed = "42";
  std::uint8_t lod = 0;
};

class ManagedPreview : public ::testing::Test, public Runtime {};

TEST_F(ManagedPreview, SuccessReadsTheChunksAndLeavesNoWorkspace) {
  auto tiles = acquire();
  ASSERT_TRUE(tiles) << tiles.error();
  ASSERT_EQ(tiles->size(), 4u);
  const auto& tile = tiles->at({1, 0});
  EXPECT_EQ(tile.identity.source_kind, kTileSourcePreview);
  EXPECT_EQ(tile.identity.chunk_x, 1);
  EXPECT_EQ(tile.identity.source_revision, "rev-3");
  EXPECT_EQ(tile.identity.resource_revision, "res-1");
  EXPECT_EQ(tile.identity.generation_id, 7u);
  EXPECT_EQ(tile.identity.section_count, 2u);
  // Not the fp given in the source but a 64-character value, so the tile carries a fingerprint of
  // its own.
  EXPECT_EQ(tile.identity.source_fingerprint.size(), 64u);
  EXPECT_TRUE(workspaces().empty());

  // The fake program's record of its arguments lies outside the workspace, so it can be read after
  // the workspace is gone. The workspace path is recovered from the request argument and used to
  // check the others.
  const json args = json::parse(testing::read_file(folder / "last-headless-args.json"));
  const std::string workspace = args[1].get<std::string>().substr(std::string("-Dorven.worldgen.headlessPreviewRequest=").size());
  const fs::path ws = fs::path(workspace).parent_path();
  // The order is part of the check: the fixed heap and request properties, then the configured
  // arguments, then the server's own.
  EXPECT_EQ(args, json({"-Xmx2048M", "-Dorven.worldgen.headlessPreviewRequest=" + (ws / "request.json").string(),
                        "-Dorven.worldgen.headlessPreviewWorkspaceRoot=" + folder.string(), "-Xms256M", "--universe",
                        (ws / "server").string(), "--world", "preview-world", "nogui"}));
  // The prefix preview-7- is 10 characters long, so this checks just that the name opens with it;
  // the 7 is the generation of the request. The next line checks that the name ends with the
  // process id in hex.
  EXPECT_EQ(ws.filename().string(), fmt::format("preview-7-{}", ws.filename().string().substr(10)));
  EXPECT_TRUE(ws.filename().string().ends_with(fmt::format("-{:x}", ::getpid())));
}

// Naming chunk 1,1 twice is accepted and still gives four tiles. A partial result is a success as
// well, with one tile for the four chunks asked for, so callers can't assume that each requested
// chunk has one.
TEST_F(ManagedPreview, ResultsThatPass) {
  struct Case {
    json knobs;
    std::size_t tiles;
  };
  const Case cases[] = {
      {{{"result", {{"chunks", {{{"x", 0}, {"z", 0}}, {{"x", 0}, {"z", 1}}, {{"x", 1}, {"z", 0}}, {{"x", 1}, {"z", 1}},
                                {{"x", 1}, {"z", 1}}}}}}},
       4},
      {{{"mode", "partial"}}, 1},
  };
  for (const auto& c : cases) {
    knobs(c.knobs);
    auto tiles = acquire();
    ASSERT_TRUE(tiles) << c.knobs << ": " << tiles.error();
    EXPECT_EQ(tiles->size(), c.tiles) << c.knobs;
  }
}

TEST_F(ManagedPreview, FailedRunsQuarantineTheirWorkspace) {
  struct Case {
    json knobs;
    bool cancel;
    std::string expected;
  };
  // The manifest is read strictly by type: a chunkCount of 4.0 or "4" is refused though it equals
  // 4. Z 4294967296 is 2 to the 32nd and does not fit a 32-bit coordinate. Listing three of the
  // four requested chunks is refused too, under the message about unexpected chunks.
  const Case cases[] = {
      {{{"mode", "fail"}}, false,
       "managed Preview NeoForge exited with exit status: 3; stdout: generating\n; stderr: boom\n"},
      {{{"mode", "flood"}}, false, "managed Preview stdout exceeds its size limit"},
      {{{"mode", "sleep"}}, true, "managed Preview NeoForge was cancelled"},
      {{{"result", {{"chunkCount", 4.0}}}}, false, "managed Preview result manifest identity is invalid"},
      {{{"result", {{"chunkCount", "4"}}}}, false, "managed Preview result manifest identity is invalid"},
      {{{"result", {{"requestId", "other"}}}}, false, "managed Preview result manifest identity is invalid"},
      {{{"result", {{"chunks", json::object()}}}}, false, "managed Preview result manifest has no chunk list"},
      {{{"result", {{"chunks", {{{"x", 0.5}, {"z", 0}}}}}}}, false, "managed Preview result chunk X is invalid"},
      {{{"result", {{"chunks", {{{"x", 0}, {"z", 4294967296}}}}}}}, false, "managed Preview result chunk Z is invalid"},
      {{{"result", {{"chunks", {{{"x", 0}, {"z", 0}}, {{"x", 0}, {"z", 1}}, {{"x", 1}, {"z", 0}}}}}}}, false,
       "managed Preview result manifest names unexpected chunks"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder / "last");
    // Clears the workspace quarantined by the case before, so that the one counted below belongs
    // to this case.
    for (const auto& ws : workspaces()) fs::remove_all(ws);
    knobs(c.knobs);
    std::atomic<bool> cancelled{c.cancel};
    auto tiles = acquire(kSquare, 7, &cancelled);
    ASSERT_FALSE(tiles) << c.knobs;
    EXPECT_EQ(tiles.error(), c.expected) << c.knobs;
    auto left = workspaces();
    ASSERT_EQ(left.size(), 1u) << c.knobs;
    // The note holds exactly the message the caller got.
    EXPECT_EQ(testing::read_file(left[0] / "QUARANTINED.txt"), c.expected);
  }
}

TEST_F(ManagedPreview, ServerPropertiesListenOnlyOnLoopback) {
  // A run that fails keeps its workspace, which is what lets the test read the files prepared for
  // the server.
  knobs({{"mode", "fail"}});
  seed = "-12";
  ASSERT_FALSE(acquire());
  const auto ws = workspaces().at(0);
  const std::string text = testing::read_file(ws / "server" / "server.properties");
  const std::string head =
      "level-name=preview-world\nlevel-seed=-12\nonline-mode=false\nenable-command-block=false\nspawn-protection=0\n"
      "view-distance=2\nsimulation-distance=2\nserver-ip=127.0.0.1\nserver-port=";
  ASSERT_TRUE(text.starts_with(head)) << text;
  // The port differs from run to run, so it is read from the text. stoi stops at the line break
  // after the digits, and the check on the ending then uses the number found.
  const int port = std::stoi(text.substr(head.size()));
  EXPECT_GT(port, 0);
  EXPECT_TRUE(text.ends_with(fmt::format("{}\nwhite-list=true\n", port)));
  EXPECT_EQ(testing::read_file(ws / "server" / "eula.txt"), "eula=true\n");
  EXPECT_EQ(testing::read_file(ws / "server" / "mods" / "headless.jar"), "jar");
  const json request = json::parse(testing::read_file(ws / "request.json"));
  // The seed is text in the source but a number in the request file.
  EXPECT_EQ(request["seed"], -12);
  EXPECT_EQ(request["maxChunkX"], 1);
  EXPECT_EQ(request["schema"], "orven.headless-preview.request.v1");
}

TEST_F(ManagedPreview, TemplateHoldingALinkIsQuarantined) {
  // The link lies in a subfolder of the template, so looking at the top level alone would miss it.
  fs::create_symlink("/etc/hostname", server_template / "mods" / "link.jar");
  auto tiles = acquire();
  ASSERT_FALSE(tiles);
  EXPECT_EQ(tiles.error(), "managed Preview runtime template must not contain links");
  const auto ws = workspaces().at(0);
  EXPECT_EQ(testing::read_file(ws / "QUARANTINED.txt"), tiles.error());
  // The server folder had already been made when the link was met, which is why a workspace exists
  // to be quarantined.
  EXPECT_TRUE(fs::exists(ws / "server"));
}

// Each case spoils one thing in a valid runtime and expects both the message and the absence of a
// workspace. Messages are compared by their start, since some go on with a path or a column. The
// seed cases that delete runtime.json also fix an order: the seed is checked before the config is
// looked for.
TEST_F(ManagedPreview, RequestsRefusedBeforeAnyWorkspace) {
  struct Case {
    std::string name;
    std::function<void(Runtime&)> arrange;
    Chunks chunks;
    std::string expected;
  };
  const std::string outside = "managed Preview runtime config is outside its bounded policy";
  const std::string launch = "managed Preview runtime arguments violate the fixed launch policy";
  auto with = [](std::string key, json value) {
    // Captures by value, because the returned function outlives the call that made it. It changes
    // one member of an otherwise valid config.
    return [key, value](Runtime& t) {
      json c = t.config();
      c[key] = value;
      t.write_config(c);
    };
  };
  auto nothing = [](Runtime&) {};
  auto seed_of = [](std::string s) { return [s](Runtime& t) { t.seed = s; }; };
  json many = json::array();
  // Each argument is harmless in itself, so it is the count of 65 that gets the config refused.
  for (int i = 0; i < 65; ++i) many.push_back("-Dx=1");
  Chunks ten;
  // One straight row, so the shape is a proper rectangle and the number of chunks is the reason
  // for the refusal.
  for (int i = 0; i < 10; ++i) ten.emplace_back(i, 0);
  const Case cases[] = {
      {"L shape", nothing, {{0, 0}, {1, 0}, {2, 0}, {2, 1}}, "managed Preview chunks must form one bounded rectangle"},
      {"ten chunks", nothing, ten, "managed Preview chunk request exceeds its bounded queue"},
      {"no chunks", nothing, {}, "managed Preview chunk request exceeds its bounded queue"},
      {"seed blank", seed_of(" 5"), kSquare, "Preview world seed must be a signed decimal i64."},
      {"seed both signs", seed_of("+-5"), kSquare, "Preview world seed must be a signed decimal i64."},
      {"seed overflow", seed_of("9223372036854775808"), kSquare, "Preview world seed must be a signed decimal i64."},
      {"seed empty", seed_of(""), kSquare, "Preview world seed must be a signed decimal i64."},
      // Seeds that read pass on to the next check.
      {"seed plus", [](Runtime& t) { t.seed = "+5"; fs::remove(t.folder / "runtime.json"); }, kSquare,
       "managed Preview runtime is not provisioned at "},
      {"seed lowest", [](Runtime& t) { t.seed = "-9223372036854775808"; fs::remove(t.folder / "runtime.json"); },
       kSquare, "managed Preview runtime is not provisioned at "},
      {"lod", [](Runtime& t) { t.lod = 1; }, kSquare, "managed Preview NeoForge supports only LOD 0"},
      {"not provisioned", [](Runtime& t) { fs::remove(t.folder / "runtime.json"); }, kSquare,
       "managed Preview runtime is not provisioned at "},
      {"unknown member", with("extra", 1), kSquare,
       "invalid managed Preview runtime config: unknown field `extra`, expected one of `schema`, `javaExecutable`, "
       "`serverTemplate`, `launchArguments` at line 1 column "},
      {"missing member", [](Runtime& t) { json c = t.config(); c.erase("schema"); t.write_config(c); }, kSquare,
       "invalid managed Preview runtime config: missing field `schema` at line 1 column "},
      {"not a record", [](Runtime& t) { t.write_config(5); }, kSquare,
       "invalid managed Preview runtime config: invalid type: integer `5`, expected struct RuntimeConfig at line 1 column 1"},
      {"short array", [](Runtime& t) { t.write_config({"a", "b"}); }, kSquare,
       "invalid managed Preview runtime config: invalid length 2, expected struct RuntimeConfig with 4 elements at line 1 column 9"},
      {"schema", with("schema", "other"), kSquare, outside},
      {"relative java", with("javaExecutable", "fake_java"), kSquare, outside},
      {"template outside", with("serverTemplate", "/tmp"), kSquare, outside},
      {"template relative", with("serverTemplate", "template"), kSquare, outside},
      {"template through ..", [&](Runtime& t) {
         // The folder really exists, and its path begins with the runtime folder's text. Comparing
         // the texts without resolving the path would therefore accept it.
         fs::create_directories(t.root / "elsewhere");
         with("serverTemplate", (t.folder / ".." / "elsewhere").string())(t);
       }, kSquare, outside},
      {"template through a link", [&](Runtime& t) {
         fs::create_directories(t.root / "elsewhere");
         // The path lies inside the runtime folder by name, but the link leads to a folder outside
         // it.
         fs::create_directory_symlink(t.root / "elsewhere", t.folder / "linked");
         with("serverTemplate", (t.folder / "linked").string())(t);
       }, kSquare, outside},
      {"no arguments", with("launchArguments", json::array()), kSquare, outside},
      {"65 arguments", with("launchArguments", many), kSquare, outside},
      {"heap", with("launchArguments", {"-Xmx8G"}), kSquare, launch},
      {"nogui", with("launchArguments", {"nogui"}), kSquare, launch},
      {"request", with("launchArguments", {"-Dorven.worldgen.headlessPreviewRequest=/x"}), kSquare, launch},
      {"world", with("launchArguments", {"--world"}), kSquare, launch},
      {"long", with("launchArguments", {std::string(4097, 'a')}), kSquare, launch},
  };
  for (const auto& c : cases) {
    // A runtime of its own for each case, so a removed or altered config can't affect the next
    // one.
    Runtime t;
    c.arrange(t);
    auto tiles = t.acquire(c.chunks);
    ASSERT_FALSE(tiles) << c.name;
    EXPECT_TRUE(tiles.error().starts_with(c.expected)) << c.name << ": " << tiles.error();
    EXPECT_TRUE(t.workspaces().empty()) << c.name;
  }
  // The launch policy must not match too widely: -Xms is not the heap limit -Xmx, --world-extra
  // merely begins like --world, and --world as the value of a property is allowed.
  EXPECT_TRUE(check_launch_arguments({"-Xms1G", "--world-extra", "-Dfoo=--world"}));
}

TEST_F(ManagedPreview, OnlyTheNewestQuarantinesAreKept) {
  auto make = [&](std::string name, bool quarantined) {
    fs::create_directories(folder / name);
    if (quarantined) testing::write_file(folder / name / "QUARANTINED.txt", "failed");
  };
  // Gives names from preview-1-a1-9 to preview-1-a5-9, made in rising order. The three newest, a3
  // to a5, must survive.
  for (int ms : {1, 2, 3, 4, 5}) make(fmt::format("preview-1-{:x}-9", ms + 0xa0), true);
  make("preview-1-1-9", false);  // not quarantined
  make("preview-other", true);   // not of the workspace form
  // The pruning happens within an ordinary successful call, which leaves no workspace of its own
  // to count.
  ASSERT_TRUE(acquire());
  std::vector<std::string> left;
  for (const auto& ws : workspaces()) left.push_back(ws.filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"preview-1-1-9", "preview-1-a3-9", "preview-1-a4-9", "preview-1-a5-9",
                                            "preview-other"}));
}

// Counts runs that overlap.
class CountingRuntime : public PreviewHeadlessRuntime {
 public:
  std::expected<void, std::string> run(const PreviewHeadlessLaunch& launch,
                                       const std::atomic<bool>& cancelled) const override {
    // The increment returns the count including this run, so 2 means that another one is inside at
    // the same time.
    const int now = ++active;
    int seen = most.load();
    // Raises the maximum without losing another thread's update. When the exchange fails, seen is
    // reloaded with the current value, and the loop ends once that is at least now.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holds the run open long enough for a second, unserialised call to overlap and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto result = ProcessPreviewHeadlessRuntime{}.run(launch, cancelled);
    --active;
    return result;
  }
  // Mutable because run is const in the interface.
  mutable std::atomic<int> active{0}, most{0};
};

TEST_F(ManagedPreview, OverlappingCallsRunOneAfterTheOther) {
  CountingRuntime counting;
  std::expected<PreviewTiles, std::string> first, second;
  // Both calls share one runtime folder and differ in generation. Each thread writes its own
  // result, which is read only after the joins.
  std::thread a([&] { first = acquire(kSquare, 1, nullptr, &counting); });
  std::thread b([&] { second = acquire(kSquare, 2, nullptr, &counting); });
  a.join();
  b.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  // A maximum of exactly 1 shows that the runtime was really used and that the two runs never
  // overlapped.
  EXPECT_EQ(counting.most.load(), 1);
}

}  // namespace
}  // namespace strandel::preview_headless
