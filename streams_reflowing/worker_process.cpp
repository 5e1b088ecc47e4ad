/*
 * Keeps at most one registered worker process and drives it from launch to exit. A launch stops
 * the registered worker, ends orphans under the same workers folder, spawns Java in its own
 * process group, records its pid and then polls the protocol folder for "ready.json" before it
 * registers the child. Stopping runs the other way: the slot is emptied, "stop.json" is written,
 * and the process is polled until it exits or its time is up. The registry's lock guards the slot,
 * but it is not held while a launch waits for readiness, so the slot is checked again at the end.
 */
#include "streams_reflowing/worker_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/sync.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/own_records.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"

namespace strandel::streams_reflowing::worker {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each protocol file names its schema; a reply with another value is refused, so both sides must
// change these together.
constexpr const char* kReadySchema = "orven-qrn.streams-reflowing-ready.v1";
constexpr const char* kStopSchema = "orven-qrn.streams-reflowing-stop.v1";
constexpr const char* kStoppedSchema = "orven-qrn.streams-reflowing-stopped.v1";
constexpr const char* kPoisoned = "Exact worker registry lock is poisoned";
constexpr const char* kPidFile = "worker.pid";
// Protocol files are small; a larger one is not the adapter's.
constexpr std::size_t kMaxProtocolBytes = 64u << 20;
// At exit the worker gets this long to act on the stop file.
constexpr std::chrono::milliseconds kExitStopWait{5'000};

// Owns the child process, so whoever takes this out of the registry has to end and reap it.
struct ActiveWorker {
  std::string fingerprint;
  fs::path root;
  Process child;
};

// An empty slot means no worker has been registered since the last stop; a worker that exited by
// itself stays in the slot until a stop or the next launch.
Guarded<std::optional<ActiveWorker>>& registry() {
  static Guarded<std::optional<ActiveWorker>> workers;
  return workers;
}

// The group goes: the server may have started helpers of its own.
void kill_and_reap(Process& child, const fs::path& root) {
  child.kill_group(SIGKILL);
  (void)child.wait();
  child.kill_group(SIGKILL);
  // The record goes last, after the leader is reaped, so a crash before this point still leaves a
  // later launch something to find. A failed removal is ignored.
  std::error_code ec;
  fs::remove(root / kPidFile, ec);
}

bool is_file(const fs::path& path) {
  // The error_code form makes a missing or unreadable path plain false, which the polling loops
  // take as "not there yet".
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool schema_is(const json& value, const char* schema) {
  // A value that is not an object yields end() on both sides, so an array or null is a mismatch
  // and not an exception.
  auto it = value.is_object() ? value.find("schema") : value.end();
  return it != value.end() && it->is_string() && it->get<std::string>() == schema;
}

std::string exit_text(const ExitStatus& status) {
  // For a child that did not exit normally, the code is the signal's number.
  if (status.exited) return "exit status: " + std::to_string(status.code);
  return "signal: " + std::to_string(status.code);
}

// The fields of /proc/<pid>/stat after the command name.
std::optional<std::vector<std::string>> stat_fields(pid_t pid) {
  auto text = read_file_bytes("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text) return std::nullopt;
  // The command name stands in parentheses and may itself hold spaces or ")", so only the last ")"
  // ends it. "42 (a b) c) S 1 42" gives "S", "1", "42": index 0 is field 3, and field n is at
  // index n - 3.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest = rest.substr(start);
    auto end = rest.find_first_of(" \n");
    fields.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return fields;
}

}  // namespace

// Absent values are written as null, so all five keys are there in every state.
ordered_json status_json(const WorkerStatus& s) {
  ordered_json out;
  out["running"] = s.running;
  out["ready"] = s.ready;
  out["pid"] = s.pid ? ordered_json(*s.pid) : ordered_json(nullptr);
  out["fingerprint"] = s.fingerprint ? ordered_json(*s.fingerprint) : ordered_json(nullptr);
  out["workerRoot"] = s.worker_root ? ordered_json(*s.worker_root) : ordered_json(nullptr);
  return out;
}

// The worker's records sit in the program's data folder: private.
std::expected<void, std::string> atomic_json(const fs::path& path, const json& value) {
  if (path.has_parent_path()) {
    if (auto made = create_private_folders(path.parent_path()); !made)
      return std::unexpected(system_error_text(made.error()));
  }
  std::string text;
  // dump throws on a string that is not valid UTF-8; the caller gets that as an ordinary error,
  // before the old file is touched.
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  fs::path temp = path;
  // Only the last extension is replaced: "stop.json" goes through "stop.json.tmp", and
  // "worker.pid" through "worker.json.tmp". Two writers of one path would share that temporary
  // name.
  temp.replace_extension("json.tmp");
  auto replaced = replace_file_contents(path, text, {.temp_path = temp, .own_record = true});
  if (!replaced) return std::unexpected(system_error_text(replaced.error().error));
  return {};
}

std::expected<json, std::string> read_json(const fs::path& path) {
  auto text = read_file_bytes(path, kMaxProtocolBytes);
  if (!text) return std::unexpected(system_error_text(text.error()));
  return parse_json(*text);
}

std::optional<std::uint64_t> process_start_time(pid_t pid) {
  auto fields = stat_fields(pid);
  // Field 22 of the line; the list starts at field 3.
  if (!fields || fields->size() < 20) return std::nullopt;
  // stoull throws on text that is no number or does not fit; both count as an unknown start time.
  try {
    return std::stoull((*fields)[19]);
  } catch (...) {
    return std::nullopt;
  }
}

std::expected<void, std::string> record_worker_pid(const fs::path& worker_root, pid_t pid) {
  // A pid alone is not enough, since the system hands it out again after the process ends; the
  // pair of pid and start time tells the worker from a later process with the same number.
  auto start = process_start_time(pid);
  if (!start) return std::unexpected("Could not read the start time of process " + std::to_string(pid));
  return atomic_json(worker_root / kPidFile, json{{"pid", pid}, {"startTime", *start}});
}

void stop_orphaned_workers(const fs::path& workers_folder) {
  // A record someone else could have written would have this program kill
  // whatever it names: it is read only through folders checked private, and
  // one that is not is left alone.
  auto workers = open_own_folder(workers_folder, "");
  if (!workers || !*workers) return;
  std::vector<std::string> names;
  {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // folder's own descriptor stays open for the lookups below. The names are collected first, and
    // the records are opened only after the listing is closed.
    UniqueFd listed(::fcntl((*workers)->fd.get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = listed ? ::fdopendir(listed.get()) : nullptr;
    if (!listing) return;
    listed.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
  }
  for (const auto& name : names) {
    auto worker = open_record_folder(**workers, name, "");
    if (!worker || !*worker) continue;
    auto record = open_record_file(**worker, kPidFile, "");
    if (!record || !*record) continue;
    auto text = read_open_file((*record)->fd.get(), kMaxProtocolBytes);
    auto value = text ? parse_json(*text) : std::unexpected(std::string());
    // On this non-const object, operator[] adds null for a missing key, so a record without "pid"
    // or "startTime" fails the type tests. Such a record, like one whose process is gone, kills
    // nothing and is still removed below; only a worker that is this program's own child keeps its
    // record.
    if (value && value->is_object() && (*value)["pid"].is_number_integer() &&
        (*value)["startTime"].is_number_unsigned()) {
      const pid_t pid = (*value)["pid"].get<pid_t>();
      // A pid of 0 would make kill address this program's own group, so only positive ones are
      // looked up. Index 19 is the start time (field 22) and index 1 the parent's pid (field 4).
      auto fields = pid > 0 ? stat_fields(pid) : std::nullopt;
      if (fields && fields->size() >= 20 &&
          (*fields)[19] == std::to_string((*value)["startTime"].get<std::uint64_t>())) {
        // A worker this program started still has it as its parent; an
        // orphan has been handed to another.
        if ((*fields)[1] == std::to_string(::getpid())) continue;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
      }
    }
    ::unlinkat((*worker)->fd.get(), std::string(kPidFile).c_str(), 0);
  }
}

std::expected<WorkerStatus, std::string> launch_prepared_worker(PreparedWorker w, const WorkerTimings& timings) {
  // The old worker ends before anything of the new one is checked or started, so a launch that
  // fails later leaves no worker registered by the earlier one.
  if (auto stopped = stop_worker(timings); !stopped) return std::unexpected(stopped.error());
  // The child runs in the server folder, where a relative path would resolve differently than it
  // does here.
  if (!w.launch_args.is_absolute()) return std::unexpected(std::string("Worker launch arguments path must be absolute."));
  if (!w.protocol.is_absolute()) return std::unexpected(std::string("Worker protocol path must be absolute."));
  if (!w.worlds.is_absolute()) return std::unexpected(std::string("Worker worlds path must be absolute."));
  ProcessSpec spec;
  spec.program = w.java;
  // Java expands the "@" file in place, so JVM options have to stand before it; the arguments
  // after it go to the server.
  spec.args = {"-Xmx2048M", "-Dorven.qrn.sr.workerDir=" + path_text(w.protocol), "@" + path_text(w.launch_args),
               "nogui", "--universe", path_text(w.worlds), "--world", "worker-world"};
  spec.working_dir = w.server;
  spec.stdin_stream = ChildStream::null_device;
  spec.stdout_stream = ChildStream::file;
  spec.stderr_stream = ChildStream::same_as_stdout;
  spec.group = ChildGroup::own_group;
  const fs::path log = w.worker_root / "worker.log";
  // O_TRUNC starts the log anew, so it holds the output of this launch alone.
  auto opened = open_own_record(log.c_str(), O_WRONLY | O_TRUNC);
  if (!opened) return std::unexpected("Could not create exact worker log: " + system_error_text(opened.error()));
  UniqueFd log_fd = std::move(*opened);
  spec.output_file = log_fd.get();

  // The parent of this root is the workers folder, so orphans of every sibling root are ended too,
  // before the new worker starts.
  stop_orphaned_workers(w.worker_root.parent_path());
  auto spawned = Process::spawn(spec);
  if (!spawned) return std::unexpected("Could not launch exact NeoForge worker: " + system_error_text(spawned.error()));
  Process child = std::move(*spawned);
  log_fd = UniqueFd();
  // Once the child runs, each failure has to end it here, or it would go on without being
  // registered.
  auto fail = [&](std::string message) -> std::expected<WorkerStatus, std::string> {
    kill_and_reap(child, w.worker_root);
    return std::unexpected(std::move(message));
  };
  if (auto recorded = record_worker_pid(w.worker_root, child.pid()); !recorded) return fail(recorded.error());

  const auto deadline = Clock::now() + timings.ready_wait;
  const fs::path ready = w.protocol / "ready.json";
  for (;;) {
    // The file counts on sight, so a "ready.json" of an earlier run would pass for this one's; the
    // launch relies on preparation having cleared the protocol folder.
    if (is_file(ready)) {
      auto value = read_json(ready);
      if (!value) return fail(value.error());
      if (!schema_is(*value, kReadySchema)) return fail("Exact worker published an unsupported ready schema.");
      break;
    }
    auto exited = child.try_wait();
    if (!exited) return fail(system_error_text(exited.error()));
    if (*exited) {
      // The leader has ended, but helpers in its group may still run and the pid record is still
      // there; this clears both.
      kill_and_reap(child, w.worker_root);
      return std::unexpected("Exact worker exited before ready (" + exit_text(**exited) + "). Log: " + path_text(log));
    }
    if (Clock::now() >= deadline) return fail("Exact worker timed out before ready. Log: " + path_text(log));
    std::this_thread::sleep_for(timings.ready_poll);
  }

  // Built before the moves below empty the strings of w.
  WorkerStatus status{true, true, static_cast<std::uint32_t>(child.pid()), w.fingerprint, path_text(w.worker_root)};
  auto slot = registry().lock();
  if (!slot) return fail(kPoisoned);
  // Another launch may have registered its worker while this one waited without the lock. The
  // later one to arrive wins, and the earlier worker is killed without a stop request.
  if (**slot) kill_and_reap((**slot)->child, (**slot)->root);
  **slot = ActiveWorker{std::move(w.fingerprint), std::move(w.worker_root), std::move(child)};
  return status;
}

std::expected<WorkerStatus, std::string> stop_worker(const WorkerTimings& timings) {
  // Held until the function returns, so status, sample lookups and other stops wait while the
  // worker shuts down.
  auto slot = registry().lock();
  if (!slot) return std::unexpected(std::string(kPoisoned));
  // The slot is emptied first, so every way out of this function leaves no worker registered. With
  // nothing to stop the call succeeds, which lets a launch make it unconditionally.
  std::optional<ActiveWorker> taken = std::exchange(**slot, std::nullopt);
  if (!taken) return WorkerStatus{};
  ActiveWorker& worker = *taken;
  const fs::path protocol = worker.root / "protocol";
  if (auto written = atomic_json(protocol / "stop.json", json{{"schema", kStopSchema}}); !written) {
    kill_and_reap(worker.child, worker.root);
    return std::unexpected(
        "Failed to write the Streams Reflowing stop request; the isolated worker was terminated: " + written.error());
  }
  const auto deadline = Clock::now() + timings.stop_wait;
  for (;;) {
    // "stopped.json" does not end the wait; only the exit of the process does. A wrong schema gets
    // the group killed, and a later try_wait then sees the exit.
    if (is_file(protocol / "stopped.json")) {
      auto value = read_json(protocol / "stopped.json");
      if (!value) {
        kill_and_reap(worker.child, worker.root);
        return std::unexpected(value.error());
      }
      if (!schema_is(*value, kStoppedSchema)) worker.child.kill_group(SIGKILL);
    }
    auto exited = worker.child.try_wait();
    if (!exited) {
      kill_and_reap(worker.child, worker.root);
      return std::unexpected(system_error_text(exited.error()));
    }
    if (*exited) break;
    if (Clock::now() >= deadline) {
      // ESRCH means the group is already gone, which is what was wanted; any other error is
      // reported.
      if (::kill(-worker.child.pid(), SIGKILL) != 0 && errno != ESRCH)
        return std::unexpected("Could not terminate exact worker: " + system_error_text(errno));
      break;
    }
    std::this_thread::sleep_for(timings.stop_poll);
  }
  // Runs after a normal exit as well, for helpers left in the group and for the pid record.
  kill_and_reap(worker.child, worker.root);
  return WorkerStatus{false, false, std::nullopt, worker.fingerprint, path_text(worker.root)};
}

// Takes the lock itself. A worker that exited by itself is reported as not running, but still with
// its fingerprint and root.
std::expected<WorkerStatus, std::string> status_locked() {
  auto slot = registry().lock();
  if (!slot) return std::unexpected(std::string(kPoisoned));
  if (!**slot) return WorkerStatus{};
  ActiveWorker& worker = ***slot;
  auto exited = worker.child.try_wait();
  if (!exited) return std::unexpected(system_error_text(exited.error()));
  WorkerStatus status{false, false, std::nullopt, worker.fingerprint, path_text(worker.root)};
  if (!*exited) {
    status.running = true;
    status.pid = static_cast<std::uint32_t>(worker.child.pid());
    status.ready = is_file(worker.root / "protocol/ready.json");
  }
  return status;
}

// Returns a copy of the root and releases the lock, so the worker may still stop while the caller
// uses the path.
std::expected<fs::path, std::string> running_worker_root(const std::string& fingerprint) {
  auto slot = registry().lock();
  if (!slot) return std::unexpected(std::string(kPoisoned));
  if (!**slot) return std::unexpected(std::string("Exact Streams Reflowing worker is not running"));
  ActiveWorker& worker = ***slot;
  if (worker.fingerprint != fingerprint)
    return std::unexpected(std::string("Exact sample fingerprint does not match the active worker."));
  auto exited = worker.child.try_wait();
  if (!exited) return std::unexpected(system_error_text(exited.error()));
  if (*exited) return std::unexpected(std::string("Exact Streams Reflowing worker has exited."));
  return worker.root;
}

void stop_worker_at_exit() {
  WorkerTimings timings;
  // Five seconds in place of the usual thirty, so that the program's exit is not held up for long.
  timings.stop_wait = kExitStopWait;
  (void)stop_worker(timings);
}

}  // namespace strandel::streams_reflowing::worker
