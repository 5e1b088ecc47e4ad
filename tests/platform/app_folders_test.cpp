/*
 * Checks which folders the program picks for its config, data, cache, downloads and resources from
 * the environment. The tests set HOME and the XDG variables, call resolve_app_folders and compare
 * each folder, which is a result of its own with its own error. The environment belongs to the
 * whole process, so a variable has to be set before the call that reads it.
 */
#include "platform/app_folders.hpp"

#include <gtest/gtest.h>

#include "tests/support/app_env.hpp"

namespace strandel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(AppFoldersTest, XdgVariablesPointTheFoldersAnywhere) {
  TempDir dir;
  ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  env.set("XDG_CONFIG_HOME", (dir / "cfg").string());
  env.set("XDG_DATA_HOME", (dir / "dat").string());
  env.set("XDG_CACHE_HOME", (dir / "cch").string());
  // The downloads folder comes from this file, looked for under XDG_CONFIG_HOME. $HOME in it is
  // replaced by the HOME set above, giving home/Fetched.
  testing::write_file(dir / "cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");

  AppFolders folders = resolve_app_folders();
  ASSERT_TRUE(folders.config && folders.data && folders.cache && folders.downloads);
  EXPECT_EQ(*folders.config, dir / "cfg/orven.strandel");
  EXPECT_EQ(*folders.data, dir / "dat/orven.strandel");
  EXPECT_EQ(*folders.cache, dir / "cch/orven.strandel");
  EXPECT_EQ(*folders.downloads, dir / "home/Fetched");
  // Resolving creates nothing.
  EXPECT_FALSE(std::filesystem::exists(dir / "dat"));
}

// Covers three ways a variable does not count: unset, relative and empty. No user-dirs.dirs exists
// here, so downloads falls back to Downloads under HOME.
TEST(AppFoldersTest, FallsBackUnderHomeForMissingOrRelativeVariables) {
  TempDir dir;
  ScopedEnv env;
  env.set("HOME", dir.path().string());
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_DATA_HOME", "relative/data");  // only absolute paths count
  env.set("XDG_CACHE_HOME", "");

  AppFolders folders = resolve_app_folders();
  EXPECT_EQ(*folders.config, dir / ".config/orven.strandel");
  EXPECT_EQ(*folders.data, dir / ".local/share/orven.strandel");
  EXPECT_EQ(*folders.cache, dir / ".cache/orven.strandel");
  EXPECT_EQ(*folders.downloads, dir / "Downloads");
}

TEST(AppFoldersTest, FailsWithoutHomeAndXdgVariables) {
  ScopedEnv env;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) env.set(name, std::nullopt);

  AppFolders folders = resolve_app_folders();
  for (const auto* folder : {&folders.config, &folders.data, &folders.cache, &folders.downloads}) {
    ASSERT_FALSE(folder->has_value());
    EXPECT_EQ(folder->error(), "could not find the home folder: HOME is not set");
  }
}

TEST(AppFoldersTest, ResourcesLieBesideTheProgram) {
  ScopedEnv env;
  // Removed first, so a value from the surrounding test run cannot override the default being
  // checked.
  env.set("STRANDEL_TEST_RESOURCE_DIR", std::nullopt);
  auto exe = executable_folder();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, std::filesystem::read_symlink("/proc/self/exe").parent_path());
  // Goes up one level from the program's folder: a program in /opt/x/bin finds its resources in
  // /opt/x/share/orven.strandel.
  EXPECT_EQ(*resolve_app_folders().resources, exe->parent_path() / "share/orven.strandel");
  env.set("STRANDEL_TEST_RESOURCE_DIR", "/somewhere/resources");
  EXPECT_EQ(*resolve_app_folders().resources, std::filesystem::path("/somewhere/resources"));
  // The override is still set at this point, and app_folders_under does not follow it.
  EXPECT_EQ(*app_folders_under("/root-x").resources, std::filesystem::path("/root-x/resources"));
}

}  // namespace
}  // namespace strandel
