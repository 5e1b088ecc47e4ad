// One managed-world document read by the chunk commands and by
// Pre-generation: every spelling of its world folder is taken by both as the
// same folder, or refused by both in the same words before anything is
// written.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "chunk_manager/chunk_manager.hpp"
#include "chunk_manager/commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "managed_world/managed_profile.hpp"
#include "pregen/commands.hpp"
#include "tests/chunk_manager/managed_world_fixture.hpp"
#include "tests/chunk_manager/reset_world_fixture.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/managed_server.hpp"
#include "tests/support/region_writer.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

using testing::snapshot_entries;

// Runs the chunk and pregen commands through one dispatcher against one saved profile document and
// checks that both areas answer in the same text. The fixture supplies a temporary folder, a
// dispatcher holding both command sets and the config folder where documents are saved. The first
// two tests rewrite the document of profile "p" for each row of a table, take a snapshot, call the
// resolvers and the commands, and, where the root is refused, compare the tree with the snapshot.
// The last test saves no document and varies the profile id alone.
class ManagedWorldReading : public ::testing::Test {
 protected:
  ManagedWorldReading()
      : dispatcher(table(), CommandEnv{testing::test_app_handle(testing::temp_app_folders(dir)),
                                       std::make_shared<SharedState>()}) {
    // Asked of the dispatcher's own app handle, so that documents the tests save here are the ones
    // its commands read. This has to wait for the constructor body, since config is declared last
    // and the dispatcher must exist first.
    config = *app_config_dir(dispatcher.env().app);
  }
  static CommandTable table() {
    CommandTable t;
    register_chunk_manager_commands(t);
    register_pregen_commands(t);
    return t;
  }
  // The command's answer, or "" when it took the world.
  std::string refusal(const std::string& command, const json& args) {
    // The value of a successful call is dropped, so this suits checks that care only whether a
    // command refused. A test that needs the answer itself calls the dispatcher directly.
    auto result = dispatcher.call_sync(command, args);
    return result ? "" : result.error();
  }

  // Declared before the dispatcher because members are built in this order: the app folders handed
  // to the dispatcher lie in this one. Destruction runs the other way, so the dispatcher is gone
  // before its folder is.
  testing::TempDir dir;
  Dispatcher dispatcher;
  fs::path config;
};

// A row passes only if two direct readings, the inspection, a reset plan and a staged job agree on
// one answer. Rows that are refused go on to the commands that would change a world.
TEST_F(ManagedWorldReading, EveryAreaTakesOrRefusesTheSameWorldFolder) {
  // The server sits one level down so that "outside the server root" still lies inside srv. One
  // snapshot of srv then covers the server, the folder beside it and the link's target.
  const fs::path srv = dir / "srv";
  const fs::path server = srv / "server";
  const fs::path elsewhere = srv / "elsewhere";
  json base = testing::write_managed_server(config, server, "p", true);
  base["dimensions"] = json::array({testing::managed_dimension_entry("minecraft:overworld", "")});
  // Each folder a document may lead to is a world of its own, with its own
  // level.dat: the fingerprint check then proves which folder was read.
  std::map<fs::path, std::string> fingerprints;
  // Incremented before use, so the worlds get seeds 2 to 6 and no two level.dat files are given
  // the same one.
  std::int64_t seed = 1;
  for (const fs::path& world : {server / "world", server / "a" / "b", server, elsewhere, srv / "disk" / "world"}) {
    fingerprints[world] = to_hex(sha256(testing::write_level_dat(world, ++seed)));
    // Puts chunk (0, 0) in each world's region r.0.0, which is the chunk that the commands below
    // select.
    testing::RegionWriter().put(testing::chunk_index(0, 0), "x").write(world / "region", 0, 0);
  }
  // A world folder that is a link to another disk.
  fs::create_symlink(srv / "disk" / "world", server / "linked");
  // The map compares paths by their spelling and doesn't follow links, so the link needs a key of
  // its own for the lookup by fingerprint_of. The digest is that of the target, because reading
  // level.dat through the link gives the target's bytes.
  fingerprints[server / "linked"] = fingerprints[srv / "disk" / "world"];

  const std::string outside = "managed world must stay under the server root unless the profile marks it external";
  struct Case {
    const char* name;
    std::string world_root;
    // Unset leaves the externalWorld key out of the document, while false writes it. Both must
    // refuse a folder outside the server; only true lets it through.
    std::optional<bool> external;
    fs::path fingerprint_of;  // the folder whose level.dat the document records
    // One field serves both outcomes: an answer starting with "/" is an accepted folder, and
    // anything else is the refusal's text. For example "world/../../elsewhere" steps back over
    // world, then over server, and lands on srv/elsewhere: accepted under that name when marked
    // external, refused otherwise.
    std::string answer;       // the folder both read, or their refusal
  } cases[] = {
      {"a level-name", "world", {}, server / "world", (server / "world").string()},
      {"a level-name after ./", "./world", {}, server / "world", (server / "world").string()},
      {"a . inside", "a/./b", {}, server / "a" / "b", (server / "a" / "b").string()},
      {"a trailing .", "world/.", {}, server / "world", (server / "world").string()},
      {"a doubled separator", "a//b", {}, server / "a" / "b", (server / "a" / "b").string()},
      {"absolute inside", (server / "world").string(), {}, server / "world", (server / "world").string()},
      {"absolute inside, marked external", (server / "world").string(), true, server / "world",
       (server / "world").string()},
      {"absolute inside, spelt loosely", server.string() + "/./world/", {}, server / "world",
       (server / "world").string()},
      {"absolute outside", elsewhere.string(), {}, elsewhere, outside},
      {"absolute outside, marked external", elsewhere.string(), true, elsewhere, elsewhere.string()},
      {"absolute outside, marked false", elsewhere.string(), false, elsewhere, outside},
      {"absolute, out through ..", server.string() + "/../elsewhere", {}, elsewhere, outside},
      {"empty", "", {}, server, "managed worldRoot missing"},
      {"blank", " ", {}, server, "managed worldRoot missing"},
      // A ".." steps back over the folder before it, in either spelling, and
      // the folder it leads to is judged and shown as any other.
      {"..", "..", {}, server, outside},
      {"out through ..", "world/../../elsewhere", {}, elsewhere, outside},
      {"out through .., marked external", "world/../../elsewhere", true, elsewhere, elsewhere.string()},
      {"absolute, out through .., marked external", server.string() + "/world/../../elsewhere", true, elsewhere,
       elsewhere.string()},
      {"back in through ..", "a/../world", {}, server / "world", (server / "world").string()},
      {"a link to another disk", "linked", {}, server / "linked", (server / "linked").string()},
  };
  const json chunks = json::array({json{{"x", 0}, {"z", 0}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json document = base;
    document["worldRoot"] = c.world_root;
    // Rows without a flag need the key to be absent, whatever the base document or an earlier row
    // held.
    document.erase("externalWorld");
    if (c.external) document["externalWorld"] = *c.external;
    // at() throws if a row names a folder with no recorded digest, where operator[] would quietly
    // add an empty one and the row would fail for the wrong reason.
    document["fingerprint"] = fingerprints.at(c.fingerprint_of);
    ASSERT_TRUE(pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, "p", document));
    // Gives each row a server without a config folder, whatever earlier rows left there. It comes
    // before the snapshot, so the removal isn't counted as a change; removing a folder that
    // doesn't exist is no error.
    fs::remove_all(server / "config");
    // Taken before the first reading, so the comparison at the end of a refused row also covers
    // the inspection, the plan and the staging attempt.
    const auto before = snapshot_entries(srv);

    // The folder each area's reading names, or its refusal.
    auto chunk_world = resolve_managed_world(config, "p");
    auto pregen_world = pregen::managed_profile(config, "p");
    // Compared as text on purpose: as paths, "a//b" and "a/b" are equal, so a doubled separator
    // left in the answer would go unnoticed.
    EXPECT_EQ(chunk_world ? chunk_world->world_root.string() : chunk_world.error(), c.answer);
    EXPECT_EQ(pregen_world ? pregen_world->world_root : pregen_world.error(), c.answer);

    // The commands take what they read (the fingerprint matches only in the
    // folder meant), or refuse in the same words.
    const bool taken = c.answer.starts_with('/');
    const std::string refused = taken ? "" : c.answer;
    // The Chunks area shows and inspects that folder.
    auto inspected = dispatcher.call_sync("inspect_managed_world_root", json{{"profileId", "p"}});
    // An answer lacking worldRoot reads as "", which matches no row, so a missing key fails the
    // check instead of slipping by.
    EXPECT_EQ(inspected ? std::get<ordered_json>(*inspected).value("worldRoot", "") : inspected.error(), c.answer);
    // For accepted rows this expects "", so the plan must also get past the fingerprint check, not
    // just find a folder.
    EXPECT_EQ(refusal("plan_managed_world_chunk_reset",
                      json{{"profileId", "p"}, {"dimensionId", "minecraft:overworld"}, {"chunks", chunks}}),
              refused);
    // The job repeats the document's own profile id and fingerprint, so on a refused row the world
    // folder is the only thing in it to object to.
    EXPECT_EQ(refusal("stage_managed_pregen_job",
                      json{{"profileId", "p"},
                           {"job",
                            {{"schema", "orven-strandel.pregen-runtime-job.v2"}, {"operation", "generate"},
                             {"profileId", "p"}, {"profileFingerprint", document["fingerprint"]},
                             {"dimensionId", "minecraft:overworld"}, {"chunks", chunks}, {"jobId", "j"}}}}),
              refused);
    // Accepted rows stop here, before the commands that reset, restore or discard; those are tried
    // only where a refusal is expected.
    if (taken) continue;
    // A refusal comes before anything is written: no session.lock, no
    // region file changed, no job.
    EXPECT_EQ(refusal("reset_managed_world_chunks", json{{"profileId", "p"}, {"dimensionId", "minecraft:overworld"},
                                                         {"operationId", "op"}, {"chunks", chunks},
                                                         {"protectionOverrideIds", json::array()}}),
              refused);
    // No operation "op" was ever started, so the expected text also shows that the world folder is
    // judged before the operation is looked up. The same holds for the discard below.
    EXPECT_EQ(refusal("restore_managed_world_chunks",
                      json{{"profileId", "p"}, {"dimensionId", "minecraft:overworld"}, {"operationId", "op"}}),
              refused);
    EXPECT_EQ(refusal("discard_managed_world_chunk_operation", json{{"profileId", "p"}, {"operationId", "op"}}),
              refused);
    // Listing is the exception: it succeeds although the world folder is refused. In the control
    // character test the same command has to refuse.
    EXPECT_EQ(refusal("list_managed_world_chunk_operations", json{{"profileId", "p"}}), "");
    EXPECT_EQ(snapshot_entries(srv), before);
  }
}

// A server or world folder holding a NUL or another control character is
// one the system cannot be given whole, nor an answer show: every command
// refuses it in the same words, before any file is touched.
TEST_F(ManagedWorldReading, EveryAreaRefusesARootHoldingAControlCharacterAlike) {
  const fs::path server = dir / "server";
  json base = testing::write_managed_server(config, server, "p", true);
  base["dimensions"] = json::array({testing::managed_dimension_entry("minecraft:overworld", "")});
  const json chunks = json::array({json{{"x", 0}, {"z", 0}}});
  // Builds the expected text from the document key and four hex digits: worldRoot with 000A gives
  // "managed worldRoot holds a control character (U+000A); name the folder without it".
  const auto refusal_for = [](const char* key, const char* code) {
    return std::string("managed ") + key + " holds a control character (U+" + code +
           "); name the folder without it";
  };
  using namespace std::string_literals;
  // Rows with a NUL need the s suffix: "..\0"s is three characters long, while a plain literal
  // would end at the NUL and leave a valid "..". U+0085 and U+009B take two bytes each in UTF-8,
  // C2 85 and C2 9B, so a search for bytes below 0x20 would miss them.
  struct Case {
    const char* key;
    std::string root;
    std::string answer;
  } cases[] = {
      {"worldRoot", "..\0"s, refusal_for("worldRoot", "0000")},
      {"worldRoot", server.string() + "/..\0"s, refusal_for("worldRoot", "0000")},
      {"worldRoot", "world\0/x"s, refusal_for("worldRoot", "0000")},
      {"worldRoot", "wor\nld", refusal_for("worldRoot", "000A")},
      {"worldRoot", server.string() + "/world\r", refusal_for("worldRoot", "000D")},
      {"worldRoot", "world\t2", refusal_for("worldRoot", "0009")},
      {"worldRoot", "\x1b[31mworld", refusal_for("worldRoot", "001B")},
      {"worldRoot", "world\x7f", refusal_for("worldRoot", "007F")},
      {"worldRoot", "world\u0085", refusal_for("worldRoot", "0085")},
      {"serverRoot", server.string() + "/..\0"s, refusal_for("serverRoot", "0000")},
      {"serverRoot", server.string() + "\n", refusal_for("serverRoot", "000A")},
      {"serverRoot", server.string() + "\u009b", refusal_for("serverRoot", "009B")},
  };
  // The arguments don't depend on the row, so the list is built once. The job is an empty object
  // and neither "op" nor "j" exists, so the root's refusal must come ahead of complaints about
  // those.
  const std::pair<std::string, json> calls[] = {
      {"inspect_managed_world_root", {{"profileId", "p"}}},
      {"inspect_managed_world_chunks", {{"profileId", "p"}, {"dimensionId", "minecraft:overworld"}, {"chunks", chunks}}},
      {"plan_managed_world_chunk_reset",
       {{"profileId", "p"}, {"dimensionId", "minecraft:overworld"}, {"chunks", chunks}}},
      {"reset_managed_world_chunks",
       {{"profileId", "p"}, {"dimensionId", "minecraft:overworld"}, {"operationId", "op"}, {"chunks", chunks},
        {"protectionOverrideIds", json::array()}}},
      {"restore_managed_world_chunks", {{"profileId", "p"}, {"dimensionId", "minecraft:overworld"}, {"operationId", "op"}}},
      {"discard_managed_world_chunk_operation", {{"profileId", "p"}, {"operationId", "op"}}},
      {"list_managed_world_chunk_operations", {{"profileId", "p"}}},
      {"stage_managed_pregen_job", {{"profileId", "p"}, {"job", json::object()}}},
      {"launch_managed_pregen_runner", {{"profileId", "p"}}},
      {"read_stable_managed_pregen_checkpoint", {{"profileId", "p"}, {"dimensionId", "minecraft:overworld"}, {"jobId", "j"}}},
      {"read_pregen_eula_state", {{"profileId", "p"}}},
      {"accept_pregen_eula", {{"profileId", "p"}, {"accepted", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + json(c.root).dump());
    json document = base;
    // Replaces one root and leaves the other as the base has it, so the refusal can only concern
    // the key under test.
    document[c.key] = c.root;
    ASSERT_TRUE(pregen::write_document_to_dir(config, pregen::PregenDocumentKind::managed_world, "p", document));
    // Covers the whole temporary folder, not just the server. It must follow the saving of the
    // document, which would otherwise show up as a change.
    const auto saved = snapshot_entries(dir.path());
    EXPECT_EQ(resolve_managed_world(config, "p").error(), c.answer);
    for (const auto& [command, args] : calls) {
      SCOPED_TRACE(command);
      EXPECT_EQ(refusal(command, args), c.answer);
    }
    EXPECT_EQ(snapshot_entries(dir.path()), saved);
  }
  // The snapshots show only that no row changed anything. These checks add that the files aren't
  // there at all, not even from the setup.
  EXPECT_FALSE(fs::exists(server / "eula.txt"));
  EXPECT_FALSE(fs::exists(server / "world" / "session.lock"));
  EXPECT_FALSE(fs::exists(config / "chunk-operations"));
}

// A malformed profile id is refused before any file is read, by every
// command that takes one, in one wording.
TEST_F(ManagedWorldReading, EveryAreaRefusesAMalformedProfileIdAlike) {
  const std::string rule = "pregen document id must use 1-96 ASCII letters, digits, '-' or '_'";
  const json chunks = json::array({json{{"x", 0}, {"z", 0}}});
  // The empty id and the one of 97 letters lie just outside the allowed 1 to 96. The others each
  // hold a character the rule excludes: a dot or slash, a space, or a letter beyond ASCII.
  const std::vector<std::string> ids = {"", "../x", "p1.json", "a b", "w\u00f6rld", std::string(97, 'a')};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    // Built anew for each id, since the id is part of the arguments. No document exists in this
    // test, so a command that looked for one first couldn't give the expected wording.
    const std::pair<std::string, json> calls[] = {
        {"inspect_managed_world_root", {{"profileId", id}}},
        {"inspect_managed_world_chunks", {{"profileId", id}, {"dimensionId", "d"}, {"chunks", chunks}}},
        {"plan_managed_world_chunk_reset", {{"profileId", id}, {"dimensionId", "d"}, {"chunks", chunks}}},
        {"reset_managed_world_chunks",
         {{"profileId", id}, {"dimensionId", "d"}, {"operationId", "op"}, {"chunks", chunks},
          {"protectionOverrideIds", json::array()}}},
        {"restore_managed_world_chunks", {{"profileId", id}, {"dimensionId", "d"}, {"operationId", "op"}}},
        {"discard_managed_world_chunk_operation", {{"profileId", id}, {"operationId", "op"}}},
        {"list_managed_world_chunk_operations", {{"profileId", id}}},
        {"stage_managed_pregen_job", {{"profileId", id}, {"job", json::object()}}},
        {"read_pregen_eula_state", {{"profileId", id}}},
    };
    for (const auto& [command, args] : calls) {
      SCOPED_TRACE(command);
      EXPECT_EQ(refusal(command, args), rule);
    }
  }
  EXPECT_FALSE(fs::exists(config / "chunk-operations"));
}

}  // namespace
}  // namespace strandel
