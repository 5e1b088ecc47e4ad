/*
 * Checks the export of a pregen manifest into a disposable workspace: the folder name taken from
 * the job id, the guard against live game folders, the exact files written, and the refusals.
 * Tests write a manifest into a temporary folder, export it below a test root, and compare the
 * resulting files with literal text. A marker file decides whether an existing workspace may be
 * reused, so re-export works only on a folder that an earlier export marked. Refusal tests also
 * look at the disk afterwards, since an error alone would not show that nothing was touched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "pregen/pregen_fake.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing::edited;
using testing::read_file;
using testing::valid_manifest;
using testing::write_file;

TEST(PregenWorkspace, JobIdsBecomeOnePlainFolderName) {
  // The literal for the U with umlaut is split because b and e are hex digits and would extend the
  // escape before them. Its bytes turn into a dash that is then trimmed from the front. A
  // four-byte emoji between x and y becomes a single dash, and ids with only dots and dashes left
  // fall back to pregen-job.
  const std::pair<std::string, std::string> cases[] = {
      {"../../etc", "..-etc"}, {"...", "pregen-job"}, {"\xC3\x9C" "ber Job", "ber-Job"},
      {"job_1.v2", "job_1.v2"}, {"a/b", "a-b"}, {"--x--", "x"}, {".-.", "pregen-job"},
      {"\xF0\x9F\x98\x80", "pregen-job"}, {"x\xF0\x9F\x98\x80y", "x-y"},
  };
  for (const auto& [job_id, folder] : cases) EXPECT_EQ(workspace_folder_name(job_id), folder) << job_id;
}

TEST(PregenWorkspace, LiveInstanceGuard) {
  // Case is ignored, and a launcher's name still matches with more text after it, as in MultiMC5.
  // A saves folder counts directly below minecraft but not with another folder between them. The
  // path is judged as written: instances/.. still matches, although resolving it would drop that
  // part.
  const std::pair<std::string, bool> cases[] = {
      {"/home/u/.minecraft/test", true},
      {"/srv/Instances/x", true},
      {"/srv/INSTANCES", true},
      {"/data/minecraft/saves/t", true},
      {"/data/Minecraft/Saves", true},
      {"/data/minecraft/x/saves", false},
      {"/home/u/.local/share/PrismLauncher/x", true},
      {"/home/u/.local/share/PolyMC", true},
      {"/opt/MultiMC5/test", true},
      {"/home/u/curseforgeStuff", true},
      {"/home/u/tests/pregen", false},
      {"../x/./instances/..", true},
      {"/", false},
      {"", false},
  };
  for (const auto& [path, live] : cases) EXPECT_EQ(looks_like_live_instance_path(path), live) << path;
}

class WorkspaceExportTest : public ::testing::Test {
 protected:
  // Two manifests in one test need different names, or the second replaces the first.
  fs::path manifest(const std::string& text, const std::string& name = "m.json") {
    write_file(tmp / name, text);
    return tmp / name;
  }
  testing::TempDir tmp;
};

TEST_F(WorkspaceExportTest, ExportWritesTheScaffoldTheThreeJsonFilesAndTheState) {
  // The byte order mark must not stop the parser, yet it has to survive in the copied manifest.
  // The job id keeps its umlaut inside the JSON files, while the folder name loses it.
  const std::string text = "\xEF\xBB\xBF" + valid_manifest("\xC3\x9C" "ber Job");
  const fs::path root = tmp / "tests" / "root";
  auto report = export_pregen_workspace(manifest(text), root);
  ASSERT_TRUE(report.has_value()) << report.error();
  // The root exists only after the export, and canonical needs an existing path. It also resolves
  // links in the temporary folder's own path, as the export does for the paths it reports.
  const fs::path w = fs::canonical(root) / "orven-pregen-workspaces" / "ber-Job";
  EXPECT_EQ(report->workspace_root, w);
  EXPECT_EQ(report->state_path, w / "orven-pregen-state.json");
  EXPECT_EQ(report->status, "prepared");

  EXPECT_EQ(read_file(w / ".orven-pregen-disposable-workspace"), "ORVEN Strandel disposable fake pregen workspace\n");
  EXPECT_EQ(read_file(w / "orven-pregen-job.json"), text);
  for (const char* folder : {"config", "logs", "world"}) EXPECT_TRUE(fs::is_directory(w / folder)) << folder;
  EXPECT_EQ(read_file(w / "orven-worldgen-tuning.placeholder.txt"),
            "No tuning datapack has been exported into this disposable workspace yet.\n");
  // The literal fixes the whole format: keys in byte order, an indent of two spaces, the umlaut
  // unescaped, and no line break at the end.
  EXPECT_EQ(read_file(w / "orven-pack-profile.json"), R"({
  "dimension": "minecraft:overworld",
  "jobId": "Über Job",
  "loader": "neoforge",
  "minecraftVersion": "1.21.1",
  "note": "Placeholder only. Future P2/P3 slices should copy a reviewed Strandel pack profile here before any real server launch.",
  "schema": "orven-strandel.pack-profile.placeholder.v1",
  "worldName": "world"
})");
  const std::string metadata = read_file(w / "orven-pregen-workspace.json");
  // The time differs on each run, so it is read from the output and placed into the expected text.
  // The rest is still compared byte for byte, and a missing or non-numeric time throws here.
  const std::string created = std::to_string(json::parse(metadata).at("createdAtEpochMs").get<std::uint64_t>());
  EXPECT_EQ(metadata, R"({
  "containsCopiedPackProfile": false,
  "containsTuningDatapack": false,
  "createdAtEpochMs": )" + created + R"(,
  "disposableWorkspace": true,
  "jobId": "Über Job",
  "launchedExternalProcess": false,
  "paths": {
    "config": "config/",
    "jobManifest": "orven-pregen-job.json",
    "logs": "logs/",
    "packProfile": "orven-pack-profile.json",
    "state": "orven-pregen-state.json",
    "tuningPlaceholder": "orven-worldgen-tuning.placeholder.txt",
    "world": "world/"
  },
  "requiresExplicitEula": true,
  "safeForServerLaunch": false,
  "schema": "orven-strandel.pregen-workspace.v1",
  "wroteLiveInstance": false
})");
  const std::string state = read_file(w / "orven-pregen-state.json");
  const std::string updated = std::to_string(json::parse(state).at("updatedAtEpochMs").get<std::uint64_t>());
  // The workspace path is inserted without JSON escaping, which holds as long as the temporary
  // path contains no quotes or backslashes.
  EXPECT_EQ(state, R"({
  "fakeRunner": true,
  "jobId": "Über Job",
  "manifest": {
    "dimension": "minecraft:overworld",
    "loader": "neoforge",
    "minecraftVersion": "1.21.1",
    "worldName": "world"
  },
  "progress": {
    "completedSteps": 0,
    "percent": 0,
    "totalSteps": 2
  },
  "safety": {
    "cleanShutdown": false,
    "disposableWorkspaceOnly": true,
    "launchedChunky": false,
    "launchedExternalProcess": false,
    "launchedMinecraft": false,
    "launchedNeoForge": false,
    "mutatedEula": false,
    "wroteLiveInstance": false
  },
  "schema": "orven-strandel.pregen-state.v1",
  "status": "prepared",
  "updatedAtEpochMs": )" + updated + R"(,
  "workspaceRoot": ")" + w.string() + R"("
})");
}

TEST_F(WorkspaceExportTest, ReExportOverwritesTheMarkedWorkspaceAndKeepsScaffoldContents) {
  const fs::path root = tmp / "root";
  ASSERT_TRUE(export_pregen_workspace(manifest(valid_manifest()), root).has_value());
  const fs::path w = fs::canonical(root) / "orven-pregen-workspaces" / "job-1";
  // Stands for data a user might have in the scaffold: the second export must leave it alone while
  // it replaces its own JSON files.
  write_file(w / "world" / "level.dat", "kept");
  // This is not valid JSON, so the second export must be able to overwrite the old state without
  // parsing it.
  write_file(w / "orven-pregen-state.json", "old");
  // Only the world name changes, from world to other. Finding it in both the copied manifest and
  // the new state shows that both come from the second export.
  const std::string second = edited(valid_manifest(), "\"world\"", "\"other\"");
  auto again = export_pregen_workspace(manifest(second, "m2.json"), root);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(read_file(w / "orven-pregen-job.json"), second);
  EXPECT_EQ(read_file(w / "world" / "level.dat"), "kept");
  EXPECT_EQ(json::parse(read_file(w / "orven-pregen-state.json")).at("manifest").at("worldName"), "other");
}

TEST_F(WorkspaceExportTest, RefusalsLeaveTheirFoldersUntouched) {
  const fs::path m = manifest(valid_manifest());
  // An unmarked folder where the workspace would go.
  const fs::path root = tmp / "root";
  // The folder has the name the export would use but no marker, so it could be someone's own data.
  write_file(root / "orven-pregen-workspaces" / "job-1" / "mine.txt", "mine");
  auto unmarked = export_pregen_workspace(m, root);
  ASSERT_FALSE(unmarked.has_value());
  EXPECT_EQ(unmarked.error(), "Refusing to reuse unmarked workspace; path safety cannot be proven: " +
                                  (fs::canonical(root) / "orven-pregen-workspaces" / "job-1").string());
  EXPECT_EQ(fs::directory_iterator(root / "orven-pregen-workspaces" / "job-1")->path().filename(), "mine.txt");
  // The empty braces stand for the end iterator. One entry, already known to be mine.txt, means
  // that no marker or scaffold was added before the refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "orven-pregen-workspaces" / "job-1"), {}), 1);

  // A live-looking root is refused before anything is created.
  const fs::path live = tmp / "home" / ".minecraft" / "test";
  EXPECT_EQ(export_pregen_workspace(m, live).error(),
            live_test_folder_text(live));
  // Even the topmost parent is missing, so the guard ran on the path before a folder was created.
  EXPECT_FALSE(fs::exists(tmp / "home"));

  // A root that resolves into a launcher folder.
  fs::create_directories(tmp / "PrismLauncher" / "data");
  fs::create_directory_symlink(tmp / "PrismLauncher" / "data", tmp / "innocent");
  // The link's own name looks harmless, so the guard must run again on the resolved path. The
  // message shows the resolved folder and not the link.
  EXPECT_EQ(export_pregen_workspace(m, tmp / "innocent").error(),
            live_test_folder_text(fs::canonical(tmp / "PrismLauncher" / "data")));
  EXPECT_TRUE(fs::is_empty(tmp / "PrismLauncher" / "data"));

  // A workspace folder that is a link out of the test root.
  testing::TempDir outside;
  fs::create_directories(tmp / "root2" / "orven-pregen-workspaces");
  // The target carries the marker, so the marker check would let it pass. The refusal has to come
  // from comparing the resolved workspace with the test root.
  write_file(outside / ".orven-pregen-disposable-workspace", "planted");
  fs::create_directory_symlink(outside.path(), tmp / "root2" / "orven-pregen-workspaces" / "job-1");
  EXPECT_EQ(export_pregen_workspace(m, tmp / "root2").error(),
            "Resolved disposable workspace escaped the test root: " + fs::canonical(outside.path()).string());
  EXPECT_EQ(read_file(outside / ".orven-pregen-disposable-workspace"), "planted");

  // An invalid manifest is refused before the test root exists.
  EXPECT_EQ(export_pregen_workspace(manifest(edited(valid_manifest(), "\"neoforge\"", "\"NeoForge\""), "bad.json"),
                                    tmp / "root3")
                .error(),
            "Unsupported pregen loader: NeoForge");
  // The manifest is validated before the root is created, so a bad loader name, here wrong only in
  // its capitals, leaves nothing on disk.
  EXPECT_FALSE(fs::exists(tmp / "root3"));

  // A file where the test root should be.
  write_file(tmp / "file-root", "x");
  // A folder cannot be created below a regular file. Only the start of the message is compared,
  // since the system supplies the rest.
  EXPECT_THAT(export_pregen_workspace(m, tmp / "file-root" / "sub").error(),
              StartsWith("Could not create test root " + (tmp / "file-root" / "sub").string() + ": "));
}

TEST_F(WorkspaceExportTest, RelativeRootsAreResolved) {
  // The working directory belongs to the whole process. It is put back before the first assertion,
  // so a failure cannot leave later tests in a temporary folder.
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  auto report = export_pregen_workspace(manifest(valid_manifest()), "rel/root");
  fs::current_path(before);
  ASSERT_TRUE(report.has_value()) << report.error();
  // The relative root is resolved against the working directory at the time of the call, and the
  // report holds an absolute path that stays valid after the directory changes back.
  EXPECT_EQ(report->workspace_root, fs::canonical(tmp.path()) / "rel" / "root" / "orven-pregen-workspaces" / "job-1");
}

}  // namespace
}  // namespace strandel
