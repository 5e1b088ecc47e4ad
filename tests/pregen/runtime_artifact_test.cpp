/*
 * Two functions are held to their exact answers here: one validates the managed runtime named by a
 * server document, the other hashes a file below a server root. Both work on jars written into a
 * temporary folder, and the expected digests are computed from those same files. Refusals are
 * compared as whole texts, so a change of wording in the program must be made here too.
 */
#include "pregen/runtime_artifact.hpp"

#include <gtest/gtest.h>

#include "common/hash.hpp"
#include "tests/pregen/pregen_fixtures.hpp"

namespace strandel::pregen {
namespace {

using testing::message;
using testing::read_file;
using testing::TempDir;

TEST(RuntimeArtifact, CompanionJarForTheLoaderWithItsDigest) {
  TempDir dir;
  const std::string root = (dir / "server").string();
  testing::write_mod_jar(dir / "server/mods/orven_pregen-neoforge-0.1.0.jar");
  testing::write_mod_jar(dir / "server/mods/orven_pregen-forge-0.1.0.jar", "META-INF/mods.toml", "modLoader=\"javafml\"\n");
  const std::string neo = to_hex(sha256(read_file(dir / "server/mods/orven_pregen-neoforge-0.1.0.jar")));
  const std::string forge = to_hex(sha256(read_file(dir / "server/mods/orven_pregen-forge-0.1.0.jar")));
  std::string upper = neo;
  // The digest is compared as text: these upper-case digits name the same hash and are still a
  // mismatch. Going through unsigned char keeps toupper defined for any char value.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // A null argument leaves its key out instead of storing a JSON null. "runtime" is there even
  // when empty, so the cases without it build their JSON by hand.
  auto document = [](json loader, json artifact, json digest) {
    json runtime = json::object();
    if (!artifact.is_null()) runtime["runtimeArtifact"] = artifact;
    if (!digest.is_null()) runtime["runtimeArtifactSha256"] = digest;
    json out = {{"runtime", runtime}};
    if (!loader.is_null()) out["loader"] = loader;
    return out;
  };
  struct Case {
    json document;
    std::string message;  // empty: accepted
  };
  // Some cases fix the order of the checks: the fabric jar has the right name but is not on disk,
  // and its document has no digest, yet the answer is about the file. The forge path with ".." is
  // refused although it would end inside the root.
  const std::vector<Case> cases{
      {document("neoforge", "mods/orven_pregen-neoforge-0.1.0.jar", neo), ""},
      {document("forge", "./mods/orven_pregen-forge-0.1.0.jar", forge), ""},
      {document("forge", "mods/../orven_pregen-forge-0.1.0.jar", forge), "managed runtime path escaped server root"},
      {json{{"loader", "neoforge"}}, "managed runtime missing"},
      {json{{"runtime", {{"loader", "neoforge"}}}}, "managed loader missing"},
      {document("NeoForge", "mods/orven_pregen-neoforge-0.1.0.jar", neo), "unsupported managed loader"},
      {document(" neoforge", "mods/orven_pregen-neoforge-0.1.0.jar", neo), "unsupported managed loader"},
      {document("neoforge", nullptr, neo), "managed runtimeArtifact missing"},
      {document("neoforge", "mods/orven_pregen-fabric-0.1.0.jar", neo),
       "runtime artifact is incompatible; expected orven_pregen-neoforge-0.1.0.jar"},
      {document("fabric", "mods/orven_pregen-fabric-0.1.0.jar", nullptr), "managed runtime artifact is missing"},
      {document("neoforge", "mods/orven_pregen-neoforge-0.1.0.jar", nullptr), "managed runtimeArtifactSha256 missing"},
      {document("neoforge", "mods/orven_pregen-neoforge-0.1.0.jar", upper), "managed runtime artifact checksum mismatch"},
      {document("neoforge", "mods/orven_pregen-neoforge-0.1.0.jar", " " + neo), "managed runtime artifact checksum mismatch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(validate_runtime_artifact(c.document, root)), c.message) << c.document.dump();
  }
}

TEST(RuntimeArtifact, InspectionHashesAnyFileUnderTheRoot) {
  TempDir dir;
  testing::write_mod_jar(dir / "server/mods/x.jar");
  const std::string root = (dir / "server").string();
  EXPECT_EQ(inspect_runtime_artifact(root, "mods/x.jar").value_or(""), to_hex(sha256(read_file(dir / "server/mods/x.jar"))));
  EXPECT_EQ(message(inspect_runtime_artifact("srv/x", "mods/x.jar")), "server root must be absolute");
  EXPECT_EQ(message(inspect_runtime_artifact(root, "/etc/passwd")), "managed runtime path escaped server root");
  // An empty path joins to the root itself, so it passes the escape check and fails only when the
  // folder is read as a file.
  EXPECT_EQ(message(inspect_runtime_artifact(root, "")), "could not read runtime artifact: Is a directory (os error 21)");
}

}  // namespace
}  // namespace strandel::pregen
