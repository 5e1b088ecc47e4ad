/*
 * Checks plan_headless_pregen_launch, which turns a prepared workspace, a Java command and a
 * server jar into a launch plan, or says why it will not. The fixture exports a real workspace
 * from a valid manifest and puts a server.jar in it, so that the default call succeeds and a test
 * needs to spoil just one thing. Refusals come in a fixed order: EULA consent, then the workspace,
 * then the jar, and the Java name last. Several tests rely on that order to tell which check
 * answered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "pregen/pregen_fake.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing::write_file;

class LaunchPlanTest : public ::testing::Test {
 protected:
  // ASSERT cannot be used in a constructor, so a failed export is recorded with EXPECT, and the if
  // keeps the missing report from being read. The workspace path comes from the report, so it is
  // already in the resolved form the planner's messages use.
  LaunchPlanTest() {
    write_file(tmp / "m.json", testing::valid_manifest());
    auto report = export_pregen_workspace(tmp / "m.json", tmp / "root");
    EXPECT_TRUE(report.has_value()) << report.error();
    if (report) w = report->workspace_root;
    write_file(w / "server.jar", "jar");
  }
  // Gives the error text, or "<planned>" when no check refused. The workspace is optional because
  // a default argument cannot name the member w; value_or puts it in.
  std::string refusal(const fs::path& jar, std::string_view java = "java", bool eula = true,
                      std::optional<fs::path> workspace = std::nullopt) {
    auto plan = plan_headless_pregen_launch(workspace.value_or(w), java, jar, eula);
    return plan ? std::string("<planned>") : plan.error();
  }
  testing::TempDir tmp;
  fs::path w;
};

TEST_F(LaunchPlanTest, PlansTheCommandForReviewWithoutStartingIt) {
  // The detour through "." and "config/.." leads back to w, and the plan must hold the resolved
  // path. The command keeps the spelling it was given.
  auto plan = plan_headless_pregen_launch(w / "." / "config" / "..", "Java.exe", w / "server.jar", true);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->working_dir, w);
  EXPECT_EQ(plan->command, "Java.exe");
  EXPECT_EQ(plan->args, (std::vector<std::string>{"-jar", (w / "server.jar").string(), "nogui"}));
  EXPECT_FALSE(plan->launches_external_process);
  EXPECT_FALSE(plan->mutates_eula);
  EXPECT_TRUE(plan->review_required_before_spawn);
}

TEST_F(LaunchPlanTest, RefusalsInTheirOrder) {
  // Two things are wrong here, the consent and the workspace, and the EULA message wins. The next
  // call gives consent and so reaches the missing workspace.
  EXPECT_EQ(refusal(w / "server.jar", "java", false, tmp / "nowhere"),
            "Explicit EULA confirmation is required before headless launch planning");
  EXPECT_THAT(refusal(w / "server.jar", "java", true, tmp / "nowhere"),
              StartsWith("Could not resolve disposable workspace " + (tmp / "nowhere").string() + ": "));
  // change spoils one thing in an otherwise good workspace; message is the start of the expected
  // answer, since the metadata JSON error goes on after its fixed words.
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string message;
  };
  const fs::path marker = w / ".orven-pregen-disposable-workspace";
  const fs::path metadata = w / "orven-pregen-workspace.json";
  const std::string good = testing::read_file(metadata);
  // The marker has to be a file, so a folder of that name does not count. The two flags are read
  // differently: disposableWorkspace must be the boolean true, so 1 or a missing member is
  // refused, while wroteLiveInstance refuses on the boolean true and the text "true" still gives a
  // plan.
  const Case cases[] = {
      {"marker deleted", [&] { fs::remove(marker); }, "Refusing unmarked disposable pregen workspace: " + w.string()},
      {"marker a folder", [&] { fs::remove(marker); fs::create_directory(marker); },
       "Refusing unmarked disposable pregen workspace: " + w.string()},
      {"metadata missing", [&] { fs::remove(metadata); },
       "Could not read disposable workspace metadata " + metadata.string() + ": No such file or directory (os error 2)"},
      {"metadata broken", [&] { write_file(metadata, "{"); }, "Invalid disposable workspace metadata JSON: "},
      {"metadata no object", [&] { write_file(metadata, "[1]"); }, "Unsupported disposable workspace metadata schema"},
      {"metadata other schema", [&] { write_file(metadata, testing::edited(good, "workspace.v1", "workspace.v2")); },
       "Unsupported disposable workspace metadata schema"},
      {"disposable 1", [&] { write_file(metadata, testing::edited(good, "\"disposableWorkspace\": true", "\"disposableWorkspace\": 1")); },
       "Workspace metadata does not mark this as disposable"},
      {"disposable missing", [&] { write_file(metadata, testing::edited(good, "\"disposableWorkspace\": true,", "")); },
       "Workspace metadata does not mark this as disposable"},
      {"wrote live", [&] { write_file(metadata, testing::edited(good, "\"wroteLiveInstance\": false", "\"wroteLiveInstance\": true")); },
       "Workspace metadata indicates live instance writes; refusing launch plan"},
      {"wrote live as text passes", [&] { write_file(metadata, testing::edited(good, "\"wroteLiveInstance\": false", "\"wroteLiveInstance\": \"true\"")); },
       "<planned>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all also clears the folder that one case leaves in the marker's place; the marker
    // could not be written over it. Marker and metadata are both restored before the next change.
    fs::remove_all(marker);
    write_file(marker, "ORVEN Strandel disposable fake pregen workspace\n");
    write_file(metadata, good);
    c.change();
    EXPECT_THAT(refusal(w / "server.jar"), StartsWith(c.message));
  }
}

TEST_F(LaunchPlanTest, JarsMustLieInTheWorkspaceExistAndCarryAnAllowedName) {
  testing::TempDir outside;
  write_file(outside / "server.jar", "elsewhere");
  // The link lies inside the workspace but its target does not. The jar is resolved before its
  // place is checked, so the refusal names the target and not the link.
  fs::create_symlink(outside / "server.jar", w / "linked-server.jar");
  EXPECT_EQ(refusal(w / "linked-server.jar"),
            "Refusing server jar outside disposable workspace: " + fs::canonical(outside / "server.jar").string());
  EXPECT_EQ(refusal(outside / "server.jar"),
            "Refusing server jar outside disposable workspace: " + fs::canonical(outside / "server.jar").string());
  EXPECT_THAT(refusal(w / "absent.jar"), StartsWith("Could not resolve NeoForge server jar " + (w / "absent.jar").string()));
  // The name would be allowed, but a folder is no jar file, and the message says so.
  fs::create_directory(w / "neoforge-dir.jar");
  EXPECT_EQ(refusal(w / "neoforge-dir.jar"), "NeoForge server jar does not exist: " + (w / "neoforge-dir.jar").string());

  // Upper and lower case are treated alike. forge-server.jar is neither server.jar nor a neoforge
  // name, and the last two do not end in .jar.
  const std::pair<std::string, bool> names[] = {
      {"neoforge-21.1.77-server.jar", true}, {"NeoForge.JAR", true}, {"SERVER.JAR", true},
      {"forge-server.jar", false}, {"neoforge.zip", false}, {"server.jar.bak", false},
  };
  for (const auto& [name, allowed] : names) {
    SCOPED_TRACE(name);
    // The jars lie one folder down, so this also shows that a jar may be anywhere below the
    // workspace and not just at its top.
    write_file(w / "jars" / name, "jar");
    EXPECT_EQ(refusal(w / "jars" / name),
              allowed ? "<planned>" : "Server jar is not allowlisted for headless pregen: " + (w / "jars" / name).string());
  }
  // Java names are checked last, with the manifest module's messages.
  EXPECT_EQ(refusal(w / "server.jar", "/usr/bin/java"),
            "Use an allowlisted Java command name, not an arbitrary path: /usr/bin/java");
  EXPECT_EQ(refusal(w / "server.jar", "./java"), "Use an allowlisted Java command name, not an arbitrary path: ./java");
  // Without a path separator the name passes the path check and is then refused by the list of
  // allowed commands, hence the other message.
  EXPECT_EQ(refusal(w / "server.jar", "javaw"), "Java command is not allowlisted: javaw");
  EXPECT_EQ(refusal(w / "server.jar", "java"), "<planned>");
}

TEST_F(LaunchPlanTest, LiveLookingWorkspacesAreRefused) {
  fs::create_directories(tmp / "x" / "Instances");
  // The marker and the metadata move along with the folder, so its new place below Instances is
  // what the refusal is about.
  fs::rename(w, tmp / "x" / "Instances" / "ws");
  const fs::path moved = fs::canonical(tmp / "x" / "Instances" / "ws");
  EXPECT_EQ(refusal(moved / "server.jar", "java", true, moved), "Refusing live instance-like workspace path: " + moved.string());
}

}  // namespace
}  // namespace strandel
