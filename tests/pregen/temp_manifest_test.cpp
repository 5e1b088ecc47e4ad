/*
 * Checks that a pregen manifest is written unchanged to a private file of its own under TMPDIR,
 * and that the write is refused when a folder on the way cannot be relied on. Each test gets a
 * fresh TMPDIR, calls the writer, and inspects the returned path and the folders on disk. The
 * refusal cases plant a bad folder first and then confirm that a link's target received nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pregen/pregen_fake.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Points TMPDIR at a fresh folder for one test.
class TempManifestTest : public ::testing::Test {
 protected:
  TempManifestTest() { ::setenv("TMPDIR", tmp.path().c_str(), 1); }
  ~TempManifestTest() override { ::unsetenv("TMPDIR"); }

  // The error code keeps a missing folder from throwing and yields an empty list. Subfolders are
  // listed as well as files.
  std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) out.push_back(entry.path());
    return out;
  }

  // Must stay declared before folder, whose initializer reads it; members are initialized in order
  // of declaration.
  testing::TempDir tmp;
  fs::path folder = tmp / "orven-strandel" / "pregen-manifests";
};

TEST_F(TempManifestTest, WritesTheTextByteForByteIntoPrivateFolders) {
  // A byte order mark, invalid JSON and a CRLF ending show that the writer neither parses nor
  // normalizes the text.
  const std::string text = "\xEF\xBB\xBF{ \"not\": \"checked here\" }\r\n";
  auto path = write_temp_pregen_manifest(text);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(temp_pregen_manifest_dir(), folder);
  EXPECT_EQ(path->parent_path(), folder);
  EXPECT_TRUE(std::regex_match(path->filename().string(), std::regex("pregen-job-[1-9][0-9]*\\.json")))
      << path->filename();
  EXPECT_EQ(testing::read_file(*path), text);
  // The mask 0777 drops the file type bits from st_mode. What remains must be read and write for
  // the owner on the file, and owner-only access on both folder levels.
  struct stat seen {};
  ASSERT_EQ(::stat(path->c_str(), &seen), 0);
  EXPECT_EQ(seen.st_mode & 0777, 0600u);
  for (const fs::path& dir : {tmp / "orven-strandel", folder}) {
    ASSERT_EQ(::stat(dir.c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0700u) << dir;
  }
}

TEST_F(TempManifestTest, FoldersThatAreLinksForeignOrOpenToOthersAreRefusedAndNothingIsWrittenThroughThem) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& planted)> plant;
    std::string reason;
  };
  // Each case plants one fault and keeps the rest in order, so the reason can come from that fault
  // alone. Modes are set explicitly because the umask would otherwise decide them.
  const Case cases[] = {
      {"link at orven-strandel",
       [&](const fs::path& target) { fs::create_directory_symlink(target, tmp / "orven-strandel"); },
       "orven-strandel is a symbolic link"},
      {"link at pregen-manifests",
       [&](const fs::path& target) {
         fs::create_directories(tmp / "orven-strandel");
         fs::permissions(tmp / "orven-strandel", fs::perms(0700));
         fs::create_directory_symlink(target, folder);
       },
       "pregen-manifests is a symbolic link"},
      {"folder of another user",
       [&](const fs::path&) {
         fs::create_directories(tmp / "orven-strandel");
         fs::permissions(tmp / "orven-strandel", fs::perms(0700));
         // Giving a folder to another user id needs privileges, so this case has to run as root.
         // The ASSERT returns only from the lambda.
         ASSERT_EQ(::chown((tmp / "orven-strandel").c_str(), ::geteuid() + 1000, ::getegid()), 0);
       },
       "orven-strandel belongs to another user"},
      {"group-writable folder",
       [&](const fs::path&) {
         fs::create_directories(folder);
         // The outer folder is private, so the group write bit on the inner one is what gets
         // refused.
         fs::permissions(tmp / "orven-strandel", fs::perms(0700));
         fs::permissions(folder, fs::perms(0770));
       },
       "pregen-manifests is writable by other users"},
      {"world-writable folder",
       [&](const fs::path&) {
         fs::create_directories(tmp / "orven-strandel");
         // Mode 01777 carries the sticky bit, as /tmp usually does; the folder is refused all the
         // same.
         fs::permissions(tmp / "orven-strandel", fs::perms(01777));
       },
       "orven-strandel is writable by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's folder. remove_all deletes a link itself and does not follow it
    // to its target.
    fs::remove_all(tmp / "orven-strandel");
    testing::TempDir elsewhere;
    // With this subfolder in place, a link at the outer level leads to a complete tree, so a
    // writer that followed it would find somewhere to write.
    fs::create_directory(elsewhere / "pregen-manifests");
    c.plant(elsewhere.path());
    auto path = write_temp_pregen_manifest("{}");
    ASSERT_FALSE(path.has_value());
    // The message names the inner folder even when the outer one is at fault; the reason at the
    // end tells which it was.
    EXPECT_EQ(path.error(), "Could not create temporary pregen manifest directory " + folder.string() + ": " + c.reason);
    EXPECT_TRUE(files_in(elsewhere.path() / "pregen-manifests").empty());
    EXPECT_EQ(files_in(elsewhere.path()).size(), 1u);
  }
}

TEST_F(TempManifestTest, AFileInTheWayFailsWithTheSystemsText) {
  testing::write_file(tmp / "orven-strandel", "x");
  auto path = write_temp_pregen_manifest("{}");
  ASSERT_FALSE(path.has_value());
  // Only the start is compared, because the rest is the system's own error text.
  EXPECT_THAT(path.error(), StartsWith("Could not create temporary pregen manifest directory " + folder.string() +
                                       ": "));
}

TEST_F(TempManifestTest, ParallelCallsEachKeepTheirOwnFile) {
  constexpr int kCalls = 20;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates. No lock is needed, and the results are read only after the joins.
  std::vector<std::expected<fs::path, std::string>> paths(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] { paths[i] = write_temp_pregen_manifest("manifest " + std::to_string(i)); });
  }
  for (auto& thread : threads) thread.join();
  std::set<fs::path> distinct;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(paths[i].has_value()) << paths[i].error();
    EXPECT_EQ(testing::read_file(*paths[i]), "manifest " + std::to_string(i));
    // A second number is allowed here, unlike in the single-call test, because calls at the same
    // moment may need it to keep their names apart.
    EXPECT_TRUE(std::regex_match(paths[i]->filename().string(), std::regex("pregen-job-[0-9]+(-[0-9]+)?\\.json")));
    distinct.insert(*paths[i]);
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kCalls));
  // Exactly 20 entries also means that no intermediate file was left behind.
  EXPECT_EQ(files_in(folder).size(), static_cast<std::size_t>(kCalls));
}

}  // namespace
}  // namespace strandel
