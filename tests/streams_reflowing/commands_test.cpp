/*
 * Drives the two Streams Reflowing commands through a real dispatcher, with JSON arguments as a
 * page would send them, on a profile written to a temporary folder. A typical run inspects the
 * profile for its configuration fingerprint, hands that back with the changes, and inspects again
 * to see the effect. Expected failures are compared by their text, because that text is what the
 * caller receives.
 */
#include "streams_reflowing/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "dispatch/dispatcher.hpp"
#include "streams_reflowing/config_patch.hpp"
#include "streams_reflowing/profile.hpp"
#include "tests/support/streams_profile.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class StreamsCommands : public ::testing::Test {
 protected:
  // The commands are registered before the table is moved into the dispatcher. That is why the
  // dispatcher is an optional filled here and not a plain member.
  StreamsCommands() {
    CommandTable table;
    register_streams_reflowing_commands(table);
    dispatcher.emplace(std::move(table), CommandEnv{AppHandle{}, std::make_shared<SharedState>()},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }

  // A failed call is recorded but does not end the test; the caller goes on with a null JSON
  // value.
  ordered_json ok(std::string_view name, const json& args) {
    auto result = dispatcher->call_sync(name, args);
    if (!result) ADD_FAILURE() << name << ": " << result.error();
    return result ? std::get<ordered_json>(*result) : ordered_json();
  }
  // Counterpart of `ok`: an unexpected success is recorded and gives an empty string, which then
  // also fails the comparison with the message.
  std::string failure(std::string_view name, const json& args) {
    auto result = dispatcher->call_sync(name, args);
    if (result) ADD_FAILURE() << name << " succeeded";
    return result ? std::string() : result.error();
  }
  // Without a fingerprint this runs an inspection to get the current one. Tests that want a stale
  // one, or that have removed the configuration, must pass it in.
  json apply_args(const json& changes, std::optional<std::string> fingerprint = {}) {
    return {{"request",
             {{"profilePath", p.game.string()},
              {"expectedConfigFingerprint", fingerprint ? *fingerprint : inspected()["configFingerprint"].get<std::string>()},
              {"changes", changes}}}};
  }
  ordered_json inspected() { return ok("inspect_streams_reflowing_profile", {{"profilePath", p.game.string()}}); }

  // Declaration order matters: the profile is written inside this folder, so the folder has to be
  // constructed first.
  testing::TempDir tmp;
  testing::StreamsProfile p = testing::write_streams_profile(tmp / "profile");
  std::optional<Dispatcher> dispatcher;
};

TEST_F(StreamsCommands, InspectAndApply) {
  ordered_json before = inspected();
  EXPECT_EQ(before["available"], true);
  EXPECT_EQ(before["values"]["plateSize"], 512);

  ordered_json result = ok("apply_streams_reflowing_config", apply_args({{"plateSize", 2048}, {"generateRivers", false}}));
  EXPECT_EQ(result["configPath"], p.config.string());
  EXPECT_THAT(result["backupPath"].get<std::string>(),
              MatchesRegex(".*/config/streamsreflowing-common\\.toml\\.qrn-backup-[0-9]{8}-[0-9]{6}"));
  // Sorted by name, not in the order in which the changes were given.
  EXPECT_EQ(result["changedKeys"], ordered_json({"generateRivers", "plateSize"}));
  ordered_json after = inspected();
  // The answer already carries the fingerprint of the new file, equal to what a fresh inspection
  // reports.
  EXPECT_EQ(result["configFingerprint"], after["configFingerprint"]);
  EXPECT_EQ(after["values"]["plateSize"], 2048);
  EXPECT_EQ(after["values"]["generateRivers"], false);
  EXPECT_EQ(testing::read_file(result["backupPath"].get<std::string>()), testing::streams_config_text());

  // The old fingerprint no longer matches.
  EXPECT_EQ(failure("apply_streams_reflowing_config", apply_args({{"plateSize", 1}}, before["configFingerprint"])),
            std::string(streams_reflowing::kConfigChangedText));
}

TEST_F(StreamsCommands, ErrorsReachThePageUnchanged) {
  EXPECT_EQ(failure("inspect_streams_reflowing_profile", {{"profilePath", (tmp / "gone").string()}}),
            "profile path does not exist: " + (tmp / "gone").string());
  EXPECT_THAT(failure("inspect_streams_reflowing_profile", json::object()),
              HasSubstr("invalid args `profilePath` for command `inspect_streams_reflowing_profile`"));
  EXPECT_EQ(failure("apply_streams_reflowing_config", apply_args({{"plateSize", 9000}})),
            "Streams Reflowing setting plateSize is outside its supported range");
  EXPECT_EQ(failure("apply_streams_reflowing_config", apply_args(json::object())),
            "No Streams Reflowing config changes were provided");

  // A missing configuration gets the fingerprint message before anything else.
  const std::string fingerprint = inspected()["configFingerprint"];
  fs::remove(p.config);
  EXPECT_EQ(failure("apply_streams_reflowing_config", apply_args({{"plateSize", 1}}, fingerprint)),
            std::string(streams_reflowing::kConfigChangedText));

  // Malformed requests: null, a string, one without its other fields, a number as path, and an
  // array as changes. They fail while the arguments are decoded, so the message names the argument
  // and the command.
  for (const json& request : {json(nullptr), json("x"), json({{"profilePath", p.game.string()}}),
                              json({{"profilePath", 1}, {"expectedConfigFingerprint", "x"}, {"changes", json::object()}}),
                              json({{"profilePath", "x"}, {"expectedConfigFingerprint", "x"}, {"changes", json::array()}})})
    EXPECT_THAT(failure("apply_streams_reflowing_config", {{"request", request}}),
                HasSubstr("invalid args `request` for command `apply_streams_reflowing_config`"))
        << request.dump();
}

}  // namespace
}  // namespace strandel
