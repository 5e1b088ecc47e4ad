/*
 * Drives the settings commands through a Dispatcher over a temporary folder and checks both what
 * they answer and what is left on disk. The fixture is made anew for each test, so the files are
 * what carries one call's effect to the next. The failure tests pin down the order of a save: the
 * document is checked, then the folder made, the temporary file written, the backup kept, and only
 * then the document replaced. A load moves a file it can read but not use out of the way, and
 * leaves one it cannot read where it is.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "app/commands.hpp"
#include "tests/support/app_env.hpp"

namespace strandel {
namespace {

using testing::TempDir;

// The keys stand out of order and the accent is an escape, which the raw string leaves for the
// JSON parser. The bytes of a save therefore show both the sorting and the plain UTF-8.
const std::string kDoc = R"({"schema":"orven-qrn-settings","version":1,"settings":{"b":1,"a":{"z":[1,2],"y":"\u00e9"}}})";

// The order of the members matters: the folders are built from dir, and destruction runs
// backwards, so the dispatcher goes before the folder it works in.
class SettingsTest : public ::testing::Test {
 protected:
  // The table is moved into the dispatcher, so the commands must be registered first. That is why
  // the dispatcher is an optional filled in the body and not in the initializer list.
  SettingsTest() : folders(testing::temp_app_folders(dir)) {
    CommandTable table;
    register_app_commands(table);
    dispatcher.emplace(std::move(table), CommandEnv{testing::test_app_handle(folders), std::make_shared<SharedState>()},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }

  std::filesystem::path config() const { return dir / "config"; }
  std::filesystem::path file() const { return config() / "qrn-settings.json"; }

  // For loads that should succeed. A test that expects an error calls the dispatcher itself, as
  // the one for unreadable files does.
  ordered_json load() {
    auto r = dispatcher->call_sync("load_qrn_settings", json::object());
    EXPECT_TRUE(r.has_value()) << r.error();
    return std::get<ordered_json>(*r);
  }
  // Hands back the result unopened, since the tests use it for refused saves as much as for good
  // ones.
  CommandResult save(const json& document) { return dispatcher->call_sync("save_qrn_settings", {{"document", document}}); }

  // A directory iterator promises no order, so the names are sorted before they are compared with
  // a list.
  std::vector<std::string> names_in_config() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(config())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  std::shared_ptr<const AppFolders> folders;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(SettingsTest, MissingFileLoadsAsMissingAndCreatesNothing) {
  ordered_json r = load();
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(r.dump(), ordered_json({{"status", "missing"}, {"document", nullptr}, {"path", file().string()},
                                    {"diagnosticPath", nullptr}}).dump());
  // Looking for settings must not make the folder; that is left to the first save.
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(SettingsTest, SavesPrettySortedJsonAndKeepsOneBackup) {
  auto first = save(json::parse(kDoc));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(std::get<ordered_json>(*first).dump(),
            ordered_json({{"path", file().string()}, {"backupPath", nullptr}}).dump());
  const std::string first_bytes = testing::read_file(file());
  // Every level is sorted and indented by two spaces, and the file ends with a newline. The escape
  // in kDoc has become the two bytes C3 A9.
  EXPECT_EQ(first_bytes,
            "{\n  \"schema\": \"orven-qrn-settings\",\n  \"settings\": {\n    \"a\": {\n      \"y\": \"\xC3\xA9\",\n"
            "      \"z\": [\n        1,\n        2\n      ]\n    },\n    \"b\": 1\n  },\n  \"version\": 1\n}\n");

  json second_doc = json::parse(kDoc);
  second_doc["settings"]["b"] = 2;
  auto second = save(second_doc);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<ordered_json>(*second)["backupPath"], (config() / "qrn-settings.json.bak").string());
  // The backup is the earlier file byte for byte, not the document written out again.
  EXPECT_EQ(testing::read_file(config() / "qrn-settings.json.bak"), first_bytes);
  // The exact list also shows that the temporary file is gone after a save that worked.
  EXPECT_EQ(names_in_config(), (std::vector<std::string>{"qrn-settings.json", "qrn-settings.json.bak"}));

  // What a load answers saves back to the same bytes.
  ordered_json loaded = load();
  EXPECT_EQ(loaded["status"], "loaded");
  EXPECT_EQ(json(loaded["document"]), second_doc);
  const std::string before = testing::read_file(file());
  ASSERT_TRUE(save(json(loaded["document"])).has_value());
  EXPECT_EQ(testing::read_file(file()), before);
}

// The configuration folder a save makes where there is none is the
// program's own, and so is the document: owner-only whatever the umask.
TEST_F(SettingsTest, TheConfigurationFolderASaveMakesIsPrivate) {
  // With a umask of 0 the modes appear just as the program asked for them; a usual one such as 022
  // would hide part of a mode that is too wide. The umask belongs to the whole process, so it is
  // put back before the first ASSERT, which could otherwise leave the test with it still changed.
  const mode_t mask = ::umask(0);
  auto saved = save(json::parse(kDoc));
  ::umask(mask);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  struct stat folder{}, document{};
  ASSERT_EQ(::stat(config().c_str(), &folder), 0);
  ASSERT_EQ(::stat(file().c_str(), &document), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear too.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(document.st_mode & 07777, 0600u);
}

TEST_F(SettingsTest, InvalidDocumentsAreRefusedAndNothingIsWritten) {
  // The version has to be the integer 1: 1.0 is equal as a number and is still refused, as is the
  // string "1".
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "QRN settings document must be a JSON object."},
      {"null", "QRN settings document must be a JSON object."},
      {R"({"schema":"other","version":1,"settings":{}})", "QRN settings schema must be orven-qrn-settings."},
      {R"({"version":1,"settings":{}})", "QRN settings schema must be orven-qrn-settings."},
      {R"({"schema":"orven-qrn-settings","version":2,"settings":{}})", "QRN settings version must be 1."},
      {R"({"schema":"orven-qrn-settings","version":1.0,"settings":{}})", "QRN settings version must be 1."},
      {R"({"schema":"orven-qrn-settings","version":-1,"settings":{}})", "QRN settings version must be 1."},
      {R"({"schema":"orven-qrn-settings","version":"1","settings":{}})", "QRN settings version must be 1."},
      {R"({"schema":"orven-qrn-settings","version":1,"settings":[]})", "QRN settings payload must be an object."},
      {R"({"schema":"orven-qrn-settings","version":1})", "QRN settings payload must be an object."},
  };
  for (const auto& [text, message] : cases) {
    auto r = save(json::parse(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // Without the key the call fails on its arguments, with a message of another form than the
  // document checks give.
  auto missing = dispatcher->call_sync("save_qrn_settings", json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `document` for command `save_qrn_settings`: command save_qrn_settings missing required key "
            "document");
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(SettingsTest, DamagedOrForeignFilesAreMovedAside) {
  struct Case {
    std::string content;
    std::string status;
    std::string kind;
  };
  // What parses but does not carry the known schema and version is "unsupported", {} and null
  // included. Text that does not parse is "corrupt", and so is a document with the right schema
  // and version whose settings are not an object.
  const Case cases[] = {
      {"", "recovered_corrupt", "corrupt"},
      {R"({"schema":"orven-qrn-settings","version":1,"settings":{)", "recovered_corrupt", "corrupt"},
      {R"({"schema":"orven-qrn-settings","version":1,"settings":[]})", "recovered_corrupt", "corrupt"},
      {"{}", "recovered_unsupported", "unsupported"},
      {"[]", "recovered_unsupported", "unsupported"},
      {"null", "recovered_unsupported", "unsupported"},
      {R"({"schema":"orven-qrn-settings","version":2,"settings":{}})", "recovered_unsupported", "unsupported"},
      {R"({"schema":"orven-qrn-settings","version":1.0,"settings":{}})", "recovered_unsupported", "unsupported"},
  };
  for (const auto& c : cases) {
    // Clears the file the case before had moved aside, so each case starts from an empty place.
    std::filesystem::remove_all(config());
    testing::write_file(file(), c.content);
    ordered_json r = load();
    EXPECT_EQ(r["status"], c.status) << c.content;
    EXPECT_TRUE(r["document"].is_null());
    const std::string moved = r["diagnosticPath"].get<std::string>();
    EXPECT_TRUE(std::regex_match(moved, std::regex(".*/config/qrn-settings\\." + c.kind + "-[0-9]+\\.json"))) << moved;
    // Moving aside must lose nothing: the user's text is still there in full under the new name.
    EXPECT_EQ(testing::read_file(moved), c.content);
    EXPECT_FALSE(std::filesystem::exists(file()));
    // The next load finds nothing until the page saves.
    EXPECT_EQ(load()["status"], "missing");
  }
}

TEST_F(SettingsTest, UnreadableFilesAreReportedAndLeftInPlace) {
  // The byte FF cannot occur in UTF-8. This counts as a failed read and not as a corrupt document,
  // so the load gives an error and no file is moved.
  testing::write_file(file(), "{\"schema\":\"\xFF\"}");
  auto r = dispatcher->call_sync("load_qrn_settings", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Could not read QRN settings " + file().string() + ": stream did not contain valid UTF-8");
  EXPECT_TRUE(std::filesystem::exists(file()));

  // A folder of that name is not a document.
  std::filesystem::remove(file());
  std::filesystem::create_directories(file());
  EXPECT_EQ(load()["status"], "missing");
}

TEST_F(SettingsTest, SaveFailuresNameTheStepAndKeepTheDocument) {
  ASSERT_TRUE(save(json::parse(kDoc)).has_value());
  const std::string original = testing::read_file(file());
  json doc = json::parse(kDoc);
  doc["settings"]["b"] = 3;

  // A folder where the temporary file goes.
  std::filesystem::create_directories(config() / "qrn-settings.json.tmp/x");
  // The entry x keeps the folder from being empty, so a plain remove could not clear it out of the
  // way.
  auto r = save(doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Could not create QRN settings temp file: ")) << r.error();
  std::filesystem::remove_all(config() / "qrn-settings.json.tmp");

  // A folder where the backup goes.
  std::filesystem::create_directories(config() / "qrn-settings.json.bak/x");
  r = save(doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Could not preserve QRN settings backup: ")) << r.error();
  // The document is untouched because the backup comes before the replacement.
  EXPECT_EQ(testing::read_file(file()), original);
  std::filesystem::remove_all(config() / "qrn-settings.json.bak");

  // The leftover temporary file is reused by the next save.
  ASSERT_TRUE(std::filesystem::exists(config() / "qrn-settings.json.tmp"));
  ASSERT_TRUE(save(doc).has_value());
  EXPECT_FALSE(std::filesystem::exists(config() / "qrn-settings.json.tmp"));
  EXPECT_EQ(json::parse(testing::read_file(file()))["settings"]["b"], 3);
}

TEST_F(SettingsTest, ASaveKeepsWhatTheProgramRemembersForItself) {
  // The program remembered a release after the page had loaded the document.
  const json remembered = {{"version", "1.0.0-beta.7"}, {"publishedAt", "2026-12-01T10:00:00Z"}};
  json stored = json::parse(kDoc);
  // The release sits beside "settings" at the top level, where the page's document has no such
  // key. A save that wrote only what the page sent would lose it.
  stored["newestRelease"] = remembered;
  testing::write_file(file(), stored.dump());

  json page = json::parse(kDoc);
  page["settings"]["b"] = 2;
  ASSERT_TRUE(save(page).has_value());
  json saved = json::parse(testing::read_file(file()));
  EXPECT_EQ(saved["newestRelease"], remembered);
  EXPECT_EQ(saved["settings"], page["settings"]);

  // An older copy from the page does not roll it back either.
  page["newestRelease"] = {{"version", "1.0.0-beta.5"}, {"publishedAt", "earlier"}};
  ASSERT_TRUE(save(page).has_value());
  EXPECT_EQ(json::parse(testing::read_file(file()))["newestRelease"], remembered);
}

TEST_F(SettingsTest, ConfigFolderProblems) {
  // A file where the configuration folder should be.
  testing::write_file(config(), "not a folder");
  auto r = save(json::parse(kDoc));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Could not create QRN config directory " + config().string() + ": ")) << r.error();

  // The fixture's folders do resolve, so this case needs a dispatcher of its own. Load and save
  // must fail with the same words.
  CommandTable table;
  register_app_commands(table);
  Dispatcher unresolved(std::move(table),
                        CommandEnv{testing::test_app_handle(testing::unresolvable_app_folders("no home")),
                                   std::make_shared<SharedState>()});
  EXPECT_EQ(unresolved.call_sync("load_qrn_settings", json::object()).error(),
            "Could not resolve QRN app config directory: no home");
  EXPECT_EQ(unresolved.call_sync("save_qrn_settings", {{"document", json::parse(kDoc)}}).error(),
            "Could not resolve QRN app config directory: no home");
}

}  // namespace
}  // namespace strandel
