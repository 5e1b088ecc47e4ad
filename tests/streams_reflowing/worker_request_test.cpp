/*
 * Covers the work done before any process exists: reading the page's JSON into a StartRequest,
 * validating it, deriving the identities that name a worker and finding a Java program. Validation
 * and identity tests start from one valid request and change what they are about, so a different
 * result can be traced to that change. The Java search depends on JAVA_HOME and PATH, which belong
 * to the whole process, so its fixture remembers their values and sets up an environment in which
 * nothing is found until a test adds a candidate.
 */
#include "streams_reflowing/worker_request.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/hash.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::streams_reflowing::worker {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Passes every check as it stands; the "valid" case below proves this, and the other cases rely on
// it for their single fault.
StartRequest valid_request() {
  StartRequest r;
  r.profile_path = "/games/profile";
  r.profile_fingerprint = "sha256:abc";
  r.neoforge_version = "21.1.77";
  r.seed = "12345";
  r.dimension = "minecraft:overworld";
  r.eula_accepted = true;
  r.third_party_execution_accepted = true;
  return r;
}

std::string check(const StartRequest& r) {
  auto valid = validate_start_request(r);
  return valid ? "" : valid.error();
}

TEST(WorkerRequest, ValidationReportsTheFirstFailingCheck) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the edits capture nothing.
    void (*edit)(StartRequest&);
    const char* message;
  };
  // The two consent cases also make the profile path relative. Their messages show that consent
  // comes before the path, and the EULA before the third-party consent.
  const Case cases[] = {
      {"valid", [](StartRequest&) {}, ""},
      {"no consent at all",
       [](StartRequest& r) {
         r.eula_accepted = false;
         r.third_party_execution_accepted = false;
         r.profile_path = "relative";
       },
       "The operator must explicitly accept the Minecraft EULA before exact preview."},
      {"no third-party consent",
       [](StartRequest& r) {
         r.third_party_execution_accepted = false;
         r.profile_path = "relative";
       },
       "Explicit third-party mod execution consent is required."},
      {"relative profile", [](StartRequest& r) { r.profile_path = "profile"; },
       "Streams Reflowing profile path must be absolute."},
      {"blank fingerprint", [](StartRequest& r) { r.profile_fingerprint = " \t "; },
       "Source profile fingerprint is required."},
      {"relative java", [](StartRequest& r) { r.java_executable = "java"; }, "Java executable must be absolute."},
      {"blank java passes", [](StartRequest& r) { r.java_executable = "  "; }, ""},
      {"missing java file passes", [](StartRequest& r) { r.java_executable = "/nowhere/java"; }, ""},
      {"beta version", [](StartRequest& r) { r.neoforge_version = "21.1.77-beta"; },
       "NeoForge version contains unsupported characters."},
      {"empty version", [](StartRequest& r) { r.neoforge_version = ""; },
       "NeoForge version contains unsupported characters."},
      {"bad dimension last", [](StartRequest& r) { r.dimension = "overworld"; },
       "Dimension must be a valid namespaced identifier."},
  };
  for (const auto& c : cases) {
    // A fresh request for each case keeps one edit from leaking into the next.
    StartRequest r = valid_request();
    c.edit(r);
    EXPECT_EQ(check(r), c.message) << c.name;
  }
}

// Exactly one colon with text on both sides, in lower case ASCII. A slash is allowed after the
// colon but not before it: my_mod:caves/deep passes and mod/x:y does not.
TEST(WorkerRequest, DimensionIdentifiers) {
  const std::pair<const char*, bool> cases[] = {
      {"minecraft:overworld", true}, {"my_mod:caves/deep", true}, {"a.b-c:d_e.f-g/h", true},
      {"overworld", false},          {"Minecraft:overworld", false}, {"minecraft:", false},
      {":x", false},                 {"a:b:c", false},               {"minecraft:over world", false},
      {"minecraft:nether\xC3\xA9", false}, {"mod/x:y", false},
  };
  for (const auto& [text, ok] : cases) {
    auto valid = validate_dimension(text);
    EXPECT_EQ(valid.has_value(), ok) << text;
    if (!valid) {
      EXPECT_EQ(valid.error(), "Dimension must be a valid namespaced identifier.");
    }
  }
}

TEST(WorkerRequest, ReadsThePageObject) {
  // A null javaExecutable reads as not given, configOverrides may be left out, and the unknown key
  // is ignored.
  json page = {{"profilePath", "/p"},   {"profileFingerprint", "f"}, {"javaExecutable", nullptr},
               {"neoforgeVersion", "21.1.77"}, {"seed", "1"}, {"dimension", "minecraft:overworld"},
               {"eulaAccepted", true},  {"thirdPartyExecutionAccepted", true}, {"unknown", 3}};
  auto read = read_start_request(page, "start");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->java_executable);
  EXPECT_TRUE(read->config_overrides.empty());

  json bad = page;
  // Leaving the overrides out is fine, but an explicit null is refused, unlike for javaExecutable.
  bad["configOverrides"] = nullptr;
  EXPECT_FALSE(read_start_request(bad, "start"));
  bad = page;
  bad.erase("seed");
  auto missing = read_start_request(bad, "start");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `seed`"), std::string::npos) << missing.error();
}

TEST(WorkerRequest, IdentityFollowsItsInputsOnly) {
  StartRequest a = valid_request();
  a.config_overrides = {{"plateSize", 2048}, {"generateRivers", false}};
  StartRequest b = a;
  b.config_overrides.clear();
  // The same overrides are added in a different order, and the version and Java differ as well.
  // None of this may change the identity, or an equal preview would get a second cache entry.
  b.config_overrides.emplace("generateRivers", false);
  b.config_overrides.emplace("plateSize", 2048);
  b.neoforge_version = "21.1.80";
  b.java_executable = "/opt/java/bin/java";
  EXPECT_EQ(overrides_identity(a), overrides_identity(b));

  StartRequest none = valid_request();
  // Without overrides the hash is taken over the text {}, so the identity has the same form
  // whether or not overrides are present.
  EXPECT_EQ(overrides_identity(none), "sha256:abc:overrides:" + to_hex(sha256(std::string_view("{}"))));

  auto id = [](std::string_view config, std::string_view seed) {
    return exact_cache_identity("sha256:adapter", "sha256:jar", "o", config, seed, "minecraft:overworld");
  };
  // Seven characters for "sha256:" and 64 hex digits for the 32 bytes of the hash.
  EXPECT_EQ(id("runtime-defaults", "1").size(), 7u + 64u);
  EXPECT_TRUE(id("runtime-defaults", "1").starts_with("sha256:"));
  EXPECT_NE(id("runtime-defaults", "1"), id("sha256:config", "1"));
  EXPECT_NE(id("runtime-defaults", "1"), id("runtime-defaults", "2"));
  // Length framing: moving a byte from one input to the next changes the identity.
  EXPECT_NE(exact_cache_identity("ab", "c", "", "", "", ""), exact_cache_identity("a", "bc", "", "", "", ""));
}

class JavaSearch : public ::testing::Test {
 protected:
  JavaSearch() {
    // Copied into a string because the pointer from getenv may become invalid once the variable is
    // changed.
    saved_home = getenv("JAVA_HOME") ? std::optional<std::string>(getenv("JAVA_HOME")) : std::nullopt;
    saved_path = getenv("PATH") ? std::optional<std::string>(getenv("PATH")) : std::nullopt;
    ::unsetenv("JAVA_HOME");
    ::setenv("PATH", (dir / "empty").c_str(), 1);
  }
  ~JavaSearch() override {
    if (saved_home) ::setenv("JAVA_HOME", saved_home->c_str(), 1);
    if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
    else ::unsetenv("PATH");
  }
  fs::path java(const std::string& where) {
    write_file(dir / where, "#!/bin/sh\n");
    return dir / where;
  }
  TempDir dir;
  std::optional<std::string> saved_home, saved_path;
};

// Adds candidates from the weakest to the strongest and leaves the earlier ones in place, so each
// new answer shows which source outranks the rest: PATH, then JAVA_HOME, then the launcher's file,
// then the requested path.
TEST_F(JavaSearch, CandidatesInOrder) {
  const fs::path profile = dir / "instance/.minecraft";
  fs::create_directories(profile);
  const fs::path requested = java("requested/java");
  const fs::path from_cfg = java("cfg/bin/java");
  const fs::path home = java("home/bin/java");
  const fs::path on_path = java("bin2/java");

  auto found = [&](std::optional<std::string> ask) {
    auto r = resolve_java(ask, profile);
    return r ? r->string() : r.error();
  };
  EXPECT_EQ(found(std::nullopt), "No absolute Java 21 executable was found for the exact worker.");

  ::setenv("PATH", ("relative:" + (dir / "bin1").string() + ":" + (dir / "bin2").string()).c_str(), 1);
  // The relative entry and bin1, which was never created, are passed over, and the search goes on
  // to the third entry.
  EXPECT_EQ(found(std::nullopt), on_path.string());
  ::setenv("JAVA_HOME", (dir / "home").c_str(), 1);
  EXPECT_EQ(found(std::nullopt), home.string());
  // The launcher's file beside the profile folder, written on Windows.
  write_file(dir / "instance/instance.cfg", "name=x\r\nJavaPath=" + from_cfg.string() + "\r\nJavaPath=/other\r\n");
  // The first JavaPath line wins over the later /other, and the carriage return of the Windows
  // line ending does not end up in the path.
  EXPECT_EQ(found(std::nullopt), from_cfg.string());
  // One inside the profile folder comes first, but a blank before the path makes it relative.
  write_file(profile / "instance.cfg", "JavaPath= " + requested.string() + "\n");
  EXPECT_EQ(found(std::nullopt), from_cfg.string());
  // A requested program that does not exist is no error; the search moves on to the next source,
  // as it does for the blank request below.
  EXPECT_EQ(found("/missing/java"), from_cfg.string());
  EXPECT_EQ(found("  "), from_cfg.string());
  EXPECT_EQ(found(requested.string()), requested.string());
}

}  // namespace
}  // namespace strandel::streams_reflowing::worker
