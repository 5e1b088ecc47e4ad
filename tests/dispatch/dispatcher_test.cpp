/*
 * Runs a dispatcher over a small table of test commands and checks what callers get back. A call
 * names a command and carries a JSON tree; the dispatcher finds the entry, converts the arguments
 * in their declared order, runs the body in the entry's mode and hands over either a value or a
 * message. The bodies are chosen to succeed, throw, refuse, sleep or read a record, so that each
 * outcome can be told apart by its answer. The fixture builds a new dispatcher for each test, but
 * the call counter is shared by the whole process.
 */
#include "dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace strandel {
namespace {

// Atomic because echo is registered in two modes and may run on a runtime thread as well as on the
// caller's.
std::atomic<int> body_calls{0};

// Sends back what it was given, with an absent loud shown as false, so the answer proves how each
// argument was converted.
CommandResult echo(const CommandEnv&, std::string text, std::int32_t count, std::optional<bool> loud) {
  ++body_calls;
  return json{{"text", text}, {"count", count}, {"loud", loud.value_or(false)}};
}

// The throw leaves the body as an exception, unlike refuse, which returns its message as an error
// value. The two are answered differently.
CommandResult explode(const CommandEnv&, bool fail) {
  if (fail) throw std::runtime_error("boom");
  return json("fine");
}

CommandResult bytes(const CommandEnv&) { return Bytes{{0, 1, 2, 255}}; }

// Reports when its sleep began and ended on the steady clock. That clock is shared by all threads
// and never goes back, so two answers can be compared.
CommandResult slow(const CommandEnv&, std::int32_t ms) {
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  auto end = std::chrono::steady_clock::now();
  return json{{"start", start.time_since_epoch().count()}, {"end", end.time_since_epoch().count()}};
}

CommandResult refuse(const CommandEnv&) { return std::unexpected(std::string("module message")); }

// A record of one required string member, read strictly.
CommandResult record_echo(const CommandEnv&, RecordArg input) {
  auto fields = record_fields<1>(input.value, "struct Named", {"name"});
  // The body words its own record faults with invalid_args_message, so they read like those the
  // dispatcher reports for plain arguments.
  if (!fields) return std::unexpected(invalid_args_message("input", "record_echo", fields.error()));
  auto name = record_string(*(*fields)[0]);
  if (!name) return std::unexpected(invalid_args_message("input", "record_echo", name.error()));
  return json(*name);
}

// Holds one dispatcher whose table covers the three modes: at once, as an inline task and on the
// blocking pool.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    CommandTable table;
    // The same body goes in under two names and modes, so a test can show that the mode does not
    // change the answer.
    add_command(table, "echo_now", CommandMode::at_once, "", {"text", "count", "loud"}, &echo);
    add_command(table, "echo_task", CommandMode::inline_task, "", {"text", "count", "loud"}, &echo);
    add_command(table, "explode", CommandMode::blocking_pool, "explode task failed: ", {"fail"}, &explode);
    add_command(table, "bytes", CommandMode::blocking_pool, "bytes task failed: ", {}, &bytes);
    add_command(table, "slow", CommandMode::blocking_pool, "slow task failed: ", {"ms"}, &slow);
    add_command(table, "refuse", CommandMode::blocking_pool, "refuse task failed: ", {}, &refuse);
    add_command(table, "record_echo", CommandMode::inline_task, "", {"input"}, &record_echo);
    dispatcher.emplace(std::move(table), CommandEnv{{}, std::make_shared<SharedState>()},
                       TaskRuntimeOptions{.runtime_workers = 1});
  }
  // Optional because the table must be filled in the constructor's body before the dispatcher can
  // take it over.
  std::optional<Dispatcher> dispatcher;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  for (std::string name : {"Echo_now", "echo_now ", " echo_now", "echo", ""}) {
    auto r = dispatcher->call_sync(name, json::object());
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
    // For an unknown name dispatch returns false and must not call the reply function; FAIL
    // catches it if it does.
    EXPECT_FALSE(dispatcher->dispatch(name, json::object(), [](CommandResult) { FAIL(); }));
  }
}

TEST_F(DispatcherTest, ReadsArgumentsAndReplies) {
  for (std::string name : {"echo_now", "echo_task"}) {
    auto r = dispatcher->call_sync(name, json{{"text", "hi"}, {"count", 3}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(std::get<json>(*r), (json{{"text", "hi"}, {"count", 3}, {"loud", false}}));
    // An explicit null for an optional argument is accepted like a missing one. A null for the
    // required count is an error, as the table of bad arguments shows.
    r = dispatcher->call_sync(name, json{{"text", "hi"}, {"count", 3}, {"loud", nullptr}});
    ASSERT_TRUE(r.has_value());
  }
}

TEST_F(DispatcherTest, BadArgumentsNeverReachTheBody) {
  struct Case {
    json args;
    std::string message;
  };
  // Arguments are checked in declared order and the first fault is reported, so an empty object
  // names text and not count. 1.5 has the wrong type, while 4294967296 is an integer that does not
  // fit in an i32; the messages differ accordingly.
  const Case cases[] = {
      {json::object(), "invalid args `text` for command `echo_now`: command echo_now missing required key text"},
      {json{{"text", 5}, {"count", 1}}, "invalid args `text` for command `echo_now`: invalid type: integer `5`, expected a string"},
      {json{{"text", "x"}}, "invalid args `count` for command `echo_now`: command echo_now missing required key count"},
      {json{{"text", "x"}, {"count", nullptr}}, "invalid args `count` for command `echo_now`: invalid type: null, expected i32"},
      {json{{"text", "x"}, {"count", 1.5}}, "invalid args `count` for command `echo_now`: invalid type: floating point `1.5`, expected i32"},
      {json{{"text", "x"}, {"count", 4294967296LL}}, "invalid args `count` for command `echo_now`: invalid value: integer `4294967296`, expected i32"},
      {json{{"text", "x"}, {"count", 1}, {"loud", "yes"}}, "invalid args `loud` for command `echo_now`: invalid type: string \"yes\", expected a boolean"},
      {json(nullptr), "invalid args `text` for command `echo_now`: command echo_now missing required key text"},
  };
  // Other tests in the same process also run echo, so the count must start from zero here.
  body_calls = 0;
  for (const auto& c : cases) {
    auto r = dispatcher->call_sync("echo_now", c.args);
    ASSERT_FALSE(r.has_value()) << c.args.dump();
    EXPECT_EQ(r.error(), c.message);
  }
  auto r = dispatcher->call_sync("echo_task", json{{"text", "x"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid args `count` for command `echo_task`: command echo_task missing required key count");
  EXPECT_EQ(body_calls, 0);
}

TEST_F(DispatcherTest, ThrowingJobAnswersPrefixAndPoolStaysUsable) {
  // The answer is joined from the entry's failure prefix, the words "task panicked: " and the
  // exception's own text.
  auto r = dispatcher->call_sync("explode", json{{"fail", true}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "explode task failed: task panicked: boom");
  r = dispatcher->call_sync("explode", json{{"fail", false}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<json>(*r), "fine");
}

TEST_F(DispatcherTest, ModuleMessagesPassUnchanged) {
  // A returned error is passed on as it stands; the entry's "refuse task failed: " prefix is for
  // jobs that throw.
  auto r = dispatcher->call_sync("refuse", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "module message");
}

TEST_F(DispatcherTest, RawBytesPassUnchanged) {
  auto r = dispatcher->call_sync("bytes", json::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<Bytes>(*r).data, (std::vector<std::uint8_t>{0, 1, 2, 255}));
}

TEST_F(DispatcherTest, SlowBlockingCallsOverlap) {
  // One runtime worker only: the blocking jobs must still run side by side.
  std::promise<CommandResult> a, b;
  // The reply comes later on another thread, so it fills a promise that the test waits on below.
  dispatcher->call("slow", json{{"ms", 400}}, [&](CommandResult r) { a.set_value(std::move(r)); });
  dispatcher->call("slow", json{{"ms", 400}}, [&](CommandResult r) { b.set_value(std::move(r)); });
  // A quick command is not starved by the two slow ones.
  auto quick = dispatcher->call_sync("echo_task", json{{"text", "q"}, {"count", 1}});
  ASSERT_TRUE(quick.has_value());
  auto ra = a.get_future().get();
  auto rb = b.get_future().get();
  ASSERT_TRUE(ra && rb);
  const json& ja = std::get<json>(*ra);
  const json& jb = std::get<json>(*rb);
  // Two intervals overlap when each starts before the other ends. Had the jobs run in turn, the
  // later start would not lie before the earlier end and one of these checks would fail.
  EXPECT_LT(ja["start"].get<std::int64_t>(), jb["end"].get<std::int64_t>());
  EXPECT_LT(jb["start"].get<std::int64_t>(), ja["end"].get<std::int64_t>());
}

// The tree keeps one of two repeated members; the text still has both.
TEST_F(DispatcherTest, RecordArgumentsAreReadStrictlyFromTheCallText) {
  struct Case {
    std::string text;
    std::string expected;  // the answer's string, or the message
  };
  // Columns count from the start of the whole call text, not of the input member: in the second
  // case the repeated value "b" ends at column 31. When input itself is repeated, the last one is
  // read, so the third case reports the fault at column 52 and the fourth answers "b".
  const Case cases[] = {
      {R"({"input":{"name":"a"}})", "a"},
      {R"({"input":{"name":"a","name":"b"}})",
       "invalid args `input` for command `record_echo`: duplicate field `name` at line 1 column 31"},
      {R"({"input":{"name":"a"},"input":{"name":"b","name":"c"}})",
       "invalid args `input` for command `record_echo`: duplicate field `name` at line 1 column 52"},
      {R"({"input":{"name":"a"},"input":{"name":"b"}})", "b"},
      {R"({"other":1})",
       "invalid args `input` for command `record_echo`: command record_echo missing required key input"},
      {R"({"input":{"name":3}})",
       "invalid args `input` for command `record_echo`: invalid type: integer `3`, expected a string at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto r = dispatcher->call_sync("record_echo", parse_json(c.text).value(), c.text);
    // A case does not say whether it should succeed, because the answer and the message are both
    // compared with the same text.
    if (r) EXPECT_EQ(std::get<json>(*r), c.expected) << c.text;
    else EXPECT_EQ(r.error(), c.expected) << c.text;
  }
  // A call built in code has no text: its tree is read.
  auto r = dispatcher->call_sync("record_echo", json{{"input", {{"name", "tree"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<json>(*r), "tree");
}

// A second entry under one name throws std::logic_error while the table is being built, before any
// call can be made.
TEST(CommandTableTest, DuplicateNamesAreRefused) {
  CommandTable table;
  add_command(table, "bytes", CommandMode::at_once, "", {}, &bytes);
  EXPECT_THROW(add_command(table, "bytes", CommandMode::at_once, "", {}, &bytes), std::logic_error);
}

}  // namespace
}  // namespace strandel
