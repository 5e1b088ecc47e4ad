// The update client through its commands, against a loopback release channel
// with keys, signatures and archives made here: every refusal leaves the
// installation as it was, starts no updater and leaves no staging folder;
// an accepted release is staged and handed to its own updater.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "platform/own_records.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_channel.hpp"
#include "tests/support/zip_writer.hpp"
#include "update/commands.hpp"
#include "update/journal.hpp"
#include "update/service.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::UpdateChannel;

const std::string kNext(testing::kNextVersion);
// Stands for the new desktop program. Rows below derive sizes and digests from it, so the package
// manifest has to be built from the same bytes.
const std::string kApp = "#!/bin/sh\necho new desktop\n";
// Records the arguments it was started with beside itself, a file that
// shows whole or not at all: the test reads it once it shows.
const std::string kUpdater = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.part\" && mv \"$0.args.part\" \"$0.args\"\n";

// A snapshot of a tree, from relative path to content, for comparing before and after. Added,
// removed and changed files show as a difference. A folder is recorded with empty content, just
// like an empty file, and modes are not recorded.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out[entry.path().lexically_relative(folder).string()] = entry.is_regular_file() ? testing::read_file(entry) : "";
  return out;
}

// One release channel, one fake installation and one dispatcher per test, all below a single
// temporary folder. The order of the members matters: the channel is built from dir, so dir comes
// first, and the dispatcher comes last so that it is destroyed before the things its commands use.
struct ChannelFixture : ::testing::Test {
  TempDir dir;
  UpdateChannel channel{dir.path()};
  testing::ScopedEnv env;
  // Shared with the app handle, so the record outlives a dispatcher that start_program() replaces.
  std::shared_ptr<std::vector<testing::RecordedEvent>> events = std::make_shared<std::vector<testing::RecordedEvent>>();
  // Counts the requests to exit instead of ending the test process. It is atomic, so a request
  // from another thread is counted too.
  std::shared_ptr<std::atomic<int>> exits = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<Dispatcher> dispatcher;

  fs::path install_dir() const { return dir / "install"; }
  // Staging folders appear here, one per install attempt. It shares the temporary folder with the
  // installation and so lies on the same file system, which an install requires.
  fs::path updates_dir() const { return dir / "cache" / "updates"; }
  fs::path settings_file() const { return dir / "config" / "qrn-settings.json"; }

  void SetUp() override {
    for (const auto& [name, value] : channel.client_env()) env.set(name, value);
    testing::write_file(install_dir() / "orven_strandel_next", "old desktop bytes");
    testing::write_file(install_dir() / "strandel_updater", "old updater bytes");
    // Makes the client take the fake program as the installed one; its parent folder becomes the
    // folder to update.
    env.set("STRANDEL_TEST_UPDATE_EXECUTABLE", (install_dir() / "orven_strandel_next").string());
    start_program();
  }

  // A fresh dispatcher over the same folders, as after a restart.
  void start_program() {
    // The shared state is new while the folders, the events and the exit counter stay, so whatever
    // a test still finds after a second call was kept on disk. The replay test depends on that.
    AppHandle app = testing::test_app_handle(testing::temp_app_folders(dir), nullptr, events);
    // Copies the shared pointer instead of capturing the fixture, so the callback holds the
    // counter itself.
    app.request_exit = [exits = exits] { ++*exits; };
    CommandTable table;
    register_update_commands(table);
    dispatcher = std::make_unique<Dispatcher>(std::move(table), CommandEnv{app, std::make_shared<SharedState>()});
  }

  CommandResult call(const std::string& name, const json& args = json::object()) {
    return dispatcher->call_sync(name, args);
  }
  // The version is the one the caller believes is on offer. The command compares it with what the
  // channel offers at that moment and refuses when they differ.
  CommandResult install(const std::string& version = kNext) {
    return call("download_and_install_update", {{"expectedVersion", version}});
  }
  // An unexpected success gives the text "installed", so a comparison with an expected refusal
  // fails with something readable.
  std::string install_update_error() {
    auto result = install();
    return result ? std::string("installed") : result.error();
  }
};

// Empty on success, as with error_text, but for the result type of the commands.
std::string error_of(const CommandResult& result) { return result ? std::string() : result.error(); }

// Flattens an answer to one text, so a test can compare success and failure alike: a JSON null
// becomes "null", an error gets the prefix "error: ". The branch on Bytes must be decided at
// compile time, because that alternative is not JSON and is not dumped.
std::string value_text(const CommandResult& result) {
  if (!result) return "error: " + result.error();
  return std::visit([](const auto& v) -> std::string {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Bytes>) return "bytes";
    else return v.dump();
  }, *result);
}

const std::string kUnencrypted =
    "The update server redirected to an unencrypted address; the update was not downloaded.";

// One way a release can be wrong. A row changes one part of a good release and leaves the last two
// members out where the defaults fit. With manifest_stage set, check_for_update must give the same
// text as the install, apart from the row "not newer".
struct Refusal {
  const char* name;
  // Publishes the faulty channel; the default release is published before.
  std::function<void(UpdateChannel&, ordered_json& manifest)> publish;
  std::string error;          // exact, or a prefix when it ends in ": "
  bool manifest_stage = false;  // check_for_update refuses it too
  std::string expected_version = kNext;
};

// The extra entries go after the release's own, which tests address by position: 0 is
// package.json, 1 the application, 2 the updater.
std::string archive_with(std::vector<testing::ZipEntrySpec> extra, std::string app = kApp,
                         std::string updater = kUpdater) {
  auto entries = testing::release_entries(kNext, app, updater);
  for (auto& e : extra) entries.push_back(std::move(e));
  return testing::make_zip(entries);
}

// Serves `archive` as the release, with a manifest announcing it.
void republish(UpdateChannel& c, ordered_json& manifest, const std::string& archive) {
  // Archive, signature, size and digest all agree afterwards, so a refusal can come only from what
  // the archive contains. The caller's manifest is replaced as well.
  c.publish_archive(kNext, archive);
  manifest = c.manifest_for(kNext, archive);
  c.publish_manifest(manifest.dump());
}

TEST_F(ChannelFixture, EveryRefusalLeavesTheInstallationAsItWas) {
  const testing::MinisignKeyPair other = testing::make_minisign_key_pair();
  const std::string unsupported = "Update archive contains an unsupported entry: ";
  // Signs the changed manifest again with the channel's key, so it is the changed field that gets
  // refused and not the signature.
  auto remanifest = [](UpdateChannel& c, ordered_json& m, const std::function<void(ordered_json&)>& change) {
    change(m);
    c.publish_manifest(m.dump());
  };
  // The rows run roughly in the order of an install: fetching and checking the manifest,
  // downloading the archive, verifying it, unpacking it, and checking the payload. A fault has to
  // leave the earlier stages intact, or the row would test an earlier refusal than the one it
  // names.
  const std::vector<Refusal> rows = {
      {"manifest by another key",
       [&](UpdateChannel& c, ordered_json& m) { c.publish_manifest(m.dump(), &other); },
       "Update signature verification failed: The signature was created with a different key than the one provided",
       true},
      {"manifest changed after signing",
       [](UpdateChannel& c, ordered_json& m) {
         // Publishes a matching pair first, then replaces the manifest's route alone, so the
         // signature being served belongs to the old text.
         c.publish_manifest(m.dump());
         m["releaseNotes"] = "Changed.";
         c.server().set_route(c.manifest_path(), {.body = m.dump()});
       },
       "Update signature verification failed: The signature verification failed", true},
      {"manifest 404", [](UpdateChannel& c, ordered_json&) { c.server().set_route(c.manifest_path(), {.status = 404}); },
       "Update manifest request failed: ", true},
      {"signature 404",
       [](UpdateChannel& c, ordered_json&) { c.server().set_route(c.manifest_path() + ".sig", {.status = 404}); },
       "Update signature request failed: ", true},
      {"manifest over its cap",
       [&](UpdateChannel& c, ordered_json& m) {
         // The notes alone take 1,048,576 bytes, so the whole document is longer than 1 MiB. It is
         // properly signed and still refused while being read.
         remanifest(c, m, [](ordered_json& x) { x["releaseNotes"] = std::string(1u << 20, 'n'); });
       },
       "Cannot read update manifest: ", true},
      {"signature over its cap",
       [](UpdateChannel& c, ordered_json&) {
         // 65,537 bytes, one more than 64 KiB.
         c.server().set_route(c.manifest_path() + ".sig", {.body = std::string((64u << 10) + 1, 'A')});
       },
       "Cannot read update manifest signature: ", true},
      {"not newer",
       [&](UpdateChannel& c, ordered_json& m) { remanifest(c, m, [](ordered_json& x) { x["version"] = "1.0.0-beta.4"; }); },
       "Update manifest does not describe a newer version", true, "1.0.0-beta.4"},
      {"minimum updater 1.0.1",
       [&](UpdateChannel& c, ordered_json& m) {
         remanifest(c, m, [](ordered_json& x) { x["minimumUpdaterVersion"] = "1.0.1"; });
       },
       "This update requires a newer bootstrap updater", true},
      {"address outside the origin",
       [&](UpdateChannel& c, ordered_json& m) {
         // Same server, but a path outside the releases: matching the host is not enough.
         remanifest(c, m, [&](ordered_json& x) { x["package"]["url"] = c.server().base_url() + "/elsewhere/u.zip"; });
       },
       "Update artifact URL is outside the trusted release origin", true},
      {"manifest redirected to http",
       [](UpdateChannel& c, ordered_json&) {
         // Nothing needs to listen at the target, since the redirect is refused instead of
         // followed.
         c.server().set_route(c.manifest_path(), {.status = 302, .location = "http://127.0.0.1:9/latest.json"});
       },
       kUnencrypted, true},
      {"archive redirected to http",
       [](UpdateChannel& c, ordered_json&) {
         c.server().set_route(c.archive_path(kNext), {.status = 302, .location = "http://127.0.0.1:9/u.zip"});
       },
       kUnencrypted},
      // The manifest's own check refuses an empty package before the range check can.
      {"size 0", [&](UpdateChannel& c, ordered_json& m) { remanifest(c, m, [](ordered_json& x) { x["package"]["size"] = 0; }); },
       "Update package size or SHA-256 is invalid", true},
      {"size 536870913",
       [&](UpdateChannel& c, ordered_json& m) {
         // One byte more than 512 MiB (536,870,912). The number in the manifest is enough for the
         // refusal; no such archive exists here.
         remanifest(c, m, [](ordered_json& x) { x["package"]["size"] = 536870913; });
       },
       "Update package size is outside the accepted range"},
      {"announced length differs",
       [&](UpdateChannel& c, ordered_json& m) {
         // The server announces the real length while the signed size is one less, so the two
         // disagree before the content matters.
         remanifest(c, m, [](ordered_json& x) { x["package"]["size"] = x["package"]["size"].get<std::uint64_t>() - 1; });
       },
       "Update server reported an unexpected package length"},
      {"a byte too many",
       [&](UpdateChannel& c, ordered_json&) {
         // Must equal the archive that publish() made, whose signed size still stands. The chunked
         // reply announces no length, so the extra byte shows only while the received bytes are
         // counted.
         const std::string archive = archive_with({});
         c.server().set_route(c.archive_path(kNext), {.body = archive + "x", .chunked = true});
       },
       "Update download exceeded its signed size"},
      {"a byte too few",
       [&](UpdateChannel& c, ordered_json&) {
         // Again without an announced length: the stream ends normally, one byte short of the
         // signed size.
         const std::string archive = archive_with({});
         c.server().set_route(c.archive_path(kNext), {.body = archive.substr(0, archive.size() - 1), .chunked = true});
       },
       "Update download is incomplete"},
      {"archive signed by another key",
       [&](UpdateChannel& c, ordered_json&) { c.publish_archive(kNext, archive_with({}), &other); },
       "Update signature verification failed: The signature was created with a different key than the one provided"},
      {"SHA-256 mismatch",
       [&](UpdateChannel& c, ordered_json& m) {
         remanifest(c, m, [](ordered_json& x) {
           std::string digest = x["package"]["sha256"];
           // A 0 becomes 1 and another digit becomes 0, so the digest is sure to differ and is
           // still valid hexadecimal. The manifest's own check lets it pass, and the comparison
           // after the download refuses it.
           digest[10] = digest[10] == '0' ? '1' : '0';
           x["package"]["sha256"] = digest;
         });
       },
       "Downloaded package does not match its signed manifest"},
      {"entry ../x", [](UpdateChannel& c, ordered_json& m) { republish(c, m, archive_with({{"../x", "x"}})); },
       "Archive path contains traversal or a platform prefix"},
      {"symbolic link",
       [](UpdateChannel& c, ordered_json& m) {
         auto entries = testing::release_entries(kNext, kApp, kUpdater);
         // 0120777 is the Unix mode of a symbolic link with full permissions, and the entry's
         // bytes are the link's target. The name is one the release needs, so the type alone is at
         // fault.
         entries[1] = {"payload/orven_strandel_next", "/bin/sh", 0120777};
         republish(c, m, testing::make_zip(entries));
       },
       unsupported + "payload/orven_strandel_next"},
      {"extra file", [](UpdateChannel& c, ordered_json& m) { republish(c, m, archive_with({{"notes.txt", "hi"}})); },
       unsupported + "notes.txt"},
      {"backslash duplicate",
       [](UpdateChannel& c, ordered_json& m) { republish(c, m, archive_with({{"payload\\strandel_updater", kUpdater}})); },
       unsupported + "payload/strandel_updater"},
      {"2 MiB package.json",
       [](UpdateChannel& c, ordered_json& m) {
         // Two MiB of spaces go in before the closing brace. The text stays valid JSON with the
         // right values, which leaves its length as the reason for the refusal.
         auto package = testing::package_manifest(kNext, kApp, kUpdater).dump();
         package.insert(package.size() - 1, std::string(2u << 20, ' '));
         auto entries = testing::release_entries(kNext, kApp, kUpdater);
         entries[0].bytes = package;
         republish(c, m, testing::make_zip(entries));
       },
       "Invalid package manifest: "},
      {"payload size wrong",
       [](UpdateChannel& c, ordered_json& m) {
         // Announces one byte less than the application really has. The archive around it is
         // signed and consistent, so the fault shows only when the extracted file is compared with
         // the package manifest.
         auto package = testing::package_manifest(kNext, kApp, kUpdater);
         package["files"][0]["size"] = kApp.size() - 1;
         auto entries = testing::release_entries(kNext, kApp, kUpdater);
         entries[0].bytes = package.dump();
         republish(c, m, testing::make_zip(entries));
       },
       "Extracted payload size is invalid: payload/orven_strandel_next"},
      {"payload digest wrong",
       [](UpdateChannel& c, ordered_json& m) {
         // Sixty-four letters a are a well-formed digest, just not the updater's.
         auto package = testing::package_manifest(kNext, kApp, kUpdater);
         package["files"][1]["sha256"] = std::string(64, 'a');
         auto entries = testing::release_entries(kNext, kApp, kUpdater);
         entries[0].bytes = package.dump();
         republish(c, m, testing::make_zip(entries));
       },
       "Extracted payload verification failed: payload/strandel_updater"},
      {"the channel moved on", [](UpdateChannel&, ordered_json&) {},
       "The update channel changed; check again before installing", false, "1.0.0-beta.6"},
  };

  // Taken once before the first row, so damage done by one row cannot become the baseline of the
  // next.
  const auto installed = folder_bytes(install_dir());
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    // Publishes a good release again for each row, so the 404s and redirects of the row before do
    // not carry over.
    ordered_json manifest = channel.publish(kNext, kApp, kUpdater);
    row.publish(channel, manifest);
    events->clear();

    // The row "not newer" asks for beta.4, the version its manifest announces, so a mismatch with
    // the expected version cannot be the reason there.
    auto result = install(row.expected_version);
    const std::string error = error_of(result);
    if (row.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(row.error)) << error;
    } else {
      EXPECT_EQ(error, row.error);
    }
    if (row.manifest_stage) {
      auto checked = call("check_for_update");
      // Being up to date is an ordinary answer for the check, null, while an install of the same
      // release is refused.
      if (row.name == std::string("not newer")) {
        EXPECT_EQ(value_text(checked), "null");
      } else {
        EXPECT_EQ(error_of(checked), error);
      }
    }

    EXPECT_EQ(folder_bytes(install_dir()), installed);
    EXPECT_EQ(*exits, 0);
    // Events without a phase count as "". A handoff event would mean the program had gone on to
    // start the updater.
    for (const auto& e : *events) EXPECT_NE(e.payload.value("phase", ""), "handoff");
    // An early refusal may leave no updates folder at all; a later one must have removed its
    // staging folder.
    EXPECT_TRUE(!fs::exists(updates_dir()) || fs::is_empty(updates_dir()));
  }
}

TEST_F(ChannelFixture, AnInstallFolderOnAnotherFileSystemIsRefusedBeforeTheDownload) {
  // /dev/shm is a memory file system of its own on Linux.
  struct stat shm {}, tmp {};
  // Different device numbers mean different file systems. Where /dev/shm is missing or shares the
  // device, the test has nothing to show and is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system to install into";
  const fs::path install = fs::path("/dev/shm") / dir.path().filename();
  testing::write_file(install / "orven_strandel_next", "old desktop bytes");
  // Set after the dispatcher was built, which works because the client reads the variable when the
  // command runs.
  env.set("STRANDEL_TEST_UPDATE_EXECUTABLE", (install / "orven_strandel_next").string());
  channel.publish(kNext, kApp, kUpdater);

  auto result = install_update_error();
  // This folder lies outside the temporary one, so it is removed by hand, and before the
  // expectations.
  fs::remove_all(install);
  EXPECT_TRUE(result.starts_with("The install folder " + install.string() + " is not on the file system of the update cache "))
      << result;
  EXPECT_TRUE(result.ends_with(", so no update can be installed into it.")) << result;
  EXPECT_EQ(channel.server().request_count(channel.archive_path(kNext)), 0u);
  EXPECT_TRUE(!fs::exists(updates_dir()) || fs::is_empty(updates_dir()));
}

// The staging folder holds the updater the program starts: under an
// updates folder another user could write to, nothing is downloaded or
// staged, and the answer names the folder, that what it holds may have been
// changed, and to remove it; a private one gets an owner-only staging folder.
TEST_F(ChannelFixture, AnUpdatesFolderOthersMayWriteIsRefusedBeforeTheDownload) {
  channel.publish(kNext, kApp, kUpdater);
  fs::create_directories(updates_dir());
  // A separate chmod, because the mode given when a folder is made is reduced by the umask.
  ASSERT_EQ(::chmod(updates_dir().c_str(), 0777), 0);
  EXPECT_EQ(install_update_error(),
            "Cannot stage the update: " + updates_dir().string() +
                " is not private: its mode 0777 lets its group or others write it, so another user could have "
                "changed what it holds, and making it private now would not make that trustworthy; nothing was "
                "changed. Remove it (nothing in it is needed once an update has ended), then check for updates "
                "again.");
  EXPECT_EQ(channel.server().request_count(channel.archive_path(kNext)), 0u);
  EXPECT_TRUE(fs::is_empty(updates_dir()));

  fs::remove(updates_dir());
  // With no umask, the owner-only modes checked below must come from the program's own request.
  // The old mask is put back before the assertion, so a failure cannot leave it cleared for later
  // tests.
  const mode_t mask = ::umask(0);
  auto installed = install();
  ::umask(mask);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(std::distance(fs::directory_iterator(updates_dir()), fs::directory_iterator()), 1);
  for (const auto& session : fs::directory_iterator(updates_dir())) {
    EXPECT_EQ(fs::status(session.path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(session.path() / "payload").permissions(), fs::perms::owner_all);
  }
}

TEST_F(ChannelFixture, CheckAnswersTheSignedManifestOrNothingNewer) {
  ordered_json manifest = channel.publish(kNext, kApp, kUpdater);
  // Compares whole texts, so the order of the members must survive the trip through the client.
  EXPECT_EQ(value_text(call("check_for_update")), manifest.dump());
  // A signature body with a line end after it verifies too.
  channel.server().set_route(channel.manifest_path() + ".sig",
                             {.body = testing::channel_signature(testing::minisign_signature_file(
                                          channel.key(), manifest.dump())) + "\n"});
  EXPECT_EQ(value_text(call("check_for_update")), manifest.dump());
  manifest["version"] = "1.0.0-beta.4";
  channel.publish_manifest(manifest.dump());
  EXPECT_EQ(value_text(call("check_for_update")), "null");
  // Checking alone stages nothing and does not even create the folder.
  EXPECT_FALSE(fs::exists(updates_dir()));
}

TEST_F(ChannelFixture, AnAcceptedReleaseIsStagedAndHandedToItsOwnUpdater) {
  // The updater stored under a backslash name, the digest in upper case.
  auto entries = testing::release_entries(kNext, kApp, kUpdater);
  // The name is read as payload/strandel_updater. In the table above the same spelling is refused
  // because it comes in addition to the normal entry; here it is the one updater entry.
  entries[2].name = "payload\\strandel_updater";
  // A folder entry is accepted, unlike the extra file in the table above.
  entries.push_back({"payload/"});
  const std::string archive = testing::make_zip(entries);
  channel.publish_archive(kNext, archive);
  ordered_json manifest = channel.manifest_for(kNext, archive);
  std::string digest = manifest["package"]["sha256"];
  // toupper needs an unsigned value, since a negative char is undefined there. The manifest is
  // signed after this change, so the test shows that digests are compared without regard to letter
  // case.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest["package"]["sha256"] = digest;
  channel.publish_manifest(manifest.dump());
  const auto installed = folder_bytes(install_dir());

  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(value_text(result), "null");
  EXPECT_EQ(*exits, 1);

  ASSERT_TRUE(fs::is_directory(updates_dir()));
  std::vector<fs::path> sessions(fs::directory_iterator(updates_dir()), fs::directory_iterator{});
  ASSERT_EQ(sessions.size(), 1u);
  const fs::path staging = sessions[0];
  // The folder is named after this process, then a hyphen; the journal uses the whole name as its
  // session id.
  EXPECT_TRUE(staging.filename().string().starts_with(std::to_string(::getpid()) + "-"));
  EXPECT_EQ(testing::read_file(staging / "update.qrnupdate"), archive);
  // The staged file is the manifest parsed and written again, not a copy of the bytes in the
  // archive.
  EXPECT_EQ(testing::read_file(staging / "package.json"),
            *write_update_package_manifest(*read_update_package_manifest(entries[0].bytes)));
  EXPECT_EQ(testing::read_file(staging / "payload" / "orven_strandel_next"), kApp);
  EXPECT_EQ(testing::read_file(staging / "payload" / "strandel_updater"), kUpdater);
  for (const char* name : {"payload/orven_strandel_next", "payload/strandel_updater", "strandel_updater.bootstrap"}) {
    struct stat st {};
    ASSERT_EQ(::stat((staging / name).c_str(), &st), 0) << name;
    // Tests that these bits are set; further bits would pass as well.
    EXPECT_EQ(st.st_mode & 0755, 0755u) << name;
  }
  // The updater lies in the staging folder twice: in the payload, to be installed, and here as the
  // copy that is started.
  EXPECT_EQ(testing::read_file(staging / "strandel_updater.bootstrap"), kUpdater);

  auto journal = load_update_journal(staging / "journal.json");
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_TRUE(journal->validate()) << journal->validate().error();
  EXPECT_EQ(journal->target_version, kNext);
  EXPECT_EQ(journal->session_id, staging.filename().string());
  EXPECT_EQ(journal->parent_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(journal->install_dir, install_dir());
  EXPECT_EQ(journal->application_path, install_dir() / "orven_strandel_next");
  EXPECT_EQ(journal->confirmation_path, staging / "startup-confirmed.txt");
  EXPECT_EQ(journal->phase, UpdatePhase::prepared);

  // The updater runs detached; wait for the record it leaves.
  const fs::path args = staging / "strandel_updater.bootstrap.args";
  // Waits at most 200 times 50 ms, which is 10 seconds. The script moves the finished file into
  // place, so once the file exists it is complete.
  for (int i = 0; i < 200 && !fs::exists(args); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(testing::read_file(args), "--journal\n" + (staging / "journal.json").string() + "\n");
  // Nothing installed yet; only the lock file of the hand-over is new.
  auto with_lock = installed;
  // The lock file is empty and stays behind; any other difference from the snapshot would mean
  // that the program itself had changed the installation.
  with_lock[".strandel-update.lock"] = "";
  EXPECT_EQ(folder_bytes(install_dir()), with_lock);

  // At least one download report, then one for verifying and one for the hand-over.
  ASSERT_GE(events->size(), 3u);
  const auto size = archive.size();
  // Written as i + 2 because size() is unsigned. With five events, indexes 0 to 2 must be
  // downloads.
  for (std::size_t i = 0; i + 2 < events->size(); ++i) {
    EXPECT_EQ((*events)[i].name, "qrn-update-progress");
    EXPECT_EQ((*events)[i].payload["phase"], "downloading");
    EXPECT_EQ((*events)[i].payload["total"], size);
  }
  // The last download report must show the full size, so the progress shown reaches its end.
  EXPECT_EQ(events->at(events->size() - 3).payload["received"], size);
  // The members in the order the page reads them.
  const std::string total = std::to_string(size);
  EXPECT_TRUE(events->front().payload.dump().starts_with(R"({"phase":"downloading","received":)"))
      << events->front().payload.dump();
  EXPECT_EQ(events->at(events->size() - 2).payload.dump(),
            R"({"phase":"verifying","received":)" + total + R"(,"total":)" + total +
                R"(,"message":"Verifying signed package"})");
  EXPECT_EQ(events->back().payload.dump(), R"({"phase":"handoff","received":)" + total + R"(,"total":)" + total +
                                               R"(,"message":"Closing QRN and starting updater"})");
}

TEST_F(ChannelFixture, AnAddressThatClimbsOutOfTheOriginIsRefusedBeforeAnyRequest) {
  ordered_json manifest = channel.publish(kNext, kApp, kUpdater);
  const std::string archive = archive_with({});
  // The archive really is served at the address the paths climb to, so a client that resolved them
  // would reach it, and the request count would show it.
  channel.server().set_route("/qrn/elsewhere/u.zip", {.body = archive});
  // The same climb in three spellings: plain, with the dots percent-encoded, and with the slash
  // percent-encoded. A check that looks for the literal "../" would miss the last two.
  for (const char* path : {"/qrn/releases/../elsewhere/u.zip", "/qrn/releases/%2e%2e/elsewhere/u.zip",
                           "/qrn/releases/..%2Felsewhere/u.zip"}) {
    SCOPED_TRACE(path);
    manifest["package"]["url"] = channel.server().base_url() + path;
    channel.publish_manifest(manifest.dump());
    const std::string origin = "Update artifact URL is outside the trusted release origin";
    EXPECT_EQ(error_of(call("check_for_update")), origin);
    EXPECT_EQ(install_update_error(), origin);
  }
  EXPECT_EQ(channel.server().request_count("/qrn/elsewhere/u.zip"), 0u);
  EXPECT_EQ(channel.server().request_count(channel.archive_path(kNext)), 0u);
  EXPECT_TRUE(!fs::exists(updates_dir()) || fs::is_empty(updates_dir()));
}

TEST_F(ChannelFixture, AReplayedOlderReleaseIsRefusedAcrossRestarts) {
  // A settings document from before releases were remembered.
  testing::write_file(settings_file(),
                      R"({"schema":"orven-qrn-settings","version":1,"settings":{"workspace":{"x":1}},"kept":true})");
  const ordered_json seven = channel.publish("1.0.0-beta.7", kApp, kUpdater);
  EXPECT_EQ(value_text(call("check_for_update")), seven.dump());
  // The check writes the newest release into the existing settings document and must leave the
  // settings and the unknown member "kept" as they were.
  json stored = json::parse(testing::read_file(settings_file()));
  EXPECT_EQ(stored["newestRelease"], json({{"version", "1.0.0-beta.7"}, {"publishedAt", "2026-12-01T10:00:00Z"}}));
  EXPECT_EQ(stored["settings"], json({{"workspace", {{"x", 1}}}}));
  EXPECT_EQ(stored["kept"], true);

  // The channel serves the older signed release again, after a restart.
  start_program();
  channel.publish("1.0.0-beta.6", kApp, kUpdater);
  const std::string replayed = "The release channel offered an older release (1.0.0-beta.6) than one it offered "
                               "before (1.0.0-beta.7); it may be replayed.";
  EXPECT_EQ(error_of(call("check_for_update")), replayed);
  // Asks for exactly the version on offer, so the memory of beta.7 is the one reason to refuse.
  EXPECT_EQ(error_of(install("1.0.0-beta.6")), replayed);
  EXPECT_EQ(channel.server().request_count(channel.archive_path("1.0.0-beta.6")), 0u);
  EXPECT_TRUE(!fs::exists(updates_dir()) || fs::is_empty(updates_dir()));
  EXPECT_EQ(json::parse(testing::read_file(settings_file()))["newestRelease"]["version"], "1.0.0-beta.7");

  // The same release again passes; a newer one is remembered in its place.
  channel.publish_manifest(seven.dump());
  EXPECT_EQ(value_text(call("check_for_update")), seven.dump());
  const ordered_json eight = channel.publish("1.0.0-beta.8", kApp, kUpdater);
  EXPECT_EQ(value_text(call("check_for_update")), eight.dump());
  EXPECT_EQ(json::parse(testing::read_file(settings_file()))["newestRelease"]["version"], "1.0.0-beta.8");
}

TEST_F(ChannelFixture, AnotherUpdateOfTheInstallationStopsTheHandOver) {
  channel.publish(kNext, kApp, kUpdater);
  // flock belongs to the open file and not to the process, so this descriptor blocks the program's
  // own attempt although both run in one process.
  const int held = ::open((install_dir() / ".strandel-update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string error = install_update_error();
  ::close(held);
  EXPECT_EQ(error, "Another update is already being installed into " + install_dir().string() +
                       "; this one was not installed. Check for updates again once it has finished.");
  EXPECT_EQ(*exits, 0);
  for (const auto& e : *events) EXPECT_NE(e.payload.value("phase", ""), "handoff");
  // The refusal comes at the hand-over, after staging, so the staging folder has to be cleared
  // away again.
  EXPECT_TRUE(!fs::exists(updates_dir()) || fs::is_empty(updates_dir()));
}

// Another user who may rename entries where the cache folder lies exchanges
// the updates folder for a tree of their own right after the program checked
// it: the update is still staged, and its updater started, from the folder
// that was checked; nothing of theirs runs and nothing is written there.
TEST_F(ChannelFixture, AnUpdatesFolderExchangedAfterItsCheckIsNeverUsed) {
  channel.publish(kNext, kApp, kUpdater);
  const fs::path theirs = dir / "theirs";
  testing::write_file(theirs / "marker", "theirs");
  bool exchanged = false;
  set_record_checked_hook([&](const fs::path& checked) {
    // Acts once and for the updates folder alone; a second exchange would put the first one back.
    if (exchanged || checked != updates_dir()) return;
    // RENAME_EXCHANGE swaps the two names in one step, so at no moment is the updates path
    // missing.
    ASSERT_EQ(::renameat2(AT_FDCWD, updates_dir().c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE), 0);
    exchanged = true;
  });
  auto installed = install();
  // The hook refers to local variables, so it is taken away before an assertion can end the test.
  set_record_checked_hook(nullptr);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_TRUE(exchanged);
  // Ours now lies where theirs was: the session was staged there.
  EXPECT_EQ((std::vector<fs::path>(fs::directory_iterator(updates_dir()), fs::directory_iterator{})),
            std::vector<fs::path>{updates_dir() / "marker"});
  // The checked folder now goes by the name "theirs". Finding the session there shows that the
  // program kept to the folder it had checked instead of looking its path up again.
  std::vector<fs::path> sessions(fs::directory_iterator(theirs), fs::directory_iterator{});
  ASSERT_EQ(sessions.size(), 1u);
  const fs::path args = sessions[0] / "strandel_updater.bootstrap.args";
  for (int i = 0; i < 200 && !fs::exists(args); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(args)) << "the staged updater did not run";
  EXPECT_EQ(testing::read_file(sessions[0] / "payload" / "strandel_updater"), kUpdater);
}

// A program that handed its installation over keeps it until it has ended:
// a second install from it starts no second updater.
TEST_F(ChannelFixture, OneHandOverStartsOneUpdater) {
  channel.publish(kNext, kApp, kUpdater);
  // The request to exit is only counted here, so the program lives on after the hand-over and
  // still keeps the installation locked.
  ASSERT_TRUE(install());
  EXPECT_EQ(install_update_error(), "Another update is already being installed into " + install_dir().string() +
                                        "; this one was not installed. Check for updates again once it has finished.");
  EXPECT_EQ(*exits, 1);
  std::vector<fs::path> sessions(fs::directory_iterator(updates_dir()), fs::directory_iterator{});
  // The one folder left belongs to the first install, whose updater needs it.
  EXPECT_EQ(sessions.size(), 1u) << "the second attempt left its staging";
}

TEST_F(ChannelFixture, ATricklingDownloadEndsAtItsCeiling) {
  // The limit of 1.5 seconds appears as 2 in the message, which names whole seconds.
  env.set("STRANDEL_TEST_UPDATE_DOWNLOAD_LIMIT_MS", "1500");
  const std::string archive = archive_with({});
  // The manifest announces the complete archive, so the stalled transfer is stopped by the time
  // limit and not by a size check.
  channel.publish_archive(kNext, archive, nullptr, {.stall_after = 100});
  channel.publish_manifest(channel.manifest_for(kNext, archive).dump());
  EXPECT_EQ(install_update_error(),
            "The update download took longer than 2 seconds, the most an update of this size may take, and was "
            "stopped; try again when the connection is faster.");
  EXPECT_EQ(*exits, 0);
  EXPECT_TRUE(!fs::exists(updates_dir()) || fs::is_empty(updates_dir()));
}

TEST_F(ChannelFixture, AClientThatCannotBeSetUpSaysSo) {
  // Replaces the address given in SetUp. The plain http address is refused while the client is
  // being made, before a request could fail.
  env.set("STRANDEL_TEST_UPDATE_CHANNEL", "http://127.0.0.1:9/qrn");
  const std::string error = error_of(call("check_for_update"));
  EXPECT_TRUE(error.starts_with("Cannot initialize update client: ")) << error;
}

TEST_F(ChannelFixture, AStartWithoutTheUpdateOptionsHasNothingToConfirm) {
  // The test program was started without the update options: asking for a pending update is
  // answered with null, while confirming one is an error.
  EXPECT_EQ(value_text(call("pending_update_startup")), "null");
  EXPECT_EQ(error_of(call("confirm_update_startup", {{"sessionId", "A"}})),
            "QRN was not started by an update transaction");
}

TEST(UpdateStartupArguments, TheThreeOptionsInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    bool found;
  };
  // Unknown arguments between the options are passed over. An option without its value, or a
  // missing option, gives no result at all instead of a partly filled one.
  const std::vector<Case> cases = {
      {{"prog", "--update-session", "A", "--update-version", "1.0.0-beta.4", "--update-confirmation", "/c"}, true},
      {{"prog", "--x", "--update-confirmation", "/c", "y", "--update-version", "1.0.0-beta.4", "--update-session", "A"},
       true},
      {{"prog", "--update-session", "A", "--update-version", "1.0.0-beta.4", "--update-confirmation"}, false},
      {{"prog", "--update-session", "A", "--update-confirmation", "/c"}, false},
  };
  for (const auto& c : cases) {
    auto found = startup_arguments(c.args);
    ASSERT_EQ(found.has_value(), c.found);
    if (!found) continue;
    EXPECT_EQ(found->session_id, "A");
    EXPECT_EQ(found->target_version, "1.0.0-beta.4");
    EXPECT_EQ(found->confirmation_path, "/c");
  }
}

}  // namespace
}  // namespace strandel
