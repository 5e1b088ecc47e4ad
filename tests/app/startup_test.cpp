/*
 * Follows the program from start to exit: preparing the environment, building the context, set-up,
 * the question put to the page before the window closes, and clean-up. Set-up opens the control
 * socket first and writes the discovery record after it, so a failure on the way leaves no record
 * pointing at nothing. The record and its path are kept in shared state, whose values must be
 * registered before set-up runs; exit uses that state and empties it. Tests that change the
 * environment, the umask or stderr put them back, since the whole process shares them.
 */
#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "app/all_commands.hpp"
#include "app/control_session.hpp"
#include "chunk_manager/chunk_operations.hpp"
#include "common/panic.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/control_peer.hpp"
#include "tests/support/processes.hpp"

namespace strandel {
namespace {

using testing::ScopedEnv;

TEST(StartupTest, DmabufRendererIsSwitchedOffUnlessAlreadyNamed) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "1"}, {"0", "0"}, {"", ""}, {"1", "1"}};
  // An empty value counts as named and is kept; only an unset variable becomes "1". The ScopedEnv
  // is made inside the loop so that no case sees what the one before it set.
  for (const auto& [before, after] : cases) {
    ScopedEnv env;
    env.set("WEBKIT_DISABLE_DMABUF_RENDERER", before);
    prepare_environment();
    const char* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value, after);
  }
}

// Closing the window while a chunk reset or restore runs: the first close
// asks the page (the window stays), another close of the same run quits; a
// later run is asked about again, and with none running the window closes.
TEST(StartupTest, AQuitDuringAChunkOperationAsksThePageOnce) {
  std::vector<std::string> events;
  AppHandle app = testing::test_app_handle(nullptr);
  // Stands in for the page: each event is kept as its name and payload, so the list at the end
  // shows how often the page was asked and about what.
  app.emit = [&](const std::string& event, const ordered_json& payload) {
    events.push_back(event + " " + payload.dump());
  };
  UnsavedWork unsaved;
  // True means the page was asked and the window stays; false lets it close.
  EXPECT_FALSE(ask_page_before_closing(app, unsaved));
  {
    // The run lasts as long as this object, so the braces decide when an operation is going on.
    ChunkOperationRun reset("reset");
    EXPECT_TRUE(ask_page_before_closing(app, unsaved));
    EXPECT_FALSE(ask_page_before_closing(app, unsaved));
    ChunkOperationRun restore("restore");  // the reset is still the one asked about
    EXPECT_FALSE(ask_page_before_closing(app, unsaved));
  }
  {
    ChunkOperationRun restore("restore");
    // The reset was asked about earlier, but this is a new run and gets a question of its own.
    EXPECT_TRUE(ask_page_before_closing(app, unsaved));
  }
  EXPECT_FALSE(ask_page_before_closing(app, unsaved));
  EXPECT_EQ(events, (std::vector<std::string>{R"(chunk-operation-close-requested {"operation":"reset"})",
                                              R"(chunk-operation-close-requested {"operation":"restore"})"}));
}

// Closing the window while the page holds changes not saved: the first
// close asks the page which areas to save (the window stays), another close
// quits; once the page says its areas again (the user stayed), the next
// close asks again, and with none the window closes.
TEST(StartupTest, AQuitWithUnsavedWorkAsksThePageOnceEachTimeItSaidSo) {
  std::vector<std::string> events;
  AppHandle app = testing::test_app_handle(nullptr);
  app.emit = [&](const std::string& event, const ordered_json& payload) {
    events.push_back(event + " " + payload.dump());
  };
  UnsavedWork unsaved;
  unsaved.set({"pregen", "streams"});
  EXPECT_TRUE(ask_page_before_closing(app, unsaved));
  EXPECT_FALSE(ask_page_before_closing(app, unsaved));
  // Saying the areas again is what allows a new question, even though "pregen" was already in the
  // first list.
  unsaved.set({"pregen"});
  EXPECT_TRUE(ask_page_before_closing(app, unsaved));
  unsaved.set({});
  EXPECT_FALSE(ask_page_before_closing(app, unsaved));
  EXPECT_EQ(events, (std::vector<std::string>{R"(unsaved-work-close-requested {"areas":["pregen","streams"]})",
                                              R"(unsaved-work-close-requested {"areas":["pregen"]})"}));
}

TEST(StartupTest, ContextIsBuiltOnALargeStack) {
  // The callback runs on another thread and writes these by reference. They can be read below
  // because run_on_large_stack returns only once the callback is done.
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_large_stack([&] {
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is the one it really has and not
    // one requested somewhere.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), caller);
  });
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(other_thread);
  // 8u << 20 is 8388608 bytes, that is 8 MiB.
  EXPECT_GE(stack, 8u << 20);

  // An exception on the other thread has to reach the caller with its type kept; one that left a
  // thread's own function would end the program.
  EXPECT_THROW((void)run_on_large_stack([] { throw std::runtime_error("context"); }), std::runtime_error);
}

TEST(StartupTest, ContextHoldsTheWindowAndThePage) {
  AppContext context = build_app_context({});
  EXPECT_EQ(context.window.title, "ORVEN Strandel");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.height, 860);
  EXPECT_EQ(context.window.min_width, 960);
  EXPECT_EQ(context.window.min_height, 640);
  EXPECT_TRUE(context.page.find("index.html").has_value());
  // The test script is part of the page only when the options name one.
  EXPECT_FALSE(context.page.find("__test__/script.js").has_value());

  testing::TempDir dir;
  testing::write_file(dir / "t.js", "export {};");
  context = build_app_context({.test_script = dir / "t.js"});
  EXPECT_EQ(context.page.find("__test__/script.js").value(), "export {};");
  // A script that was named but cannot be read stops the build of the context, so a test run
  // cannot go on without its script unnoticed.
  EXPECT_THROW(build_app_context({.test_script = dir / "missing.js"}), std::runtime_error);
}

// Set-up and exit with every folder, the runtime folder included, in a
// temporary folder.
struct SetupFixture {
  testing::TempDir dir;
  ScopedEnv env;
  SharedState state;
  // Both steps must come before run_setup: the runtime folder decides where the socket goes, and
  // the shared values are where set-up leaves its results.
  SetupFixture() {
    env.set("XDG_RUNTIME_DIR", (dir / "run").string());
    register_shared_values(state);
  }
  // Returns a copy made while the lock is held; the lock is released at the end of the statement,
  // so a test can call handle_exit while it keeps the copy.
  std::optional<std::filesystem::path> discovery_path() { return **state.get<AttachedDiscoveryPath>().lock(); }
  std::optional<AttachedDiscoveryRecord> session() { return **state.get<AttachedControlSessionState>().lock(); }
};

TEST(StartupTest, SetupOpensTheControlChannelAndExitClosesIt) {
  SetupFixture f;
  // Under umask 002, as systems with a personal group a user give everyone,
  // the data folder it makes is still the user's alone.
  const mode_t mask = ::umask(002);
  const bool set_up = run_setup(testing::test_app_handle(testing::temp_app_folders(f.dir)), f.state).has_value();
  ::umask(mask);
  ASSERT_TRUE(set_up);
  // owner_all is 0700. A folder made with the usual 0777 under umask 002 would come out as 0775,
  // open to the group.
  EXPECT_EQ(std::filesystem::status(f.dir / "data").permissions(), std::filesystem::perms::owner_all);
  auto path = f.discovery_path();
  auto record = f.session();
  ASSERT_TRUE(path && record);
  EXPECT_EQ(path->parent_path(), f.dir / "data" / "control-sessions");
  // A peer finds the session through this file, so it must say exactly what the program holds in
  // memory.
  EXPECT_EQ(testing::read_file(*path), discovery_record_json(*record));
  EXPECT_EQ(record->pid, static_cast<std::uint32_t>(::getpid()));
  // Set-up leaves the session not ready; the command table has mark_attached_control_ready as a
  // separate step.
  EXPECT_FALSE(record->ready);
  EXPECT_EQ(std::filesystem::path(record->pipe_name).parent_path(), f.dir / "run" / "orven-qrn");
  // symlink_status does not follow links, so a link to a socket would not pass.
  EXPECT_EQ(std::filesystem::symlink_status(record->pipe_name).type(), std::filesystem::file_type::socket);

  // The socket answers with this session's checks.
  testing::PeerDiscoveryRecord peer{.path = *path, .session_id = record->session_id, .pid = record->pid,
                                    .pipe_name = record->pipe_name, .nonce = "wrong", .ready = false};
  // Everything in the request but the nonce is taken from the real record, so the refusal comes
  // from the nonce and shows that the socket is already being served.
  auto reply = testing::send_control_request(record->pipe_name, testing::control_request_text(peer, "tuning.get", nullptr));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_NE(reply->find("AUTH_FAILED"), std::string::npos) << *reply;

  // Panics are recorded from here on.
  report_panic("after set-up");
  EXPECT_NE(testing::read_file(f.dir / "data" / "logs" / "crash.log").find(": after set-up\n"), std::string::npos);

  handle_exit(f.state);
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record->pipe_name)));
  EXPECT_FALSE(f.discovery_path());
  EXPECT_FALSE(f.session());
  handle_exit(f.state);  // nothing left to do
}

TEST(StartupTest, SetupFailuresStopBeforeTheRecord) {
  {
    // No data folder: the socket is up, but no record is written.
    SetupFixture f;
    // The folder's own error comes back unchanged, with no words put before it.
    auto failed = run_setup(testing::test_app_handle(testing::unresolvable_app_folders("no home")), f.state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no home");
    EXPECT_FALSE(f.discovery_path());
    EXPECT_FALSE(f.session());
  }
  {
    // No socket: nothing after it runs, the crash log's hook included.
    SetupFixture f;
    // A file stands where the parent folder of the socket should be, so the folder under it cannot
    // be made.
    testing::write_file(f.dir / "run", "a file where the runtime folder should be");
    auto failed = run_setup(testing::test_app_handle(testing::temp_app_folders(f.dir)), f.state);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("create control socket directory: ")) << failed.error();
    report_panic("before the hook");
    // Only this fixture's folder is looked at, so the check is about the set-up that has just
    // failed.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "data" / "logs"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "data" / "control-sessions"));
  }
}

TEST(StartupTest, AFailingMigrationIsReportedAndSetupGoesOn) {
  SetupFixture f;
  // The configuration folder is a file, so nothing can be copied into it.
  testing::write_file(f.dir / "config", "not a folder");
  // The migration needs something to copy, or the unusable configuration folder would never be
  // touched.
  testing::write_file(f.dir / "app.tovik.orven.strandel.next" / "qrn-settings.json", "{}");
  auto folders = std::make_shared<AppFolders>(app_folders_under(f.dir.path()));
  folders->config = f.dir / "config";
  ::testing::internal::CaptureStderr();
  auto done = run_setup(testing::test_app_handle(folders), f.state);
  // The capture is ended before the ASSERT, so a failing test does not leave stderr redirected for
  // the next one.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(err.starts_with("QRN legacy state migration skipped after an error: Could not migrate legacy QRN state "))
      << err;
  EXPECT_TRUE(f.session());
  handle_exit(f.state);
}

TEST(StartupTest, TheNextSetupRemovesWhatADeadProcessLeft) {
  SetupFixture f;
  const auto records = f.dir / "data" / "control-sessions";
  // The child has ended and been waited for, so its number stands for no running process.
  const auto dead = std::to_string(testing::reaped_child_pid());
  testing::write_file(records / ("qrn-" + dead + "-0123456789ab.json"), R"({"pid":)" + dead + "}");
  // An empty plain file is enough here: the leftover is recognised by its name, which carries the
  // process number.
  testing::write_file(f.dir / "run" / "orven-qrn" / ("orven-qrn-qrn-" + dead + "-0123456789ab.sock"), "");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_setup(testing::test_app_handle(testing::temp_app_folders(f.dir)), f.state));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The count is one although set-up has made a socket of its own by now; the living session must
  // not be counted or removed.
  EXPECT_NE(err.find("QRN removed 1 stale control socket(s)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("QRN removed 1 stale control discovery record(s)\n"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(records / ("qrn-" + dead + "-0123456789ab.json")));
  handle_exit(f.state);
}

TEST(StartupTest, ResolvedFoldersCarryTheIdentifier) {
  ScopedEnv env;
  // Fixes the base folder, so the result does not hang on the home of whoever runs the test.
  env.set("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(resolve_app_folders().config->filename(), identity::kIdentifier);
}

TEST(StartupTest, CommandTableHoldsTheShellCommands) {
  std::vector<std::string> names = build_command_table().names();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{"list_qrn_themes", "load_qrn_settings", "qrn_themes_dir", "save_qrn_settings",
                                    "mark_attached_control_ready", "resolve_attached_control_request",
                                    "load_learning_knowledge", "record_learning_run"};
#ifdef STRANDEL_TEST_SEAMS
  // These commands are expected only in builds with the test seams switched on.
  expected.insert(expected.end(), {"test_seam_bytes", "test_seam_emit", "test_seam_report"});
  std::sort(expected.begin(), expected.end());
#endif
  // Each name must be there, but others may be too, so a new command does not break this test.
  for (const auto& name : expected) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_TRUE(build_command_table().find("load_qrn_settings")->mode == CommandMode::at_once);
}

}  // namespace
}  // namespace strandel
