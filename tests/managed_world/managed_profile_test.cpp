/*
 * Checks how a stored managed-world profile is read back and how a dimension's region folder is
 * looked up in it. The first test writes documents into a temporary config folder through the
 * control store and reads them with managed_profile, so storing and reading are exercised
 * together. The second hands parsed JSON straight to managed_region_root and needs no files.
 * Refusals from managed_profile are compared by their whole text, so a change of wording there has
 * to be repeated here.
 */
#include "managed_world/managed_profile.hpp"

#include <gtest/gtest.h>

#include "managed_world/pregen_control_store.hpp"
#include "tests/support/expected_message.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::pregen {
namespace {

using testing::message;
using testing::TempDir;
using testing::write_file;

const std::string kOutside = "managed world must stay under the server root unless the profile marks it external";

// Most cases use /srv paths that the test does not create, so those are judged on the text of the
// path. The external cases need a real level.dat, which is why two worlds are written under the
// temporary folder first.
TEST(ManagedProfile, RootRules) {
  TempDir dir;
  const std::string base = dir.path().string();
  write_file(dir / "ext/world/level.dat", "x");
  write_file(dir / "w/level.dat", "x");
  struct Case {
    // The schema member is left out here and added in the loop.
    json document;  // serverRoot and worldRoot given as members
    std::string message;  // empty: accepted
    // Left empty, it means that the profile must give back worldRoot exactly as it was stored.
    std::string world = {};  // the world folder read, when not the stored one
  };
  // Containment goes by whole path components after the dots are resolved: /srv/ab/world starts
  // with the text "/srv/a" but lies outside it, and w/../../b under /srv/a ends up at /srv/b. The
  // world folder may be the server folder itself. A string "true" does not mark a world as
  // external, the boolean does. An external world must hold level.dat and must not be a parent of
  // the server folder.
  const std::vector<Case> cases{
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/a"}}, ""},
      {{{"serverRoot", "/srv/a/"}, {"worldRoot", "/srv/a/world"}}, ""},
      {{{"serverRoot", "/"}, {"worldRoot", "/world"}}, ""},
      // One spelling of the folder, whatever the document's.
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/a/./world/"}}, "", "/srv/a/world"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "//srv//a/world/."}}, "", "/srv/a/world"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/ab/world"}}, kOutside},
      // A ".." steps back over the component before it, in either root.
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/a/../b"}}, kOutside},
      {{{"serverRoot", "/srv/x/../a"}, {"worldRoot", "/srv/x/../a/world"}}, "", "/srv/a/world"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "/srv/a/x/../world"}}, "", "/srv/a/world"},
      {{{"serverRoot", " /srv/a"}, {"worldRoot", "/srv/a/w"}}, "managed roots must be absolute"},
      // A relative world folder (a server's level-name) lies in the server folder.
      {{{"serverRoot", "/srv/a/"}, {"worldRoot", "w"}}, "", "/srv/a/w"},
      {{{"serverRoot", "/srv/a//"}, {"worldRoot", "worlds/main"}}, "", "/srv/a/worlds/main"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "./worlds/w"}}, "", "/srv/a/worlds/w"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "w/."}}, "", "/srv/a/w"},
      {{{"serverRoot", "/"}, {"worldRoot", "world"}}, "", "/world"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "."}}, "", "/srv/a"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", ".."}}, kOutside},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "../w"}}, kOutside},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "w/../../b"}}, kOutside},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", "w/../x"}}, "", "/srv/a/x"},
      {{{"serverRoot", "srv/a"}, {"worldRoot", "w"}}, "managed roots must be absolute"},
      {{{"worldRoot", "/srv/a"}}, "managed serverRoot missing"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", ""}}, "managed worldRoot missing"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", " \t"}}, "managed worldRoot missing"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", 5}}, "managed worldRoot missing"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", base + "/ext/world"}, {"externalWorld", "true"}}, kOutside},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", base + "/ext/world"}, {"externalWorld", true}}, ""},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", base + "/ext/./world/"}, {"externalWorld", true}}, "",
       base + "/ext/world"},
      {{{"serverRoot", "/srv/a"}, {"worldRoot", base + "/ext/none"}, {"externalWorld", true}},
       "external managed world must contain level.dat"},
      {{{"serverRoot", base + "/w/server"}, {"worldRoot", base + "/w"}, {"externalWorld", true}},
       "external managed world must not contain the server root"},
  };
  // The id stays "p", so every case replaces the document stored by the one before.
  for (const auto& c : cases) {
    json document = c.document;
    // Added to the copy before it is stored, so the comparison of the whole document below covers
    // the schema as well.
    document["schema"] = document_kind_schema(PregenDocumentKind::managed_world);
    ASSERT_TRUE(write_document_to_dir(dir / "config", PregenDocumentKind::managed_world, "p", document));
    auto profile = managed_profile(dir / "config", "p");
    if (c.message.empty()) {
      ASSERT_TRUE(profile) << c.document.dump() << ": " << profile.error();
      // The server root keeps its stored spelling, "/srv/a/" with its slash, while the world root
      // is compared in its cleaned form.
      EXPECT_EQ(profile->server_root, document["serverRoot"]);
      EXPECT_EQ(profile->world_root, c.world.empty() ? document["worldRoot"].get<std::string>() : c.world);
      EXPECT_EQ(profile->document, document);
    } else {
      EXPECT_EQ(message(profile), c.message) << c.document.dump();
    }
  }
  // "absent" is a well-formed id that was never stored; "a.b" was not stored either, but the dot
  // in it gets it refused for its form instead.
  EXPECT_EQ(message(managed_profile(dir / "config", "absent")), "managed world profile is not registered");
  EXPECT_EQ(message(managed_profile(dir / "config", "a.b")),
            "pregen document id must use 1-96 ASCII letters, digits, '-' or '_'");
}

TEST(ManagedProfile, RegionRoots) {
  // The nether is listed twice and its first entry has no regionRoot. The first match decides, so
  // the usable second entry is not reached. The end has a root of blanks, which counts as none.
  const json document = json::parse(R"({"dimensions":[
    {"dimensionId":"minecraft:overworld","regionRoot":"/w/region"},
    {"dimensionId":"minecraft:the_nether"},
    {"dimensionId":"minecraft:the_nether","regionRoot":"/w/DIM-1/region"},
    {"dimensionId":"minecraft:the_end","regionRoot":"  "}]})");
  // An empty second value means an error is expected. The capitals in "Minecraft:Overworld" show
  // that ids are compared exactly.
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
      // With value_or a failed lookup shows up as an unequal string, not as a read of a missing
      // value.
      EXPECT_EQ(found.value_or(""), root);
    }
  }
  // An empty list and a document without the member both end in an error, not in an exception from
  // the JSON library.
  EXPECT_FALSE(managed_region_root(json::parse(R"({"dimensions":[]})"), "x"));
  EXPECT_FALSE(managed_region_root(json::object(), "x"));
}

}  // namespace
}  // namespace strandel::pregen
