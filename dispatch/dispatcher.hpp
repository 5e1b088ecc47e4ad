#pragma once
// Routes every page call by name to its command, in the command's mode:
//   at_once        runs on the calling (event-loop) thread before dispatch returns;
//   inline_task    runs on a runtime worker;
//   blocking_pool  arguments are read on a runtime worker, the work runs on
//                  the blocking pool, and an exception escaping it answers
//                  the command's failure prefix and a description.
// Arguments are read before the body runs; a bad argument answers
// "invalid args `key` for command `name`: reason" and the body is not called.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/app_handle.hpp"
#include "dispatch/pool_items.hpp"
#include "dispatch/shared_state.hpp"
#include "dispatch/task_runtime.hpp"
#include "common/json.hpp"
#include "common/record_json.hpp"

namespace strandel {

enum class CommandMode { at_once, inline_task, blocking_pool };

// Raw bytes handed to the page unchanged (tiles, meshes).
struct Bytes {
  std::vector<std::uint8_t> data;
};

// A JSON reply (ordered_json for records written in a stated member order),
// or raw bytes.
using CommandValue = std::variant<json, ordered_json, Bytes>;
using CommandResult = std::expected<CommandValue, std::string>;
using ReplyFn = std::function<void(CommandResult)>;

// The arguments of one call: the parsed tree, and the text they were parsed
// from when the call came as text (empty for calls built in code).
struct CommandArgs {
  json value;
  std::shared_ptr<const std::string> text;
};

// An argument read with the strict record reader from the call's own text,
// so a member given twice inside it is refused instead of being kept once
// by the JSON tree. A call without text reads the tree's value.
struct RecordArg {
  RecordValue value;
};

// What the shell injects into every command.
struct CommandEnv {
  AppHandle app;
  std::shared_ptr<SharedState> state;
  // Hands jobs of a long command to the blocking pool (run_pool_items); the
  // dispatcher fills it with its own pool.
  BlockingSpawn spawn_blocking;
};

struct Command {
  std::string name;
  CommandMode mode;
  std::string failure_prefix;  // blocking-pool commands only, e.g. "sampler task join failed: "
  // Reads the arguments; on success gives the work to run.
  std::function<std::expected<std::function<CommandResult()>, std::string>(const CommandArgs& args,
                                                                           const CommandEnv& env)>
      prepare;
};

class CommandTable {
 public:
  void add(Command command);  // a name registered twice is a programming error
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, Command> commands_;
};

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);
// A required argument that is not there.
std::string missing_arg_message(std::string_view key, std::string_view command);

// Reads one argument: a missing member of a required parameter (or null)
// fails; std::optional parameters accept missing or null as none.
template <class T>
std::expected<T, std::string> read_command_arg(const json& args, std::string_view key, std::string_view command) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if constexpr (detail::is_optional<T>::value) {
    if (!args.is_object() || it == args.end() || it->is_null()) return T{};
  } else {
    if (!args.is_object() || it == args.end()) {
      return std::unexpected(missing_arg_message(key, command));
    }
  }
  auto value = json_value_as<T>(*it);
  if (!value) return std::unexpected(invalid_args_message(key, command, value.error()));
  return value;
}

// A record argument: the last member of that name in the call's text (as the
// tree keeps the last), parsed strictly; without text, the tree's member.
std::expected<RecordArg, std::string> read_record_arg(const CommandArgs& args, std::string_view key,
                                                      std::string_view command);

template <class T>
std::expected<T, std::string> read_command_arg(const CommandArgs& args, std::string_view key, std::string_view command) {
  if constexpr (std::is_same_v<T, RecordArg>) return read_record_arg(args, key, command);
  else return read_command_arg<T>(args.value, key, command);
}

// Registers a command whose body is a plain function of the environment and
// its typed arguments, read from the given keys in order.
template <class... A>
void add_command(CommandTable& table, std::string name, CommandMode mode, std::string failure_prefix,
                 std::array<std::string_view, sizeof...(A)> keys, CommandResult (*body)(const CommandEnv&, A...)) {
  Command command{std::move(name), mode, std::move(failure_prefix), nullptr};
  command.prepare = [keys, body, cmd = command.name](const CommandArgs& args, const CommandEnv& env)
      -> std::expected<std::function<CommandResult()>, std::string> {
    std::tuple<std::decay_t<A>...> values;
    std::string error;
    auto read_all = [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Stops at the first failing key, in the command's order.
      return ([&] {
        auto v = read_command_arg<std::tuple_element_t<I, std::tuple<std::decay_t<A>...>>>(args, keys[I], cmd);
        if (!v) {
          error = std::move(v.error());
          return false;
        }
        std::get<I>(values) = std::move(*v);
        return true;
      }() && ...);
    };
    if (!read_all(std::index_sequence_for<A...>{})) return std::unexpected(std::move(error));
    return [env, body, values = std::move(values)]() mutable -> CommandResult {
      return std::apply([&](auto&... v) { return body(env, std::move(v)...); }, values);
    };
  };
  table.add(std::move(command));
}

class Dispatcher {
 public:
  Dispatcher(CommandTable table, CommandEnv env, TaskRuntimeOptions runtime = {});
  ~Dispatcher();  // waits for running tasks
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // False when no command has this exact name (nothing runs, reply unused).
  // Otherwise the reply is called exactly once, now or later, on any thread.
  // `text` is what `args` was parsed from, when the call came as text.
  bool dispatch(std::string_view name, const json& args, ReplyFn reply, std::string text = {});

  // dispatch, answering unknown names with "Command <name> not found".
  void call(std::string_view name, const json& args, ReplyFn reply, std::string text = {});

  // Waits for the reply. Never call from the thread that must run at-once
  // commands of a window shell while it is needed elsewhere.
  CommandResult call_sync(std::string_view name, const json& args, std::string text = {});

  const CommandEnv& env() const { return env_; }
  TaskRuntime& runtime() { return *runtime_; }

 private:
  CommandTable table_;
  CommandEnv env_;
  std::unique_ptr<TaskRuntime> runtime_;
};

std::string unknown_command_message(std::string_view name);

}  // namespace strandel
