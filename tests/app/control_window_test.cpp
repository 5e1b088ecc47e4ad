// The attached-control channel end to end: the real program in a private X
// server, its real page answering, and a command-line peer on the socket.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/control_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::control_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PeerDiscoveryRecord;
using testing::PeerOptions;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// Once the page has registered its own answers: a command it never
// answers, for the relay's time-out, and one it no longer carries.
constexpr const char* kTestScript = R"JS(
import { invoke } from '../modules/bridge.js';
import { registerControlHandler } from '../modules/control_channel.js';
while (document.body.dataset.ready !== 'true') await new Promise((resolve) => setTimeout(resolve, 25));
registerControlHandler('viewport.get', () => new Promise(() => {}));
registerControlHandler('autotune.run', () => null)();
await invoke('test_seam_report', { report: { registered: true } });
)JS";

struct ProgramFolders {
  TempDir dir;
  fs::path records = dir / "home/.local/share/orven.strandel/control-sessions";
  fs::path sockets = dir / "run/orven-qrn";
  std::vector<std::pair<std::string, std::string>> env() const { return testing::program_env(dir); }
};

class ControlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
    ASSERT_TRUE(x11.connected());
  }

  // Reads the program's output until a line starts with `prefix`; answers
  // the output read so far.
  static std::string read_until(ChildProcess& program, std::string_view prefix) {
    std::string output;
    while (auto line = program.read_line(90s)) {
      output += *line + "\n";
      if (line->starts_with(prefix)) return output;
    }
    ADD_FAILURE() << "no line starting with " << prefix << " in:\n" << output;
    return output;
  }

  PeerDiscoveryRecord ready_record(const ChildProcess& program) {
    auto record = testing::wait_for_ready_record(folders.records, static_cast<std::uint32_t>(program.pid()), 60s);
    EXPECT_TRUE(record) << "the page never marked the channel ready";
    return record.value_or(PeerDiscoveryRecord{});
  }

  void close_and_expect_cleanup(ChildProcess& program, const PeerDiscoveryRecord& record) {
    EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(record.path)) << "the discovery record outlived a clean exit";
    EXPECT_FALSE(fs::exists(fs::symlink_status(record.pipe_name))) << "the socket outlived a clean exit";
  }

  testing::X11Session x11;
  ProgramFolders folders;
};

json send(const PeerDiscoveryRecord& record, std::string_view bytes, const PeerOptions& options = {}) {
  auto text = testing::send_control_request(record.pipe_name, bytes, options);
  EXPECT_TRUE(text) << text.error();
  if (!text) return nullptr;
  auto value = parse_json(*text);
  EXPECT_TRUE(value) << *text;
  return value.value_or(nullptr);
}

json error_envelope_of(std::string_view request_id, std::string_view code, std::string_view message) {
  return json{{"error", {{"code", code}, {"message", message}}},
              {"ok", false},
              {"requestId", request_id},
              {"schema", "orven.qrn.cli-response.v1"}};
}

TEST_F(ControlWindowTest, APeerReachesThePageAndEveryCheckHolds) {
  testing::write_file(folders.dir / "test.js", kTestScript);
  // Short enough for the silent request, long enough for a loaded machine's
  // page to answer the others.
  ChildProcess program(kProgram,
                       {"--test-script", (folders.dir / "test.js").string(), "--test-relay-timeout-ms", "6000"},
                       folders.env());
  read_until(program, kTestReportPrefix);
  PeerDiscoveryRecord record = ready_record(program);
  ASSERT_FALSE(record.pipe_name.empty());
  EXPECT_EQ(record.pipe_name, (folders.sockets / ("orven-qrn-" + record.session_id + ".sock")).string());

  // The page answers tuning over its settings document.
  json set = send(record, testing::control_request_text(record, "tuning.set", {{"relief", 0.5}}, "set-1"));
  EXPECT_EQ(set, json({{"ok", true},
                       {"requestId", "set-1"},
                       {"result", {{"tuning", {{"relief", 0.5}}}, {"revision", 1}}},
                       {"schema", "orven.qrn.cli-response.v1"}}));
  json got = send(record, testing::control_request_text(record, "tuning.get", nullptr, "get-1"));
  EXPECT_EQ(got, json({{"ok", true},
                       {"requestId", "get-1"},
                       {"result", {{"tuning", {{"relief", 0.5}}}, {"revision", 1}}},
                       {"schema", "orven.qrn.cli-response.v1"}}));
  json settings = json::parse(testing::read_file(folders.dir / "home/.config/orven.strandel/qrn-settings.json"));
  EXPECT_EQ(settings["settings"]["tuning"], json({{"relief", 0.5}}));

  // A value the preview would ignore is refused and not stored.
  EXPECT_EQ(send(record, testing::control_request_text(record, "tuning.set", {{"tileSize", 100000}}, "bad-1")),
            error_envelope_of("bad-1", "ARGUMENT_INVALID", "Tuning key 'tileSize' must be one of 32, 48, 64, 96, 128."));

  // A command the page does not carry: the page's own error answer.
  json later = send(record, testing::control_request_text(record, "autotune.run", json::object(), "auto-1"));
  EXPECT_EQ(later, error_envelope_of("auto-1", "COMMAND_UNAVAILABLE", "The desktop page cannot run autotune.run yet."));

  // A wrong nonce.
  PeerDiscoveryRecord forged = record;
  forged.nonce.back() = forged.nonce.back() == '0' ? '1' : '0';
  EXPECT_EQ(send(record, testing::control_request_text(forged, "tuning.get", nullptr, "forged")),
            error_envelope_of("forged", "AUTH_FAILED", "Session id or launch nonce did not match."));

  // A request of 1 MiB + 1 byte: read to its end and refused, the answer
  // reaching the peer.
  std::string big = testing::control_request_text(record, "tuning.set", "", "big");
  const std::size_t room = 1'048'577 - big.size();
  big = testing::control_request_text(record, "tuning.set", std::string(room, 'x'), "big");
  ASSERT_EQ(big.size(), 1'048'577u);
  EXPECT_EQ(send(record, big), error_envelope_of("unknown", "REQUEST_TOO_LARGE", "Request is 1048577 bytes; limit is 1048576."));

  // The page never answers: the relay's (shortened) wait ends.
  EXPECT_EQ(send(record, testing::control_request_text(record, "viewport.get", nullptr, "silent")),
            error_envelope_of("silent", "DESKTOP_RELAY_TIMEOUT", "Desktop did not answer within 30 seconds."));

  // A peer of another user: the folder and socket are opened up so that only
  // the server's own check stands in the way.
  if (::getuid() == 0) {
    ::chmod(folders.dir.path().c_str(), 0711);
    ::chmod((folders.dir / "run").c_str(), 0711);
    ::chmod(folders.sockets.c_str(), 0711);
    ::chmod(record.pipe_name.c_str(), 0666);
    EXPECT_EQ(send(record, testing::control_request_text(record, "tuning.get", nullptr, "other"),
                   PeerOptions{.shut_down_writing = true, .as_uid = 65534, .write_piece = 0}),
              error_envelope_of("unknown", "AUTH_FAILED", "Control peer is not the desktop user."));
  }

  // Still serving after all of that.
  const json last = send(record, testing::control_request_text(record, "tuning.get", nullptr, "last"));
  EXPECT_EQ(last["ok"], true) << last.dump();
  close_and_expect_cleanup(program, record);
}

TEST_F(ControlWindowTest, TheNextStartRemovesWhatAKilledRunLeft) {
  PeerDiscoveryRecord first_record;
  {
    ChildProcess first(kProgram, {}, folders.env());
    first_record = ready_record(first);
    first.kill();
    first.wait(30s);
  }
  ASSERT_TRUE(fs::exists(first_record.path)) << "a killed run leaves its record";
  ASSERT_TRUE(fs::exists(fs::symlink_status(first_record.pipe_name))) << "a killed run leaves its socket";

  ChildProcess second(kProgram, {}, folders.env(), {}, true);
  std::string output = read_until(second, "QRN removed 1 stale control discovery record(s)");
  EXPECT_NE(output.find("QRN removed 1 stale control socket(s)"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(first_record.path));
  EXPECT_FALSE(fs::exists(fs::symlink_status(first_record.pipe_name)));

  PeerDiscoveryRecord record = ready_record(second);
  EXPECT_EQ(send(record, testing::control_request_text(record, "tuning.get", nullptr, "after"))["ok"], true);
  close_and_expect_cleanup(second, record);
}

}  // namespace
}  // namespace strandel::control_window_test
