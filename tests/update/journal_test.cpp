/*
 * Tests the update journal in four ways: saved to a real file and read back, saved where the write
 * must fail, read from damaged text, and validated field by field. The tests share one starting
 * point, valid_journal(), and the tables spoil one thing in it per row, so a failure points at the
 * rule that row is about. Damage to the text is made on the encoded journal and goes to the
 * reader; wrong but well-formed values are set on the struct and go to validate(), a separate step
 * from reading.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.hpp"
#include "tests/update/error_text.hpp"
#include "update/journal.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

// The application lies directly in install_dir and the confirmation file inside staging_dir,
// because validate() refuses other layouts. The phase keeps its default, which the save test
// relies on being prepared. When a value here changes, the expected text and the search strings
// below must follow.
UpdateJournal valid_journal() {
  UpdateJournal j;
  j.session_id = "4242-1781000000000";
  j.target_version = "1.0.0-beta.5";
  j.parent_pid = 4242;
  j.install_dir = "/opt/app";
  j.application_path = "/opt/app/orven_strandel_next";
  j.staging_dir = "/tmp/s";
  j.confirmation_path = "/tmp/s/startup-confirmed.txt";
  return j;
}

TEST(UpdateJournal, SavedTextReadsBackEqualForEveryPhase) {
  testing::TempDir dir;
  for (auto phase : {UpdatePhase::prepared, UpdatePhase::swapped, UpdatePhase::launched, UpdatePhase::confirmed,
                     UpdatePhase::rolled_back}) {
    auto journal = valid_journal();
    journal.phase = phase;
    ASSERT_TRUE(journal.save(dir / "journal.json"));
    // The temporary file beside the journal must be gone once a save has succeeded.
    EXPECT_FALSE(fs::exists(dir / "journal.json.tmp"));
    auto loaded = load_update_journal(dir / "journal.json");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, journal);
  }
  // The file now holds the last phase of the loop, so rolled_back must stay last for the text
  // below to match.
  std::string text = testing::read_file(dir / "journal.json");
  EXPECT_EQ(text, R"({
  "schema": "vqk.qrn.update-journal.v1",
  "sessionId": "4242-1781000000000",
  "targetVersion": "1.0.0-beta.5",
  "parentPid": 4242,
  "installDir": "/opt/app",
  "applicationPath": "/opt/app/orven_strandel_next",
  "stagingDir": "/tmp/s",
  "confirmationPath": "/tmp/s/startup-confirmed.txt",
  "phase": "rolledBack"
})");
}

TEST(UpdateJournal, SaveFailuresKeepThePreviousJournal) {
  testing::TempDir dir;
  auto journal = valid_journal();
  ASSERT_TRUE(journal.save(dir / "journal.json"));
  // A folder where the temporary file goes: the write fails, the journal stays.
  fs::create_directory(dir / "journal.json.tmp");
  journal.phase = UpdatePhase::swapped;
  auto failed = journal.save(dir / "journal.json");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Cannot write update journal: ")) << failed.error();
  // In memory the phase is swapped by now, so reading prepared shows that the file still holds the
  // first save.
  EXPECT_EQ(load_update_journal(dir / "journal.json")->phase, UpdatePhase::prepared);
  // Not UTF-8: the encoder refuses.
  journal.install_dir = std::string("/opt/\xff");
  EXPECT_TRUE(testing::error_text(journal.save(dir / "other.json")).starts_with("Cannot encode update journal: "));
  // A journal name without extension gains ".json.tmp".
  ASSERT_TRUE(valid_journal().save(dir / "plain"));
  EXPECT_TRUE(fs::exists(dir / "plain"));
}

TEST(UpdateJournal, ReaderRefusesWhatIsNotAJournal) {
  // Replaces the first match of `from` in the encoded journal. `from` must occur there, or replace
  // throws on npos. "4242," with its comma hits parentPid, because in the session id, which comes
  // earlier, 4242 is followed by a hyphen.
  auto text = [](std::string_view from, std::string_view to) {
    std::string t = *write_update_journal(valid_journal());
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {text("\"parentPid\"", "\"parentPiD\""), "unknown field `parentPiD`"},
      {text("4242,", "-1,"), "u32"},
      {text("4242,", "4294967296,"), "u32"},
      {text("4242,", "\"4242\","), "invalid type: string"},
      {text("\"prepared\"", "\"done\""), "unknown variant `done`"},
      {text("\"prepared\"", "\"Prepared\""), "unknown variant `Prepared`"},
      {text("  \"phase\": \"prepared\"", "  \"phase\": \"prepared\",\n  \"phase\": \"prepared\""), "duplicate field `phase`"},
      {text(",\n  \"phase\": \"prepared\"", ""), "missing field `phase`"},
      {text("\n}", "\n} x"), "expected end of input"},
  };
  for (const auto& [bytes, error] : cases) {
    auto read = read_update_journal(bytes);
    ASSERT_FALSE(read) << bytes;
    EXPECT_NE(read.error().find(error), std::string::npos) << read.error();
  }
  // 4294967295 is 2^32 - 1, the largest u32; the refused 4294967296 above is one more.
  EXPECT_TRUE(read_update_journal(text("4242,", "4294967295,")));
}

TEST(UpdateJournal, ValidateChecksIdentityScopeAndName) {
  const std::string identity = "Invalid update journal identity";
  const std::string scope = "Update journal paths are not safely scoped";
  const std::string name = "Installed QRN executable name is not accepted";
  struct Case {
    const char* what;
    void (*change)(UpdateJournal&);
    // Empty when the changed journal must still validate.
    std::string error;
  };
  // The path rows show what the scope check compares. A doubled separator or an inner dot makes no
  // difference, but ".." is not resolved, so /opt/app/x/.. does not count as /opt/app.
  // /tmp/s2/ok.txt begins with the text /tmp/s and is still refused, since whole path elements
  // must match. The rows expecting `name` stay directly in /opt/app, so the scope check cannot be
  // what refuses them.
  const std::vector<Case> cases = {
      {"valid", [](UpdateJournal&) {}, ""},
      {"empty session", [](UpdateJournal& j) { j.session_id.clear(); }, identity},
      {"empty version", [](UpdateJournal& j) { j.target_version.clear(); }, identity},
      {"other schema", [](UpdateJournal& j) { j.schema = "vqk.qrn.update-journal.v2"; }, identity},
      {"relative install", [](UpdateJournal& j) { j.install_dir = "opt/app"; }, scope},
      {"relative staging", [](UpdateJournal& j) { j.staging_dir = "tmp/s"; }, scope},
      {"application in a sub-folder", [](UpdateJournal& j) { j.application_path = "/opt/app/sub/orven_strandel_next"; },
       scope},
      {"doubled separator", [](UpdateJournal& j) { j.application_path = "/opt/app//orven_strandel_next"; }, ""},
      {"inner dot", [](UpdateJournal& j) { j.application_path = "/opt/./app/orven_strandel_next"; }, ""},
      {"dot dot compared literally", [](UpdateJournal& j) { j.application_path = "/opt/app/x/../orven_strandel_next"; },
       scope},
      {"confirmation beside staging", [](UpdateJournal& j) { j.confirmation_path = "/tmp/s2/ok.txt"; }, scope},
      {"confirmation outside", [](UpdateJournal& j) { j.confirmation_path = "/tmp/ok.txt"; }, scope},
      {"no parent", [](UpdateJournal& j) { j.application_path = "/"; }, scope},
      {"windows name", [](UpdateJournal& j) { j.application_path = "/opt/app/ORVEN Strandel Beta.exe"; }, ""},
      {"exe name", [](UpdateJournal& j) { j.application_path = "/opt/app/orven_strandel_next.exe"; }, ""},
      {"letter case", [](UpdateJournal& j) { j.application_path = "/opt/app/Orven_strandel_next"; }, name},
      {"updater name", [](UpdateJournal& j) { j.application_path = "/opt/app/strandel_updater"; }, name},
      {"not UTF-8", [](UpdateJournal& j) { j.application_path = "/opt/app/\xff"; }, name},
  };
  for (const auto& c : cases) {
    auto journal = valid_journal();
    c.change(journal);
    auto result = journal.validate();
    if (c.error.empty()) {
      // result.error() is evaluated only when the expectation fails, so it is not called on a
      // success.
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      EXPECT_EQ(testing::error_text(result), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace strandel
