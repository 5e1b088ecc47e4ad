// The catalogue command through the dispatcher.
#include "world_observatory/resources/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kCommand = "load_world_observatory_resource_catalog";

class ResourceCommands : public ::testing::Test {
 protected:
  ResourceCommands() {
    CommandTable table;
    register_world_observatory_resources_commands(table);
    dispatcher.emplace(std::move(table), CommandEnv{AppHandle{}, std::make_shared<SharedState>()},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }
  testing::TempDir tmp;
  // Optional because the command table must be filled before the dispatcher takes it over by move,
  // which happens in the constructor body. Declared after tmp, so it is destroyed before the
  // temporary folder goes.
  std::optional<Dispatcher> dispatcher;
};

TEST_F(ResourceCommands, AnswersTheRecordForASingleJarProfile) {
  const auto jar = testing::shared_dir() / "fixtures" / "client-1.21.1.jar";
  auto result = dispatcher->call_sync(
      kCommand, {{"request", {{"profilePath", jar.string()}, {"profileFingerprint", "fp"},
                              {"blockStates", {"minecraft:stone", "minecraft:stone"}}}}});
  ASSERT_TRUE(result) << result.error();
  const auto& record = std::get<ordered_json>(*result);
  EXPECT_EQ(record["schema"], "orven-strandel.world-observatory-resource-catalog.v1");
  EXPECT_EQ(record["resourceStack"][0]["id"], "source:client-1.21.1.jar");
  EXPECT_EQ(record["resourceStack"][0]["kind"], "mod_assets");
  // The request names minecraft:stone twice and the count is 1, so duplicates are merged before
  // counting.
  EXPECT_EQ(record["summary"]["requestedBlockStates"], 1);
  EXPECT_EQ(record["entries"][0]["status"], "resolved");
  EXPECT_EQ(record["limitations"].size(), 6u);  // a lone jar is no client layer
}

TEST_F(ResourceCommands, RefusesBadRequestsAndMissingProfiles) {
  auto missing = dispatcher->call_sync(kCommand, json::object());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("invalid args `request` for command `load_world_observatory_resource_catalog`"));
  // The request may also be a positional array: path, fingerprint, block states. Two strings leave
  // out the third, hence length 2.
  auto short_array = dispatcher->call_sync(kCommand, {{"request", {"/p", "fp"}}});
  ASSERT_FALSE(short_array);
  EXPECT_THAT(short_array.error(), HasSubstr("invalid length 2"));
  // All three positions are filled, so decoding passes and the path check is what answers.
  // json::array() is spelled out because a bare {} would become null.
  auto absent = dispatcher->call_sync(kCommand, {{"request", {(tmp / "absent").string(), "fp", json::array()}}});
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error(), StartsWith("Resource profile path does not exist: "));
  // The folder exists, so the fingerprint is what gets refused; two spaces count as empty.
  auto blank = dispatcher->call_sync(kCommand, {{"request", {tmp.path().string(), "  ", json::array()}}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "World Observatory resource profile fingerprint must not be empty.");
  const std::string twice =
      R"({"request":{"profilePath":"/a","profilePath":"/b","profileFingerprint":"fp","blockStates":[]}})";
  // A parsed object keeps one value per key, so the repeated profilePath shows only in the raw
  // text, passed as the third argument.
  auto repeated = dispatcher->call_sync(kCommand, parse_json(twice).value(), twice);
  ASSERT_FALSE(repeated);
  EXPECT_THAT(repeated.error(), StartsWith("invalid args `request` for command `load_world_observatory_resource_catalog`: "
                                           "duplicate field `profilePath`"));
}

}  // namespace
}  // namespace strandel
