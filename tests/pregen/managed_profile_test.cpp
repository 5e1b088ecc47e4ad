/*
 * Stores managed world profiles in a temporary config folder, reads them back with managed_profile
 * and checks which pairs of server and world folder are accepted. A relative world folder is
 * joined to the server folder in the result, while the stored document comes back unchanged. A
 * world outside the server is accepted when the profile marks it external and the disk bears that
 * out. The other two tests cover the helpers for paths below the server and for a dimension's
 * region folder, which need no stored profile.
 */
#include "pregen/managed_profile.hpp"

#include <gtest/gtest.h>

#include "pregen/managed_paths.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "tests/pregen/pregen_fixtures.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using testing::message;
using testing::TempDir;
using testing::write_file;

// Shared by two cases: a world that is simply outside, and one whose external mark is text instead
// of a boolean.
const std::string kOutside = "managed world must stay under the server root unless the profile marks it external";

TEST(ManagedProfile, RootRules) {
  TempDir dir;
  const std::string base = dir.path().string();
  // These two worlds are real because an external world is looked up on disk. The /srv/a paths in
  // the cases need not exist, since the rules for them work on the path alone.
  write_file(dir / "ext/world/level.dat", "x");
  write_file(dir / "w/level.dat", "x");
  // The default for world lets most cases leave it out; it is given where the folder read differs
  // from the stored text, as with a relative worldRoot.
  struct Case {
    json document;  // serverRoot and worldRoot given as members
    std::string message;  // empty: accepted
    std::string world = {};  // the world folder read, when not the stored one
  };
  // Folders are compared by whole components, so /srv/ab/world is not below /srv/a although the
  // text starts alike. Roots are not trimmed: " /srv/a" counts as relative, while a world root of
  // nothing but blanks counts as missing.
  const std::vector<Case> cases{
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/a"}}, ""},
      {{{"serverRoot", "/srv/a/"}, {"worldRoot", "/srv/a/world"}}, ""},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/a/./world/"}}, ""},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/ab/world"}}, kOutside},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/a/../b"}}, ""},
      {{{"serverRoot", " /srv/a"}, {"worldRoot", "/srv/a/w"}}, "managed roots must be absolute"},
      // A relative world folder (a server's level-name) lies in the server folder.
      {{{"serverRoot", "/srv/a/"}, {"worldRoot", "w"}}, "", "/srv/a/w"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "./worlds/w"}}, "", "/srv/a/./worlds/w"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "../w"}}, "managed world path escaped server root"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "w/../../b"}}, "managed world path escaped server root"},
      {{{"serverRoot", "srv/a"}, {"worldRoot", "w"}}, "managed roots must be absolute"},
      {{{"worldRoot", "/srv/a"}}, "managed serverRoot missing"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", " \t"}}, "managed worldRoot missing"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", 5}}, "managed worldRoot missing"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", base + "/ext/world"}, {"externalWorld", "true"}}, kOutside},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", base + "/ext/world"}, {"externalWorld", true}}, ""},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", base + "/ext/none"}, {"externalWorld", true}},
       "external managed world must contain level.dat"},
      {{{"serverRoot", base + "/w/server"}, {"worldRoot", base + "/w"}, {"externalWorld", true}},
       "external managed world must not contain the server root"},
  };
  for (const auto& c : cases) {
    json document = c.document;
    document["schema"] = document_kind_schema(PregenDocumentKind::managed_world);
    // Each case overwrites the document "p", so the read that follows sees this case alone.
    ASSERT_TRUE(write_document_to_dir(dir / "config", PregenDocumentKind::managed_world, "p", document));
    auto profile = managed_profile(dir / "config", "p");
    if (c.message.empty()) {
      ASSERT_TRUE(profile) << c.document.dump() << ": " << profile.error();
      EXPECT_EQ(profile->server_root, document["serverRoot"]);
      // An absolute root comes back as it was stored, with "./" or a final slash kept. A relative
      // one is joined without tidying: "./worlds/w" becomes /srv/a/./worlds/w.
      EXPECT_EQ(profile->world_root, c.world.empty() ? document["worldRoot"].get<std::string>() : c.world);
      EXPECT_EQ(profile->document, document);
    } else {
      EXPECT_EQ(message(profile), c.message) << c.document.dump();
    }
  }
  // A well-formed id without a document is "not registered". "a.b" was never stored either, yet
  // gets the message about ids, so the id is checked before the lookup.
  EXPECT_EQ(message(managed_profile(dir / "config", "absent")), "managed world profile is not registered");
  EXPECT_EQ(message(managed_profile(dir / "config", "a.b")),
            "pregen document id must use 1-96 ASCII letters, digits, '-' or '_'");
}

TEST(ManagedProfile, SafeJoin) {
  // An empty second string means refusal. mods/../x.jar would still end up below the server, but a
  // ".." is refused, not worked out; a leading "./" is allowed and stays in the result.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"mods/x.jar", "/srv/a/mods/x.jar"},
      {"./mods/x.jar", "/srv/a/./mods/x.jar"},
      {"mods/../x.jar", ""},
      {"/etc/passwd", ""},
      {"..", ""},
  };
  for (const auto& [relative, joined] : cases) {
    auto result = safe_join("/srv/a", relative);
    if (!joined.empty()) {
      EXPECT_EQ(result.value_or(fs::path()), fs::path(joined)) << relative;
    }
    if (joined.empty()) {
      EXPECT_EQ(message(result), "managed runtime path escaped server root") << relative;
    }
  }
}

// The nether is listed twice and its first entry has no region folder. The lookup stops at that
// first match, so the folder in the second entry is not used. Ids must match in case, and a blank
// folder counts as none.
TEST(ManagedProfile, RegionRoots) {
  const json document = json::parse(R"({"dimensions":[
    {"dimensionId":"minecraft:overworld","regionRoot":"/w/region"},
    {"dimensionId":"minecraft:the_nether"},
    {"dimensionId":"minecraft:the_nether","regionRoot":"/w/DIM-1/region"},
    {"dimensionId":"minecraft:the_end","regionRoot":"  "}]})");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"minecraft:overworld", "/w/region"},
      {"Minecraft:Overworld", ""},
      {"minecraft:the_nether", ""},
      {"minecraft:the_end", ""},
  };
  for (const auto& [id, root] : cases) {
    auto found = managed_region_root(document, id);
    if (root.empty()) {
      EXPECT_EQ(message(found), "managed dimension " + id + " has no region root");
    } else {
      // value_or turns an unexpected refusal into an ordinary mismatch, without reading a value
      // that is not there.
      EXPECT_EQ(found.value_or(""), root);
    }
  }
  // An empty list and a document without dimensions both give an error for the caller to handle,
  // not an exception.
  EXPECT_FALSE(managed_region_root(json::parse(R"({"dimensions":[]})"), "x"));
  EXPECT_FALSE(managed_region_root(json::object(), "x"));
}

}  // namespace
}  // namespace strandel::pregen
