/*
 * Checks the crash log from the text of a single line up to a process that dies of a signal. The
 * formatting cases hand format_crash_line a fixed time, while the fixture cases raise panics,
 * directly or through a dispatcher command, and read the file back. The fixture depends on order:
 * its recording hook has to be in place before install_crash_log, so that a panic both lands in
 * the file and reaches that hook. Fatal ends run in forked children, because the signal would
 * otherwise end the test process. The groups that read a log share lines_of and kLinePattern to
 * take it apart.
 */
#include "app/crash_log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "common/thread_name.hpp"
#include "tests/support/file_attributes.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Splits on line feeds and leaves them out of the results. Text after the last line feed fails the
// expectation and ends the loop, so a half-written line is reported but not returned.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::string text = read_file(path);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "every line ends in a line feed";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The groups are 1 pid, 2 thread, 3 file, 4 line, 5 column and 6 message. The file group is
// greedy, so a message that itself holds text like ":1:2: " would move the split to that later
// place. A dot matches no line break, so a message spread over two lines would not match.
const std::regex kLinePattern(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2} pid=(\d+) thread=(\S+) panicked at (.+):(\d+):(\d+): (.*))");

TEST(CrashLine, HasTimePidThreadLocationAndMessage) {
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'740'837'909'042));
  std::string line = format_crash_line("main", "app/x.cpp:12:5", "boom: 42", when, 4321);
  ASSERT_TRUE(line.ends_with("\n"));
  std::smatch m;
  std::string body = line.substr(0, line.size() - 1);
  ASSERT_TRUE(std::regex_match(body, m, kLinePattern)) << line;
  EXPECT_EQ(m[1], "4321");
  EXPECT_EQ(m[2], "main");
  EXPECT_EQ(m[3], "app/x.cpp");
  EXPECT_EQ(m[4], "12");
  EXPECT_EQ(m[5], "5");
  EXPECT_EQ(m[6], "boom: 42");
  // 42 ms past the second has to be padded to three digits; ".42" would read as 420 ms.
  EXPECT_NE(line.find(".042"), std::string::npos) << line;
  // An empty thread name gets a placeholder, which keeps the field non-blank for the \S+ in the
  // pattern.
  EXPECT_NE(format_crash_line("", "f:1:1", "m", when, 1).find(" thread=<unnamed> "), std::string::npos);
}

TEST(CrashLine, UsesTheLocalOffset) {
  ::setenv("TZ", "ABC-2", 1);  // two hours east of UTC
  ::tzset();
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'740'837'909'042));
  // 2025-03-01T14:05:09.042Z
  EXPECT_EQ(format_crash_line("t", "f:1:2", "m", when, 7), "2025-03-01T16:05:09.042+02:00 pid=7 thread=t panicked at f:1:2: m\n");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // The same instant again after a zone change within one process: the offset must follow the new
  // zone, and UTC is written as +00:00, not as Z.
  EXPECT_EQ(format_crash_line("t", "f:1:2", "m", when, 7), "2025-03-01T14:05:09.042+00:00 pid=7 thread=t panicked at f:1:2: m\n");
}

// Every case runs in its own process under ctest, so one install per test.
class CrashLogTest : public ::testing::Test {
 protected:
  // The recording hook goes in first so that install_crash_log finds it as the previous hook. Set
  // afterwards, it would take the place of the crash log's own hook.
  void SetUp() override {
    set_panic_hook([this](const PanicInfo& info) { previous_calls.emplace_back(info.message); });
    log = dir / "data" / "logs" / "crash.log";
    install_crash_log(log);
  }
  // The recording hook captures this, so the hook must be gone before the fixture is destroyed.
  void TearDown() override { set_panic_hook(nullptr); }
  TempDir dir;
  std::filesystem::path log;
  std::vector<std::string> previous_calls;
};

TEST_F(CrashLogTest, PanicsAppendOneLineEachAndReachThePreviousHook) {
  set_thread_name("main");
  report_panic("first");
  // This thread never sets a name, so its line must say <unnamed> although the thread that started
  // it is called main. Joining before the next panic fixes the order of the lines.
  std::thread([] { report_panic("from a thread without a name"); }).join();
  std::thread([] {
    try {
      throw 42;
    } catch (...) {
      // The text has to be fetched inside the handler, while the exception is current. An int is
      // neither a std::exception nor a string, so a fixed text stands in for the value.
      report_panic(current_exception_text());
    }
  }).join();

  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 3u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLinePattern)) << lines[0];
  EXPECT_EQ(m[1], std::to_string(::getpid()));
  EXPECT_EQ(m[2], "main");
  // The logged location is the place that called report_panic, not the code that writes the log.
  EXPECT_TRUE(m[3].str().ends_with("crash_log_test.cpp")) << m[3];
  EXPECT_EQ(m[6], "first");
  ASSERT_TRUE(std::regex_match(lines[1], m, kLinePattern));
  EXPECT_EQ(m[2], "<unnamed>");
  ASSERT_TRUE(std::regex_match(lines[2], m, kLinePattern));
  EXPECT_EQ(m[6], "non-string panic payload");
  EXPECT_EQ(previous_calls, (std::vector<std::string>{"first", "from a thread without a name", "non-string panic payload"}));
}

TEST_F(CrashLogTest, ALogAboveTheLimitIsEmptiedFirst) {
  write_file(log, std::string(600'000, 'x'));
  report_panic("fresh");
  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(": fresh"));

  // At the limit exactly it is kept.
  write_file(log, std::string(kCrashLogLimit - 1, 'y') + "\n");
  // The file holds exactly kCrashLogLimit bytes here, line feed included, so the limit itself
  // still counts as allowed. The expected size adds the new line plus 1 for the line feed that
  // lines_of strips.
  report_panic("kept");
  EXPECT_EQ(std::filesystem::file_size(log), kCrashLogLimit + lines_of(log).back().size() + 1);
}

TEST_F(CrashLogTest, AFileInPlaceOfTheLogsFolderOnlySkipsTheLine) {
  // With a plain file named logs, the log's folder cannot be made. The panic must neither replace
  // that file nor fail, and the previous hook must still be called.
  write_file(dir / "data" / "logs", "not a folder");
  report_panic("still reported");
  EXPECT_EQ(read_file(dir / "data" / "logs"), "not a folder");
  EXPECT_EQ(previous_calls, std::vector<std::string>{"still reported"});
}

// The log and the folders made for it are the program's own records:
// owner-only whatever the umask and whatever default ACL the folder above
// holds, with none of that ACL handed on.
TEST(CrashLogFile, IsPrivateWhateverTheUmaskAndDefaultAcl) {
  namespace fs = std::filesystem;
  for (const auto& lax : testing::kLaxDefaults) {
    for (const std::string folders : {"data/logs", ""}) {  // made by the log, or already there
      const std::string name = std::string(lax.name) + ", in " + (folders.empty() ? "a folder already there" : folders);
      TempDir dir;
      const fs::path folder = dir / folders;
      const fs::path log = folder / "crash.log";
      const std::string line = "a line\n";
      {
        // The inner block ends this guard's lifetime before the checks, so just the append runs
        // under the lax umask and ACL.
        testing::UnderLaxDefaults under(lax, dir.path());
        append_crash_line(folder.c_str(), log.c_str(), line.data(), line.size());
      }
      EXPECT_EQ(read_file(log), line) << name;
      std::vector<std::pair<fs::path, fs::perms>> expected{{log, fs::perms::owner_read | fs::perms::owner_write}};
      if (!folders.empty()) {
        // Folders are checked only where the append had to make them, and both levels count: data
        // as well as data/logs. A folder that was already there keeps its own mode.
        expected.insert(expected.end(), {{dir / "data", fs::perms::owner_all}, {folder, fs::perms::owner_all}});
      }
      for (const auto& [path, mode] : expected) {
        EXPECT_EQ(fs::status(path).permissions(), mode) << name << " " << path;
        // Mode bits alone would not prove that no ACL was inherited, so the path must carry no
        // extended attributes either.
        EXPECT_EQ(testing::attributes_at(path), (std::map<std::string, std::string>())) << name << " " << path;
      }
    }
  }
}

CommandResult explode(const CommandEnv&) { throw std::runtime_error("exploded on purpose"); }

// The caller gets the command's prefix plus the exception text, while the log gets a panic line
// from the pool thread that ran the command, hence the qrn-blocking- name. The line must already
// be in the file when call_sync returns.
TEST_F(CrashLogTest, AnExceptionEscapingACommandIsAnsweredWithItsPrefixAndLogged) {
  CommandTable table;
  add_command(table, "explode", CommandMode::blocking_pool, "explode task failed: ", {}, &explode);
  Dispatcher dispatcher(std::move(table), CommandEnv{{}, std::make_shared<SharedState>()});
  auto reply = dispatcher.call_sync("explode", json::object());
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("explode task failed: ")) << reply.error();
  EXPECT_NE(reply.error().find("exploded on purpose"), std::string::npos);

  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLinePattern)) << lines[0];
  EXPECT_TRUE(m[2].str().starts_with("qrn-blocking-")) << m[2];
  EXPECT_NE(m[6].str().find("exploded on purpose"), std::string::npos);
}

// Runs fn in a child process that has the crash log installed; answers the
// child's wait status.
int in_child(const std::filesystem::path& log, void (*fn)()) {
  pid_t child = ::fork();
  if (child == 0) {
    set_thread_name("main");
    install_crash_log(log);
    // If fn comes back, the child leaves through _exit with status 0, without running the test
    // program's exit handlers, and the caller's WIFSIGNALED check then fails.
    fn();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// Each case gets its own folder and child, so exactly one line is expected. The child must still
// die of the original signal after logging, or its parent would see a normal exit.
TEST(CrashLogChild, FatalEndsLeaveOneLineEach) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers take over fatal signals";
#endif
  struct Case {
    const char* what;
    void (*fn)();
    int signal;
    const char* thread;
    const char* message;
  };
  const Case cases[] = {
      {"segmentation fault",
       [] {
         // The volatile target keeps the compiler from dropping the null write as having no
         // effect.
         volatile int* nowhere = nullptr;
         *nowhere = 1;
       },
       SIGSEGV, "main", "fatal signal SIGSEGV (11)"},
      // std::terminate aborts; the abort must not add a second line.
      {"uncaught exception",
       [] {
         // An exception that leaves a thread's function calls std::terminate on that thread, so
         // the line must name qrn-doomed and not main.
         std::thread([] {
           set_thread_name("qrn-doomed");
           throw std::runtime_error("nobody catches this");
         }).join();
       },
       SIGABRT, "qrn-doomed", "terminate called after throwing: nobody catches this"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto log = dir / "logs" / "crash.log";
    int status = in_child(log, c.fn);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
    auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLinePattern)) << lines[0];
    EXPECT_EQ(m[2], c.thread);
    EXPECT_EQ(m[6], c.message);
  }
}

}  // namespace
}  // namespace strandel
