/*
 * Sends JSON commands through a real Dispatcher and compares the exact replies and error texts
 * given while no worker runs. The fixture holds one temporary folder and one dispatcher, so the
 * test changes the next outcome by writing a file into that folder or by editing the JSON it
 * sends. It begins with a request that has several faults at once and mends or adds them step by
 * step, which pins down the order in which the commands check.
 */
#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "streams_reflowing/commands.hpp"
#include "streams_reflowing/worker_prepare.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/streams_worker.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

class WorkerCommands : public ::testing::Test {
 protected:
  WorkerCommands() {
    CommandTable table;
    register_streams_reflowing_commands(table);
    dispatcher.emplace(std::move(table), CommandEnv{testing::test_app_handle(testing::temp_app_folders(dir)), nullptr},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }
  // Returns the error text. A call that succeeds is recorded as a test failure and gives an empty
  // string, so callers can compare the result directly.
  std::string failure(std::string_view name, const json& args) {
    auto result = dispatcher->call_sync(name, args);
    if (result) ADD_FAILURE() << name << " succeeded";
    return result ? std::string() : result.error();
  }
  // Must stay above the dispatcher: members are destroyed in reverse order, so the folder outlives
  // the dispatcher whose app handle was built from folders under it.
  testing::TempDir dir;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(WorkerCommands, ChecksComeInTheirOrder) {
  json start = {{"request",
                 {{"profilePath", "relative"}, {"profileFingerprint", ""}, {"neoforgeVersion", "x"}, {"seed", "1"},
                  {"dimension", "bad"}, {"eulaAccepted", false}, {"thirdPartyExecutionAccepted", false}}}};
  // No adapter anywhere: said before the request's own faults.
  EXPECT_EQ(failure("start_streams_reflowing_worker", start),
            std::string(streams_reflowing::worker::kAdapterMissingText));
  // The page asks the same before anything is ticked.
  auto adapter = dispatcher->call_sync("streams_reflowing_adapter_status", json::object());
  ASSERT_TRUE(adapter) << adapter.error();
  EXPECT_EQ(std::get<json>(*adapter),
            (json{{"available", false}, {"path", nullptr}, {"reason", streams_reflowing::worker::kAdapterMissingText}}));
  testing::write_file(dir / "resources/resources/streams_reflowing/orven_qrn_sr_adapter.jar", "x");
  adapter = dispatcher->call_sync("streams_reflowing_adapter_status", json::object());
  ASSERT_TRUE(adapter) << adapter.error();
  EXPECT_EQ(std::get<json>(*adapter)["available"], true);
  EXPECT_EQ(std::get<json>(*adapter)["path"],
            (dir / "resources/resources/streams_reflowing/orven_qrn_sr_adapter.jar").string());
  // The path, version and dimension are still bad, so this answer shows that consent is checked
  // before them.
  EXPECT_EQ(failure("start_streams_reflowing_worker", start),
            "The operator must explicitly accept the Minecraft EULA before exact preview.");
  // The EULA is still not accepted, yet the missing field is what gets reported: the object is
  // read in full before its values are judged.
  start["request"].erase("seed");
  EXPECT_NE(failure("start_streams_reflowing_worker", start).find("missing field `seed`"), std::string::npos);

  json sample = {{"request",
                  {{"fingerprint", "sha256:x"}, {"dimension", "Bad"}, {"minX", 0}, {"minZ", 0}, {"maxX", 0}, {"maxZ", 1},
                   {"margin", -1}}}};
  // The span from minX 0 to maxX 0 and the margin of -1 are wrong too, but the dimension is
  // checked first.
  EXPECT_EQ(failure("sample_streams_reflowing_region", sample), "Dimension must be a valid namespaced identifier.");
  sample["request"]["dimension"] = "minecraft:overworld";
  EXPECT_EQ(failure("sample_streams_reflowing_region", sample), "Exact sample bounds must span 1..=32768 blocks.");
  sample["request"]["maxX"] = 10;
  sample["request"]["margin"] = 0;
  // With 0 to 10 by 0 to 1 and no margin the request is valid, so the call gets as far as looking
  // for a worker.
  EXPECT_EQ(failure("sample_streams_reflowing_region", sample), "Exact Streams Reflowing worker is not running");
  // A fraction is refused while the arguments are read, before the search for a running worker.
  sample["request"]["minX"] = 0.5;
  EXPECT_NE(failure("sample_streams_reflowing_region", sample).find("invalid args `request`"), std::string::npos);

  for (const char* name : {"streams_reflowing_worker_status", "stop_streams_reflowing_worker"}) {
    auto result = dispatcher->call_sync(name, json::object());
    ASSERT_TRUE(result) << result.error();
    // Comparing the dumped text also fixes the order of the keys, which a comparison of json
    // values would not.
    EXPECT_EQ(std::get<ordered_json>(*result).dump(),
              R"({"running":false,"ready":false,"pid":null,"fingerprint":null,"workerRoot":null})");
  }
}

}  // namespace
}  // namespace strandel
