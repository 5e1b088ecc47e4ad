/*
 * Exercises the life of a discovery record on disk: credentials are made, the record is written
 * through a temporary file and renamed, rewritten once the page is ready, and pruned after its
 * process has died. Because the record contains the nonce, the tests check file and folder modes,
 * ownership and symbolic links as well as content. Real processes, links and FIFOs stand behind
 * the cases, and the foreign owner case needs root.
 */
#include "app/control_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "tests/support/temp_dir.hpp"
#include "tests/support/processes.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Fixed values give a predictable file name and content. Ready is left unset and is written as
// false.
AttachedDiscoveryRecord sample_record() {
  return AttachedDiscoveryRecord{.session_id = "qrn-12-0123456789ab",
                                 .pid = 12,
                                 .pipe_name = "/run/user/0/orven-qrn/orven-qrn-qrn-12-0123456789ab.sock",
                                 .nonce = std::string(48, 'f')};
}

TEST(SessionCredentials, NonceAndSessionIdShapes) {
  auto first = new_session_credentials();
  auto second = new_session_credentials();
  // The nonce is 48 lowercase hex digits, which is 192 bits. The session id carries the process id
  // and 12 hex digits of its own.
  EXPECT_TRUE(std::regex_match(first.nonce, std::regex("[0-9a-f]{48}"))) << first.nonce;
  EXPECT_TRUE(std::regex_match(first.session_id, std::regex("qrn-" + std::to_string(::getpid()) + "-[0-9a-f]{12}")))
      << first.session_id;
  // The session id is written into socket names anyone may list: it must
  // give away nothing of the nonce.
  EXPECT_EQ(first.nonce.find(first.session_id.substr(first.session_id.rfind('-') + 1)), std::string::npos);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.session_id, second.session_id);
}

TEST(DiscoveryRecord, WrittenCompactInOrderOwnerOnly) {
  TempDir dir;
  // Neither level exists yet, so writing has to create the parent folder as well.
  auto folder = dir / "data" / "control-sessions";
  auto path = write_discovery_record(folder, sample_record());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder / "qrn-12-0123456789ab.json");
  EXPECT_EQ(read_file(*path),
            R"({"protocol":"orven.qrn.control.v1","sessionId":"qrn-12-0123456789ab","pid":12,)"
            R"("pipeName":"/run/user/0/orven-qrn/orven-qrn-qrn-12-0123456789ab.sock","nonce":")" +
                std::string(48, 'f') + R"(","ready":false})");
  struct stat st{};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so none of those may be
  // set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Only the record is left: the temporary file was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(DiscoveryRecord, AStaleLinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  auto record = sample_record();
  // Rebuilds the temporary name that the writer uses: session id, ".tmp-" and the process id. If
  // that scheme changes, the link no longer sits in the way and this test proves nothing.
  auto temp = dir / (record.session_id + ".tmp-" + std::to_string(::getpid()));
  write_file(dir / "victim", "untouched");
  fs::create_symlink(dir / "victim", temp);
  ASSERT_TRUE(write_discovery_record(dir.path(), record));
  EXPECT_EQ(read_file(dir / "victim"), "untouched");
}

TEST(DiscoveryRecord, TheRecordsFolderIsPrivateAndOurOwn) {
  TempDir dir;
  // A link in place of the folder is never followed, even to a folder of ours.
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  auto linked = write_discovery_record(dir / "linked", sample_record());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "control discovery directory " + (dir / "linked").string() + " is a symbolic link");
  // The refusal has to come before anything is written, or the nonce would already be in the
  // linked folder.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  // A folder open to others is made owner-only before the nonce goes in.
  fs::create_directories(dir / "open");
  // The mode is set explicitly because the umask would narrow what create_directories gives.
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  ASSERT_TRUE(write_discovery_record(dir / "open", sample_record()));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A new folder is owner-only from the start.
  ASSERT_TRUE(write_discovery_record(dir / "new" / "control-sessions", sample_record()));
  ASSERT_EQ(::stat((dir / "new" / "control-sessions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Only this last part needs root, so the checks above have already counted when the test is
  // skipped.
  if (::getuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  fs::create_directories(dir / "foreign");
  ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
  auto foreign = write_discovery_record(dir / "foreign", sample_record());
  ASSERT_FALSE(foreign);
  // The trailing 0 is the uid of the running process, which is certain here because other users
  // have skipped.
  EXPECT_EQ(foreign.error(), "control discovery directory " + (dir / "foreign").string() + " is owned by uid 65534, not 0");
}

TEST(DiscoveryRecord, WriteFailuresNameTheirStep) {
  TempDir dir;
  // A plain file in the parent's place makes creating the folder fail with ENOTDIR, number 20 on
  // Linux.
  write_file(dir / "blocked", "a file");
  auto created = write_discovery_record(dir / "blocked" / "control-sessions", sample_record());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "create control discovery directory: Not a directory (os error 20)");

  // A folder in place of the temporary file.
  auto record = sample_record();
  // The child x keeps the folder from being empty, so it cannot be cleared away with a simple
  // remove before the temporary file is opened.
  fs::create_directories(dir / "s" / (record.session_id + ".tmp-" + std::to_string(::getpid())) / "x");
  auto written = write_discovery_record(dir / "s", record);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("write control discovery: ")) << written.error();

  // A folder in place of the record.
  fs::create_directories(dir / "p" / (record.session_id + ".json") / "x");
  // Here the temporary file can be written, and it is the rename that fails, because a file cannot
  // replace a folder.
  auto promoted = write_discovery_record(dir / "p", record);
  ASSERT_FALSE(promoted);
  EXPECT_TRUE(promoted.error().starts_with("promote control discovery: ")) << promoted.error();
}

TEST(DiscoveryRecord, PruneRemovesOnlyWhatDeadProcessesLeft) {
  TempDir dir;
  // The child has already been waited for, so its id no longer names even a zombie process.
  const std::string dead = std::to_string(testing::reaped_child_pid());
  const std::string self = std::to_string(::getpid());
  // A process that is alive but is not this one, so keeping its files shows that liveness is
  // tested and not just equality with our own id.
  const std::string parent = std::to_string(::getppid());
  struct Case {
    std::string name;
    std::string content;
    bool removed;
  };
  // A file goes only when its process id can be read and that process is gone; missing, negative,
  // fractional or textual ids leave it alone. For temporary names the id follows the last ".tmp-",
  // so a live id at the end protects a name with a dead one in the middle. A leading plus sign is
  // accepted, while an empty id or trailing letters are not.
  const std::vector<Case> cases = {
      {"dead.json", R"({"pid":)" + dead + "}", true},
      {"self.json", R"({"pid":)" + self + "}", false},
      {"live.json", R"({"pid":)" + parent + "}", false},
      {"zero.json", R"({"pid":0})", true},
      {"wraps-negative.json", R"({"pid":4294967295})", true},  // low 32 bits read as -1
      {"missing.json", R"({"other":1})", false},
      {"negative.json", R"({"pid":-3})", false},
      {"fraction.json", R"({"pid":1.5})", false},
      {"string.json", R"({"pid":"12"})", false},
      {"not-json.json", "pid: 12", false},
      {"a.tmp-" + dead, "", true},
      {"a.tmp-+" + dead, "", true},
      {"a.tmp-" + self, "", false},
      {"a.tmp-" + parent, "", false},
      {"a.tmp-", "", false},
      {"a.tmp--3", "", false},
      {"a.tmp-12x", "", false},
      {"a.tmp-1.tmp-" + dead, "", true},
      {"a.tmp-" + dead + ".tmp-" + self, "", false},
      {"notes.txt", "", false},
  };
  for (const auto& c : cases) write_file(dir / c.name, c.content);
  // A FIFO nobody writes to must not hold start-up.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // The id in this name is dead, so only the invalid byte can be what keeps the file.
  const std::string bad_name = std::string("bad\xff.tmp-") + dead;
  write_file(dir / bad_name, "");

  std::size_t expected = 0;
  // A bool adds 1 when true, so this counts the cases marked for removal. The FIFO and the badly
  // encoded name are outside the table and must not be counted.
  for (const auto& c : cases) expected += c.removed;
  EXPECT_EQ(prune_stale_discovery_records(dir.path()), expected);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / bad_name)) << "names that are not UTF-8 are skipped";
  EXPECT_TRUE(fs::exists(dir / "fifo.json"));

  // A folder that does not exist is an ordinary first start and counts as nothing to prune.
  EXPECT_EQ(prune_stale_discovery_records(dir / "missing"), 0u);
}

TEST(MarkReady, RewritesTheRecordWithReadyTrue) {
  TempDir dir;
  AttachedControlSessionState session;
  AttachedDiscoveryPath discovery;
  // Both slots are empty here, and the session is the one reported.
  EXPECT_EQ(mark_attached_control_ready(session, discovery).error(), "control session is not initialized");

  auto record = sample_record();
  auto path = write_discovery_record(dir.path(), record);
  ASSERT_TRUE(path);
  **session.lock() = record;
  // The record is marked ready before the path is looked at, so this failure leaves memory changed
  // and the file as it was.
  EXPECT_EQ(mark_attached_control_ready(session, discovery).error(), "control discovery path is not initialized");
  EXPECT_TRUE((**session.lock())->ready) << "the change stays in memory";
  EXPECT_EQ(read_file(*path).find("\"ready\":true"), std::string::npos);

  **discovery.lock() = *path;
  ASSERT_TRUE(mark_attached_control_ready(session, discovery));
  record.ready = true;
  EXPECT_EQ(read_file(*path), discovery_record_json(record));
  // Marking ready again succeeds and writes the same content, so a page that reloads may repeat
  // the call.
  ASSERT_TRUE(mark_attached_control_ready(session, discovery));
  EXPECT_EQ(read_file(*path), discovery_record_json(record));

  **discovery.lock() = fs::path("record.json");
  // A bare file name has an empty parent path, which leaves no folder to write the temporary file
  // into.
  EXPECT_EQ(mark_attached_control_ready(session, discovery).error(), "control discovery path has no parent");
}

TEST(MarkReady, PoisonedSlotsAreReportedByName) {
  AttachedControlSessionState session;
  AttachedDiscoveryPath discovery;
  **session.lock() = sample_record();
  // The session slot is filled and healthy, so the call gets as far as the path slot. Once both
  // are poisoned, the session is named because its lock is taken first.
  discovery.poison();
  EXPECT_EQ(mark_attached_control_ready(session, discovery).error(), "control discovery path lock poisoned");
  session.poison();
  EXPECT_EQ(mark_attached_control_ready(session, discovery).error(), "control session lock poisoned");
}

TEST(RemoveEndpoint, IgnoresEveryError) {
  TempDir dir;
  write_file(dir / "x.sock", "");
  remove_endpoint(dir / "x.sock");
  EXPECT_FALSE(fs::exists(dir / "x.sock"));
  // The second call finds nothing at the path and must return quietly.
  remove_endpoint(dir / "x.sock");
  fs::create_directories(dir / "folder");
  // The folder is empty, so std::filesystem::remove would have deleted it; its survival shows that
  // only non-folders are removed.
  remove_endpoint(dir / "folder");
  EXPECT_TRUE(fs::exists(dir / "folder"));
}

}  // namespace
}  // namespace strandel
