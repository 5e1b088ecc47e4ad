// Chunk presence of a managed dimension through the page's command, against
// region files and controller documents written by the test.

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "chunk_manager/chunk_manager.hpp"
#include "chunk_manager/commands.hpp"
#include "tests/chunk_manager/managed_world_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::RegionWriter;

// Runs the presence command against a temporary world registered as profile p1, so a test writes
// region files or controller documents and compares the answer as text. Calls go through a real
// dispatcher, which finds the profile by the document the constructor stored under `config`. The
// temporary folder is declared first because the paths and the dispatcher's folders derive from
// it, and so it also outlives them. The last test skips the command for most of its cases and
// calls the resolver directly with the same `config`.
class ChunkPresenceTest : public ::testing::Test {
 protected:
  ChunkPresenceTest()
      : config(dir / "config"),
        world(dir / "world"),
        dispatcher(table(), CommandEnv{testing::test_app_handle(testing::temp_app_folders(dir)),
                                       std::make_shared<SharedState>()}) {
    document = testing::register_managed_world(config, "p1", world);
  }
  static CommandTable table() {
    CommandTable t;
    register_chunk_manager_commands(t);
    return t;
  }
  // Gives the error message or the dumped JSON as one string, so a single comparison covers both
  // outcomes and a failure shows what came instead. The result is an ordered_json, which keeps its
  // keys as inserted, so the expected texts depend on key order too.
  std::string inspect(const std::string& profile, const std::string& dimension, const json& chunks) {
    auto result = dispatcher.call_sync("inspect_managed_world_chunks",
                                       json{{"profileId", profile}, {"dimensionId", dimension}, {"chunks", chunks}});
    if (!result) return result.error();
    return std::get<ordered_json>(*result).dump();
  }
  // A failed assertion here returns from this helper only; the calling test is marked failed but
  // goes on.
  void save(const std::string& profile, const json& doc) {
    ASSERT_TRUE(pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, profile, doc));
  }
  static json chunk(int x, int z) { return json{{"x", x}, {"z", z}}; }

  testing::TempDir dir;
  fs::path config;
  fs::path world;
  // The document as registered for p1. Tests read its fingerprint, or copy it and spoil one field.
  json document;
  Dispatcher dispatcher;
};

TEST_F(ChunkPresenceTest, EachKindAnswersFromItsLocationTable) {
  RegionWriter terrain;
  // A slot is x + 32 * z inside the region. Slot 1023 is (31, 31), and region -1 starts at chunk
  // -32, so it is chunk (-1, -1); slot 0 is the region's first corner, (-32, -32).
  terrain.put(1023, "x").put(0, "x");  // (-1, -1) and (-32, -32) in r.-1.-1
  terrain.write(world / "region", -1, -1);
  RegionWriter().put(0, "x").write(world / "region", 1, 0);           // (32, 0)
  RegionWriter().put(32, "x").put(5 + 32, "x").write(world / "region", 0, 0);  // (0, 1), (5, 1)
  RegionWriter().put(32, "x").write(world / "entities", 0, 0);        // (0, 1)
  RegionWriter().put(1023, "x").write(world / "poi", -1, -1);         // (-1, -1)
  // Slot 31 is x 31, z 0 of r.-1.0, so chunk (-1, 0). No terrain file exists for that region,
  // which shows that the three kinds are looked up independently.
  RegionWriter().put(31, "x").write(world / "poi", -1, 0);            // (-1, 0)

  // Eight chunks are asked for with (5, 1) twice, and seven come back: duplicates are merged and
  // the answer is sorted by x, then z, whatever the order of the request. Chunk (33, 0) shares a
  // file with (32, 0) but has an empty slot, so it is listed with all three false and not left
  // out.
  EXPECT_EQ(inspect("p1", "minecraft:overworld",
                    json::array({chunk(5, 1), chunk(-1, 0), chunk(5, 1), chunk(-1, -1), chunk(32, 0), chunk(0, 1),
                                 chunk(33, 0), chunk(-32, -32)})),
            R"([{"x":-32,"z":-32,"terrain":true,"entities":false,"poi":false},)"
            R"({"x":-1,"z":-1,"terrain":true,"entities":false,"poi":true},)"
            R"({"x":-1,"z":0,"terrain":false,"entities":false,"poi":true},)"
            R"({"x":0,"z":1,"terrain":true,"entities":true,"poi":false},)"
            R"({"x":5,"z":1,"terrain":true,"entities":false,"poi":false},)"
            R"({"x":32,"z":0,"terrain":true,"entities":false,"poi":false},)"
            R"({"x":33,"z":0,"terrain":false,"entities":false,"poi":false}])");

  // The nether lives in DIM-1: nothing written there yet.
  RegionWriter().put(0, "x").write(world / "DIM-1" / "region", 0, 0);
  EXPECT_EQ(inspect("p1", "minecraft:the_nether", json::array({chunk(0, 0)})),
            R"([{"x":0,"z":0,"terrain":true,"entities":false,"poi":false}])");

  // An empty request is a success with an empty list, not an error.
  EXPECT_EQ(inspect("p1", "minecraft:overworld", json::array()), "[]");

  // A folder or a dangling link where a file belongs is no file: absent.
  fs::create_directories(world / "entities" / "r.1.0.mca");
  // The link's target is never created. Terrain for (32, 0) was written above in r.1.0, so the
  // answer keeps that one true and the odd entries neither count as present nor fail the call.
  fs::create_symlink(dir / "gone", world / "poi" / "r.1.0.mca");
  EXPECT_EQ(inspect("p1", "minecraft:overworld", json::array({chunk(32, 0)})),
            R"([{"x":32,"z":0,"terrain":true,"entities":false,"poi":false}])");
}

TEST_F(ChunkPresenceTest, ShortHeadersAndAChangedWorldFailTheWholeCall) {
  RegionWriter().put(0, "x").write(world / "region", 0, 0);
  // An empty file holds no chunks; a short one is damaged.
  testing::write_file(world / "entities" / "r.0.0.mca", "");
  EXPECT_EQ(inspect("p1", "minecraft:overworld", json::array({chunk(0, 0)})),
            R"([{"x":0,"z":0,"terrain":true,"entities":false,"poi":false}])");
  // The location table is 1,024 entries of 4 bytes, 4,096 in all, so this file is one byte short
  // of it. The call now fails although the terrain file of the same chunk is readable.
  testing::write_file(world / "entities" / "r.0.0.mca", std::string(4095, '\1'));
  EXPECT_EQ(inspect("p1", "minecraft:overworld", json::array({chunk(0, 0)})),
            "invalid Anvil header during inspection: " + (world / "entities" / "r.0.0.mca").string());
  // Only chunks whose files are short fail.
  EXPECT_EQ(inspect("p1", "minecraft:overworld", json::array({chunk(-1, 0)})),
            R"([{"x":-1,"z":0,"terrain":false,"entities":false,"poi":false}])");

  // The fingerprint is the hex SHA-256 of level.dat's bytes. It is kept from the registered
  // document so that the message can be checked for both the old and the new value.
  const std::string before = document["fingerprint"];
  const std::string level = testing::write_level_dat(world, 99);
  // Even a request for no chunks is refused once level.dat differs, so the fingerprint is checked
  // whether or not there is a region to read.
  EXPECT_EQ(inspect("p1", "minecraft:overworld", json::array()),
            "managed world fingerprint changed: expected " + before + ", actual " + to_hex(sha256(level)));
}

// A presence read is bounded as a reset is: by the distinct regions it
// spans, and so by its chunks. The page reads one region's 1,024 chunks at a
// time, with at most 64 regions in view: all 64 of them in one request still
// fit. One region more is refused in words before anything is read, the
// document and the world's level.dat included.
TEST_F(ChunkPresenceTest, ARequestIsBoundedByItsRegions) {
  // Slot 0 of r.7.-1 is chunk (224, -32), the single chunk present in the large request below.
  RegionWriter().put(0, "x").write(world / "region", 7, -1);
  // Lays regions out in rows of eight, with region x from 0 to 7 and region z from -4 upwards.
  // Region 31 is r.7.-1 (31 % 8 = 7, 31 / 8 - 4 = -1), and region 64 would open a ninth row at
  // r.0.4.
  auto regions = [](int count, int chunks_each) {
    json chunks = json::array();
    for (int region = 0; region < count; ++region) {
      for (int i = 0; i < chunks_each; ++i) chunks.push_back(chunk(region % 8 * 32 + i % 32, (region / 8 - 4) * 32 + i / 32));
    }
    return chunks;
  };
  const json largest = regions(64, 1024);
  ASSERT_EQ(largest.size(), 65536u);
  const json answer = json::parse(inspect("p1", "minecraft:overworld", largest));
  ASSERT_EQ(answer.size(), 65536u);
  EXPECT_EQ(answer[0], json::parse(R"({"x":0,"z":-128,"terrain":false,"entities":false,"poi":false})"));
  // The last chunk of region 63, which is r.7.3: x is 7 * 32 + 31 = 255 and z is 3 * 32 + 31 =
  // 127.
  EXPECT_EQ(answer[65535], json::parse(R"({"x":255,"z":127,"terrain":false,"entities":false,"poi":false})"));
  // Exactly one hit shows that the planted chunk was found and that no other region picked up its
  // slot.
  EXPECT_EQ(std::ranges::count_if(answer, [](const json& p) { return p["terrain"] == true; }), 1);

  const std::string refused =
      "The request spans more than 64 regions; chunk presence is read for at most 64 regions (65,536 chunks) at a "
      "time. Ask for fewer.";
  // Only 65 chunks, far below 65,536, so it is the number of regions that refuses this request.
  EXPECT_EQ(inspect("p1", "minecraft:overworld", regions(65, 1)), refused);
  // Duplicates of the 64 regions' chunks add none.
  json repeated = largest;
  // The list now has 131,072 entries, so a limit on the raw length would refuse it; the distinct
  // chunks are still 65,536.
  repeated.insert(repeated.end(), largest.begin(), largest.end());
  EXPECT_EQ(json::parse(inspect("p1", "minecraft:overworld", repeated)).size(), 65536u);
  // Before anything is read: a profile that is not registered, and a world
  // without level.dat, are not even looked at.
  EXPECT_EQ(inspect("absent", "minecraft:overworld", regions(65, 1)), refused);
  // Removed only now, because the requests above that succeed need level.dat for the fingerprint
  // check.
  fs::remove(world / "level.dat");
  EXPECT_EQ(inspect("p1", "minecraft:overworld", regions(1000, 1)), refused);
}

TEST_F(ChunkPresenceTest, ProfilesAndDimensionsResolveOnlyAsRegistered) {
  // Keeps the real world and its fingerprint and swaps in a single dimension, so a refusal comes
  // from the dimension's roots alone.
  auto with_dimension = [&](json dimension) {
    return testing::managed_world_document(world, document["fingerprint"], json::array({std::move(dimension)}));
  };
  auto dim = [](std::string region, std::string entities, std::string poi) {
    return json{{"dimensionId", "d"}, {"regionRoot", region}, {"entityRoot", entities}, {"poiRoot", poi}};
  };
  json no_world_root = document;
  no_world_root.erase("worldRoot");
  json no_server_root = document;
  no_server_root.erase("serverRoot");
  // With the server root relative too, there is nothing absolute to resolve the world against,
  // unlike `in_server` below, where only the world is relative.
  json relative_server = document;
  relative_server["serverRoot"] = "server";
  relative_server["worldRoot"] = "world";
  // A world named as a server names it, relative to its server folder.
  json in_server = with_dimension(dim("region", "entities", "poi"));
  in_server["worldRoot"] = world.filename().string();
  // Climbs out of the server folder and names a folder beside it, so the world's path no longer
  // lies under the server root.
  json leaving_server = in_server;
  leaving_server["worldRoot"] = "../" + world.filename().string();
  // An object where a list belongs is reported like a missing list.
  json no_dimensions = document;
  no_dimensions["dimensions"] = json::object();
  // A root with a parent reference is refused even when it would end up inside the world:
  // "a/../poi" comes to "poi" and still fails, while "./DIM1//region/" is only tidied to
  // DIM1/region. The three roots must also share one parent folder, which becomes the answer.
  struct Case {
    const char* name;
    json doc;  // stored as profile "c"; null stores nothing
    std::string dimension;
    std::string answer;  // the dimension root, or the error
  } cases[] = {
      {"at the root", with_dimension(dim("region", "entities", "poi")), "d", world.string()},
      {"in a subfolder", with_dimension(dim("DIM1/region", "DIM1/entities", "DIM1/poi")), "d", (world / "DIM1").string()},
      {"spelt loosely", with_dimension(dim("./DIM1//region/", "DIM1/./entities", "DIM1/poi/")), "d",
       (world / "DIM1").string()},
      {"parent reference", with_dimension(dim("../region", "entities", "poi")), "d", "path escaped managed root"},
      {"absolute", with_dimension(dim("/tmp/region", "entities", "poi")), "d", "path escaped managed root"},
      {"poi escapes", with_dimension(dim("region", "entities", "a/../poi")), "d", "path escaped managed root"},
      {"not siblings", with_dimension(dim("DIM1/region", "DIM2/entities", "DIM1/poi")), "d",
       "managed dimension must use sibling region/entities/poi roots"},
      {"not named region", with_dimension(dim("DIM1/regions", "DIM1/entities", "DIM1/poi")), "d",
       "managed dimension must use sibling region/entities/poi roots"},
      {"no poi root", with_dimension(json{{"dimensionId", "d"}, {"regionRoot", "region"}, {"entityRoot", "entities"}}),
       "d", "managed poiRoot missing"},
      {"id in another case", with_dimension(dim("region", "entities", "poi")), "D", "managed dimension is not registered"},
      {"no worldRoot", no_world_root, "minecraft:overworld", "managed worldRoot missing"},
      {"no serverRoot", no_server_root, "minecraft:overworld", "managed serverRoot missing"},
      {"relative roots", relative_server, "minecraft:overworld", "managed roots must be absolute"},
      {"relative to the server folder", in_server, "d", world.string()},
      {"leaving the server folder", leaving_server, "d",
       "managed world must stay under the server root unless the profile marks it external"},
      {"no dimensions", no_dimensions, "minecraft:overworld", "managed dimensions missing"},
      {"not registered", nullptr, "d", "managed world profile is not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the document of the case before. Without this the last case, which stores nothing,
    // would find its predecessor's document and not report an unregistered profile.
    fs::remove(config / "pregen-controller" / "managed-world-c.json");
    if (!c.doc.is_null()) save("c", c.doc);
    // Asks the resolver itself, as the command's answer lists chunks and would not show which
    // folder was chosen.
    auto resolved = resolve_managed_dimension(config, "c", c.dimension);
    EXPECT_EQ(resolved ? resolved->dimension_root.string() : resolved.error(), c.answer);
  }
  // The dot is outside the allowed characters, so the id is refused as malformed although profile
  // p1 exists.
  EXPECT_EQ(resolve_managed_dimension(config, "p1.json", "d").error(),
            "pregen document id must use 1-96 ASCII letters, digits, '-' or '_'");
  // The command refuses malformed coordinates as arguments.
  EXPECT_EQ(inspect("p1", "minecraft:overworld", json::array({json{{"x", 1LL << 40}, {"z", 0}}})),
            "invalid args `chunks` for command `inspect_managed_world_chunks`: invalid value: integer `1099511627776`, "
            "expected i32");
}

}  // namespace
}  // namespace strandel
