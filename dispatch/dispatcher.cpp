/*
 * Looks up a command by name, lets its prepare step read the arguments, then runs the resulting
 * work on the thread its mode calls for and hands the result to the reply. Errors from prepare go
 * straight to the reply, while exceptions from the work become error text in run_body. call and
 * call_sync are layers over dispatch: one answers unknown names, the other blocks on a promise
 * that the reply fulfils. Queued tasks hold pointers to the dispatcher and into its table, so both
 * must outlive them.
 */
#include "dispatch/dispatcher.hpp"

#include <future>
#include <stdexcept>

#include "common/panic.hpp"

namespace strandel {

void CommandTable::add(Command command) {
  // Copied first, because the command is moved into the map while its name still serves as the key
  // and in the error text.
  std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

const Command* CommandTable::find(std::string_view name) const {
  // The pointer handed out survives later registrations, since unordered_map does not move its
  // elements when it grows.
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_arg_message(std::string_view key, std::string_view command) {
  return invalid_args_message(key, command,
                              "command " + std::string(command) + " missing required key " + std::string(key));
}

std::expected<RecordArg, std::string> read_record_arg(const CommandArgs& args, std::string_view key,
                                                      std::string_view command) {
  auto present = read_command_arg<json>(args.value, key, command);
  if (!present) return std::unexpected(std::move(present.error()));
  // With text, this parses the whole argument object, so a failure in another member is also
  // reported under this key. Without text, only the argument's own value is dumped and parsed,
  // which is why it can be returned below without a search.
  std::expected<RecordValue, std::string> whole =
      args.text && !args.text->empty() ? parse_record_json(*args.text) : parse_record_json(present->dump());
  if (!whole) return std::unexpected(invalid_args_message(key, command, whole.error()));
  if (!args.text || args.text->empty()) return RecordArg{std::move(*whole)};
  const RecordValue* found = nullptr;
  // No early exit, so a later member of the same name replaces an earlier one.
  for (const auto& member : whole->members) {
    if (member.first == key) found = &member.second;
  }
  // The tree and the text disagree only when they are not the same call.
  if (!found) return std::unexpected(missing_arg_message(key, command));
  return RecordArg{*found};
}

std::string unknown_command_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(CommandTable table, CommandEnv env, TaskRuntimeOptions runtime)
    : table_(std::move(table)), env_(std::move(env)), runtime_(std::make_unique<TaskRuntime>(runtime)) {
  // A spawner supplied by the caller is kept. The default captures a bare pointer to the pool, so
  // copies of the environment must not spawn through it once the dispatcher is gone.
  if (!env_.spawn_blocking) {
    env_.spawn_blocking = [pool = runtime_.get()](std::function<void()> job) { pool->spawn_blocking(std::move(job)); };
  }
}

Dispatcher::~Dispatcher() { runtime_.reset(); }

namespace {

// Runs a prepared body; an escaping exception is a panic.
CommandResult run_body(const std::function<CommandResult()>& work, const std::string& name, bool* panicked,
                       std::string* panic_text) {
  // An error the command returns and an exception it throws both come back as unexpected; the
  // panicked flag tells them apart, so callers add their wording only to the second.
  try {
    return work();
  } catch (...) {
    *panicked = true;
    *panic_text = current_exception_text();
    report_panic("command " + name + " panicked: " + *panic_text);
    return std::unexpected(*panic_text);
  }
}

}  // namespace

bool Dispatcher::dispatch(std::string_view name, const json& json_args, ReplyFn reply, std::string text) {
  const Command* command = table_.find(name);
  if (!command) return false;
  // The text is shared rather than copied when a task captures args. Empty text becomes a null
  // pointer, which read_record_arg takes as a call without text.
  CommandArgs args{json_args, text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))};

  switch (command->mode) {
    case CommandMode::at_once: {
      auto work = command->prepare(args, env_);
      if (!work) {
        reply(std::unexpected(work.error()));
        return true;
      }
      bool panicked = false;
      std::string text;
      auto result = run_body(*work, command->name, &panicked, &text);
      reply(panicked ? std::unexpected("command " + command->name + " panicked: " + text) : std::move(result));
      return true;
    }
    case CommandMode::inline_task:
    case CommandMode::blocking_pool: {
      // The task takes its own copy of the arguments and reads them off the
      // calling thread.
      runtime_->spawn([this, command, args, reply = std::move(reply)]() mutable {
        auto work = command->prepare(args, env_);
        if (!work) {
          reply(std::unexpected(work.error()));
          return;
        }
        // Work and reply move into one closure that runs either here or on the pool. The
        // argument-error branch has already returned, so only one path answers.
        auto finish = [command, work = std::move(*work), reply = std::move(reply)]() mutable {
          bool panicked = false;
          std::string text;
          auto result = run_body(work, command->name, &panicked, &text);
          if (!panicked) {
            reply(std::move(result));
          } else if (command->mode == CommandMode::blocking_pool) {
            // With the prefix "sampler task join failed: " and the exception text "x", the page
            // gets "sampler task join failed: task panicked: x".
            reply(std::unexpected(command->failure_prefix + "task panicked: " + text));
          } else {
            reply(std::unexpected("command " + command->name + " panicked: " + text));
          }
        };
        if (command->mode == CommandMode::inline_task) {
          finish();
        } else {
          runtime_->spawn_blocking(std::move(finish));
        }
      });
      return true;
    }
  }
  return false;
}

void Dispatcher::call(std::string_view name, const json& args, ReplyFn reply, std::string text) {
  // dispatch takes its reply by value, but the reply is still needed here when dispatch returns
  // false, so both paths share one.
  auto shared = std::make_shared<ReplyFn>(std::move(reply));
  if (!dispatch(name, args, [shared](CommandResult r) { (*shared)(std::move(r)); }, std::move(text))) {
    (*shared)(std::unexpected(unknown_command_message(name)));
  }
}

CommandResult Dispatcher::call_sync(std::string_view name, const json& args, std::string text) {
  // A std::function must be copyable and a promise is not, hence the shared pointer.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  call(name, args, [promise](CommandResult r) { promise->set_value(std::move(r)); }, std::move(text));
  return future.get();
}

}  // namespace strandel
