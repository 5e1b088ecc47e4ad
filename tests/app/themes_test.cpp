/*
 * Drives the list_qrn_themes and qrn_themes_dir commands through a dispatcher and checks both the
 * JSON they answer and what is on disk. The fixture fills a command table, moves it into the
 * dispatcher and points the app folders at a temporary directory. A test then lays out files under
 * themes(), calls list() and compares the "themes" and "skipped" arrays. The folder is read again
 * on a later call, so a test may change files and list once more.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "tests/support/app_env.hpp"

namespace strandel {
namespace {

using testing::TempDir;

class ThemesTest : public ::testing::Test {
 protected:
  ThemesTest() {
    CommandTable table;
    register_app_commands(table);
    // The table is moved from, so registration has to come first. The dispatcher is optional
    // because it can be built only once the table is filled.
    dispatcher.emplace(std::move(table),
                       CommandEnv{testing::test_app_handle(testing::temp_app_folders(dir)), std::make_shared<SharedState>()},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }

  std::filesystem::path themes() const { return dir / "config/themes"; }

  // A failed command is recorded with its message. std::get then insists on the ordered_json
  // alternative, which keeps members in the order they were written.
  ordered_json list() {
    auto r = dispatcher->call_sync("list_qrn_themes", json::object());
    EXPECT_TRUE(r.has_value()) << r.error();
    return std::get<ordered_json>(*r);
  }

  static std::vector<std::string> sources(const ordered_json& listing) {
    std::vector<std::string> out;
    for (const auto& t : listing["themes"]) out.push_back(t["source"]);
    return out;
  }

  // Declared before the dispatcher and so destroyed after it: the folder outlasts the commands
  // that use it.
  TempDir dir;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(ThemesTest, MissingFolderIsReportedAndCreatedOnlyOnRequest) {
  ordered_json r = list();
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(r.dump(), ordered_json({{"status", "missing"}, {"dir", themes().string()}, {"themes", ordered_json::array()},
                                    {"skipped", ordered_json::array()}}).dump());
  // Listing must leave no folder behind; creating it is left to qrn_themes_dir.
  EXPECT_FALSE(std::filesystem::exists(themes()));

  auto made = dispatcher->call_sync("qrn_themes_dir", json::object());
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(std::get<json>(*made), themes().string());
  EXPECT_TRUE(std::filesystem::is_directory(themes()));
  r = list();
  EXPECT_EQ(r["status"], "ok");
  EXPECT_TRUE(r["themes"].empty() && r["skipped"].empty());
}

TEST_F(ThemesTest, ReadsJsonFilesInByteOrderAndIgnoresTheRest) {
  testing::write_file(themes() / "b.json", R"({"name":"B"})");
  // Covers three rules: the extension matches in any case, 'A' (0x41) sorts before 'b' (0x62), and
  // a document may be a bare number.
  testing::write_file(themes() / "A.JSON", "42");
  testing::write_file(themes() / "c.txt", "{}");
  testing::write_file(themes() / ".json", "{}");  // no extension, only a hidden name
  // Neither a folder with a matching name nor a file one level down may be listed.
  std::filesystem::create_directories(themes() / "x.json");
  testing::write_file(themes() / "nested/d.json", "{}");
  // A link to a file is listed under its own name, while a dangling one is left out without a
  // "skipped" entry.
  std::filesystem::create_symlink(themes() / "b.json", themes() / "link.json");
  std::filesystem::create_symlink(themes() / "gone", themes() / "dangling.json");

  ordered_json r = list();
  EXPECT_EQ(sources(r), (std::vector<std::string>{"A.JSON", "b.json", "link.json"}));
  EXPECT_EQ(r["themes"][0]["document"], 42);
  EXPECT_EQ(r["themes"][1].dump(), R"({"source":"b.json","document":{"name":"B"}})");
  EXPECT_TRUE(r["skipped"].empty());
}

TEST_F(ThemesTest, SizeLimitAndBadFilesAreSkippedWithReasons) {
  // 65,534 letters and two quotes make 65,536 bytes, exactly 64 KB and still accepted. One
  // trailing space makes 65,537, valid JSON that fails on size alone.
  const std::string exact = "\"" + std::string(65'534, 'x') + "\"";
  ASSERT_EQ(exact.size(), 65'536u);
  testing::write_file(themes() / "exact.json", exact);
  testing::write_file(themes() / "large.json", exact + " ");
  testing::write_file(themes() / "broken.json", "{\"name\": ");
  // The byte 0xE9 followed by a quote is not valid UTF-8.
  testing::write_file(themes() / "latin1.json", "{\"name\": \"caf\xE9\"}");

  ordered_json r = list();
  EXPECT_EQ(sources(r), (std::vector<std::string>{"exact.json"}));
  ASSERT_EQ(r["skipped"].size(), 3u);
  EXPECT_EQ(r["skipped"][0]["file"], "broken.json");
  EXPECT_TRUE(r["skipped"][0]["reason"].get<std::string>().starts_with("invalid JSON: "));
  EXPECT_EQ(r["skipped"][1].dump(), R"({"file":"large.json","reason":"larger than 64 KB"})");
  EXPECT_EQ(r["skipped"][2].dump(), R"({"file":"latin1.json","reason":"stream did not contain valid UTF-8"})");
}

TEST_F(ThemesTest, AtMostSixtyFourThemesAndSkippedFilesDoNotCount) {
  // Two padded digits make byte order equal number order, so t00 to t63 are taken and the six from
  // t64 to t69 are skipped.
  for (int i = 0; i < 70; ++i) testing::write_file(themes() / fmt::format("t{:02}.json", i), "{}");
  ordered_json r = list();
  ASSERT_EQ(r["themes"].size(), 64u);
  EXPECT_EQ(r["themes"][63]["source"], "t63.json");
  ASSERT_EQ(r["skipped"].size(), 6u);
  EXPECT_EQ(r["skipped"][0].dump(), R"({"file":"t64.json","reason":"more than 64 theme files present"})");

  std::filesystem::remove_all(themes());
  // Sorts before the "t" files and is met first, so a limit that counted bad files would list 63
  // themes instead of 64.
  testing::write_file(themes() / "a-invalid.json", "{");
  for (int i = 0; i < 64; ++i) testing::write_file(themes() / fmt::format("t{:02}.json", i), "{}");
  r = list();
  EXPECT_EQ(r["themes"].size(), 64u);
  ASSERT_EQ(r["skipped"].size(), 1u);
  EXPECT_EQ(r["skipped"][0]["file"], "a-invalid.json");
}

TEST_F(ThemesTest, FolderProblemsFailTheCommands) {
  // With a plain file at the folder's path creation fails, yet listing still answers "missing"
  // rather than an error.
  testing::write_file(dir / "config/themes", "a file in the way");
  auto made = dispatcher->call_sync("qrn_themes_dir", json::object());
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("could not create " + themes().string() + ": ")) << made.error();
  EXPECT_EQ(list()["status"], "missing");

  CommandTable table;
  register_app_commands(table);
  // Folders that cannot be resolved must fail both commands with the same message, reason
  // included.
  Dispatcher unresolved(std::move(table), CommandEnv{testing::test_app_handle(testing::unresolvable_app_folders("no home")),
                                                     std::make_shared<SharedState>()});
  EXPECT_EQ(unresolved.call_sync("list_qrn_themes", json::object()).error(), "could not resolve app config dir: no home");
  EXPECT_EQ(unresolved.call_sync("qrn_themes_dir", json::object()).error(), "could not resolve app config dir: no home");
}

}  // namespace
}  // namespace strandel
