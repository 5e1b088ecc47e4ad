/*
 * Starts a Java server for a managed profile, keeps its process and console pipe in one registry
 * shared by the whole program, and talks to it afterwards. A launch checks the profile, world,
 * job, EULA and Java settings first, then spawns under the registry lock and waits briefly for an
 * early exit. Stopping goes through the console pipe, while other commands go through control.json
 * in the exchange folder. Stop and control need an earlier launch by this same program, but the
 * progress status is read from a file and does not consult the registry.
 */
#include "pregen/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "managed_world/world_identity.hpp"
#include "common/sync.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "pregen/job_staging.hpp"
#include "pregen/managed_paths.hpp"
#include "managed_world/managed_profile.hpp"
#include "pregen/pregen_text.hpp"
#include "pregen/runtime_artifact.hpp"
#include "pregen/server_files.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPoisoned = "runner registry lock poisoned";
constexpr std::string_view kNotStarted = "managed runner was not started by QRN";
// The words control.json may carry. "stop" is not among them because it is written to the console
// instead.
constexpr std::array<std::string_view, 5> kControlCommands = {"pause", "resume", "cancel", "reload", "retry"};
// How much of the log's end is read for the lines of a Java that died.
constexpr std::size_t kLogTailBytes = 64u << 10;
// Caps how much of the log goes into an error message.
constexpr std::size_t kLogTailLines = 8;

// The entry owns the pipe for as long as it stays in the registry. Dropping it closes the write
// end, and the server would then read end of input on its console.
struct RunnerEntry {
  Process process;
  UniqueFd console;  // the write end of the runner's standard input
};

using RunnerMap = std::unordered_map<std::string, RunnerEntry>;

// Built on first use and shared by every call. A failed lock() is reported as kPoisoned. Entries
// are not erased when a runner ends, so each user has to ask try_wait before treating an entry as
// alive; the next launch of the profile replaces it.
Guarded<RunnerMap>& runners() {
  static Guarded<RunnerMap> registry;
  return registry;
}

std::string under_server(std::string_view server_root, std::string_view relative) {
  std::string joined(server_root);
  if (!joined.ends_with('/')) joined += '/';
  return joined + std::string(relative);
}

// A Java that cannot start (a missing jar, a bad option) exits within a
// moment; waiting this long turns that into a message instead of "running".
std::chrono::milliseconds launch_settle_time() {
#ifdef STRANDEL_TEST_SEAMS
  // An unset or empty variable keeps the default. Zero makes settle query the process once and
  // return without waiting.
  if (const char* ms = std::getenv("STRANDEL_TEST_LAUNCH_SETTLE_MS"); ms && *ms)
    return std::chrono::milliseconds(std::atoll(ms));
#endif
  return std::chrono::seconds(2);
}

// The last lines of the log, joined by " | ".
std::string log_tail(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return "";
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return "";
  // A log of 100000 bytes is read from offset 34464, the last 65536 bytes; a shorter one is read
  // from 0.
  const off_t start = info.st_size > static_cast<off_t>(kLogTailBytes) ? info.st_size - kLogTailBytes : 0;
  std::string bytes(static_cast<std::size_t>(info.st_size - start), '\0');
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so reading goes on from where it stopped. An error or
  // an early end of file keeps what has arrived, and the resize below drops the unfilled rest.
  while (done < bytes.size()) {
    ssize_t got = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, start + static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  std::vector<std::string_view> lines = split_lines(bytes);
  if (start > 0 && !lines.empty()) lines.erase(lines.begin());  // cut in the middle
  std::string joined;
  const std::size_t first = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!joined.empty()) joined += " | ";
    joined += lossy_utf8(lines[i]);
  }
  return joined;
}

// Waits up to the settle time for the runner to end; its exit status when it
// did. The registry is locked only for each exit query.
std::expected<std::optional<ExitStatus>, std::string> settle(const std::string& profile_id, pid_t pid) {
  // The steady clock keeps the wait the same length when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + launch_settle_time();
  // A pidfd becomes readable when the process ends, so poll wakes at once instead of at the next
  // interval. Where it cannot be opened, the loop below falls back to asking about every 20 ms.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    {
      // This scope ends before the poll, so status, stop and control calls for any profile can
      // take the lock while a launch is settling.
      auto registry = runners().lock();
      if (!registry) return std::unexpected(std::string(kPoisoned));
      auto it = (*registry)->find(profile_id);
      // Replaced by a later launch: this one had ended by then.
      if (it == (*registry)->end() || it->second.process.pid() != pid) return std::optional<ExitStatus>{};
      // The exit query comes before the deadline test, so a process that ends during the last wait
      // is still noticed.
      auto ended = it->second.process.try_wait();
      if (!ended) return std::unexpected(system_error_text(ended.error()));
      if (*ended) return *ended;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<ExitStatus>{};
    // The cast rounds down, so 0.4 ms left would become a zero timeout and a busy loop; adding one
    // makes it 1 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // The result of poll is not needed: an exit, a timeout and an interrupting signal all lead
    // back to try_wait.
    pollfd p{pidfd.get(), POLLIN, 0};
    ::poll(pidfd ? &p : nullptr, pidfd ? 1 : 0, static_cast<int>(std::min<long long>(left, pidfd ? left : 20)));
  }
}

std::expected<void, std::string> write_console(int fd, std::string_view bytes) {
  if (auto written = write_all(fd, bytes); !written) return std::unexpected(system_error_text(written.error()));
  return {};
}

}  // namespace

// The argument file wins over the JAR. A missing, non-string or blank launchArgsFile falls through
// to serverJar, but one that is set and cannot be used is an error, so a broken setting does not
// quietly start something else. When runtime is not an object, its own end() stands for "not
// found".
std::expected<ServerLaunch, std::string> resolve_server_launch(const json& runtime, const fs::path& server_root) {
  auto args_file = runtime.is_object() ? runtime.find("launchArgsFile") : runtime.end();
  if (args_file != runtime.end() && args_file->is_string() &&
      !trim_white_space(args_file->get_ref<const std::string&>()).empty()) {
    const std::string& stored = args_file->get_ref<const std::string&>();
    auto path = safe_join(server_root, stored);
    if (!path) return std::unexpected(std::move(path.error()));
    if (!regular_file_at(*path)) return std::unexpected("managed server launch argument file is missing: " + stored);
    return ServerLaunch{ServerLaunch::Kind::launch_args_file, *path};
  }
  auto jar = text(runtime, "serverJar");
  // The message from text() is replaced, because at this point neither way of launching is
  // configured.
  if (!jar) return std::unexpected(std::string(kNoServerLaunchText));
  auto path = safe_join(server_root, *jar);
  if (!path) return std::unexpected(std::move(path.error()));
  if (!regular_file_at(*path)) return std::unexpected(std::string("managed server JAR is missing"));
  return ServerLaunch{ServerLaunch::Kind::server_jar, *path};
}

// Everything that can be refused without touching the registry is checked first, so a bad profile
// neither empties the console log nor starts a process. The first failed check gives the message.
std::expected<RunnerStatus, std::string> launch_managed_pregen_runner(const fs::path& config_folder,
                                                                      const std::string& profile_id) {
  auto profile = managed_profile(config_folder, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  const std::string& server_root = profile->server_root;
  if (auto offline = prove_world_offline(profile->world_root); !offline) return std::unexpected(offline.error());
  if (auto same = ensure_world_fingerprint(profile->document, profile->world_root); !same)
    return std::unexpected(same.error());
  if (auto jar = validate_runtime_artifact(profile->document, server_root); !jar) return std::unexpected(jar.error());
  if (!regular_file_at(exchange_file(server_root, "job.json")))
    return std::unexpected(std::string("no staged ORVEN pregen job"));
  // Two outcomes are kept apart: no result means the file could not be read as an answer, false
  // means it was read and does not accept.
  auto eula = read_eula_acceptance(under_server(server_root, "eula.txt"));
  if (!eula) return std::unexpected(std::string("server eula.txt is missing"));
  if (!*eula) return std::unexpected(std::string("server EULA is not accepted"));

  // Stands in when the document has no runtime member, so the lookups below fail with their own
  // messages. It has to outlive the reference bound to it.
  const json empty = json::object();
  auto runtime_it = profile->document.find("runtime");
  const json& runtime = runtime_it != profile->document.end() ? *runtime_it : empty;
  auto java = text(runtime, "javaExecutable");
  if (!java) return std::unexpected(std::move(java.error()));
  // A bare "java" is refused: the file tested here has to be the one started, and the child runs
  // in another working folder.
  if (!java->starts_with('/') || !regular_file_at(std::string(*java)))
    return std::unexpected(std::string("managed Java executable must be an existing absolute file"));
  auto launch = resolve_server_launch(runtime, server_root);
  if (!launch) return std::unexpected(std::move(launch.error()));
  auto heap = runtime.is_object() ? runtime.find("maxHeapMiB") : runtime.end();
  // Non-negative integers pass whether stored as signed or unsigned. A negative one has to stop
  // here, since -1 read as unsigned would turn into a huge number. Strings and fractions such as
  // 1024.5 are refused too.
  if (heap == runtime.end() || !(heap->is_number_unsigned() || (heap->is_number_integer() && heap->get<std::int64_t>() >= 0)))
    return std::unexpected(std::string("managed maxHeapMiB missing"));
  const std::uint64_t heap_mib = heap->get<std::uint64_t>();
  // Both ends are allowed: 511 is refused, 512 and 1048576 pass.
  if (heap_mib < 512 || heap_mib > 1048576)
    return std::unexpected(std::string("managed maxHeapMiB is outside 512..1048576"));
  auto args = build_launch_arguments(*launch, heap_mib, profile->world_root);
  if (!args) return std::unexpected(std::move(args.error()));

  pid_t pid = -1;
  {
    // The lock is held from the activity check to the insertion. Released in between, two launches
    // of one profile could both find no active runner and start two servers on the same world.
    auto registry = runners().lock();
    if (!registry) return std::unexpected(std::string(kPoisoned));
    auto existing = (*registry)->find(profile_id);
    if (existing != (*registry)->end()) {
      auto ended = existing->second.process.try_wait();
      if (!ended) return std::unexpected(system_error_text(ended.error()));
      if (!*ended) return std::unexpected(std::string("managed pregen runner is already active"));
    }
    // The console log starts empty as a new file: a link or another file's
    // hard link planted at its name is replaced, never written through.
    auto exchange = open_exchange_folder(server_root);
    if (!exchange) return std::unexpected(std::move(exchange.error()));
    // Created only after the activity check, so a refused second launch leaves the running
    // server's log alone.
    auto created = create_file_at(exchange->get(), "controller.log", 0666);
    if (!created) return std::unexpected(system_error_text(created.error()));
    UniqueFd log = std::move(*created);
    // Standard error becomes a duplicate of standard output in the child.
    ProcessSpec spec;
    spec.program = std::string(*java);
    spec.args = std::move(*args);
    spec.working_dir = fs::path(server_root);
    // The pipe is what later carries "stop" to the server.
    spec.stdin_stream = ChildStream::pipe;
    spec.stdout_stream = ChildStream::file;
    // Only the descriptor number is lent, so log has to stay open until spawn returns. This
    // process then closes its copy at the end of the block.
    spec.output_file = log.get();
    spec.stderr_stream = ChildStream::same_as_stdout;
    // Its own session: the runner outlives the program and a terminal's
    // signals to the program's group.
    spec.group = ChildGroup::new_session;
    auto child = Process::spawn(spec);
    if (!child) return std::unexpected("could not launch managed server: " + system_error_text(child.error()));
    pid = child->pid();
    // Taken out before child is moved into the registry on the next statement. Inserting also
    // replaces the entry of an ended runner and closes its old console.
    UniqueFd console = child->take_stdin();
    (*registry)->insert_or_assign(profile_id, RunnerEntry{std::move(*child), std::move(console)});
  }

  // settle takes the registry lock itself, so this call has to stay outside the block above.
  auto ended = settle(profile_id, pid);
  if (!ended) return std::unexpected(std::move(ended.error()));
  if (*ended) {
    // An exit keeps its code; otherwise 128 is added, as shells do for a death by signal, so
    // signal 9 is shown as 137.
    const int code = (*ended)->exited ? (*ended)->code : 128 + (*ended)->code;
    const std::string prefix = "could not launch managed server: Java exited at once with code " + std::to_string(code);
    const std::string log = exchange_file(server_root, "controller.log");
    // Its last words, or where to look when it left none.
    std::string tail = log_tail(log);
    if (trim_white_space(tail).empty()) return std::unexpected(prefix + " and wrote nothing to its log " + log);
    return std::unexpected(prefix + ": " + tail);
  }
  // Reports that no exit was seen during the settle time, not that the server has finished
  // starting.
  return RunnerStatus{profile_id, true, static_cast<std::uint32_t>(pid)};
}

// Only sends the request: it does not wait for the exit and leaves the entry in place.
// managed_pregen_runner_status tells when the process has ended. The line feed completes the
// console command.
std::expected<void, std::string> stop_managed_pregen_runner(const std::string& profile_id) {
  auto registry = runners().lock();
  if (!registry) return std::unexpected(std::string(kPoisoned));
  auto it = (*registry)->find(profile_id);
  if (it == (*registry)->end()) return std::unexpected(std::string(kNotStarted));
  // An ended runner gives EPIPE here (SIGPIPE is ignored process-wide).
  return write_console(it->second.console.get(), "stop\n");
}

// The match is exact, so "Pause" or "pause " is refused.
bool is_runner_control_command(std::string_view command) {
  return std::ranges::find(kControlCommands, command) != kControlCommands.end();
}

// Success means the request was stored in control.json, not that the runner has acted on it. The
// command word is checked before the profile is loaded.
std::expected<void, std::string> control_managed_pregen_runner(const fs::path& config_folder,
                                                               const std::string& profile_id,
                                                               const std::string& job_id, const std::string& command) {
  if (!is_runner_control_command(command))
    return std::unexpected(std::string("unsupported managed runner control command"));
  auto profile = managed_profile(config_folder, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  {
    // Only the check for a live process needs the lock; it is released before the file work so
    // that other profiles are not held up.
    auto registry = runners().lock();
    if (!registry) return std::unexpected(std::string(kPoisoned));
    auto it = (*registry)->find(profile_id);
    if (it == (*registry)->end()) return std::unexpected(std::string(kNotStarted));
    auto ended = it->second.process.try_wait();
    if (!ended) return std::unexpected(system_error_text(ended.error()));
    if (*ended) return std::unexpected(std::string("managed runner is not active"));
  }
  auto exchange = open_exchange_folder(profile->server_root);
  if (!exchange) return std::unexpected(exchange.error());
  // Members in their stated order, so the generic writer gets them sorted.
  const json request = {{"command", command}, {"jobId", job_id}};
  return atomic_json_at(exchange->get(), exchange_file(profile->server_root, "control.json"), request);
}

// A profile that was not launched here is no error, unlike in stop and control. It gives the same
// answer as an ended runner: not running and no process id.
std::expected<RunnerStatus, std::string> managed_pregen_runner_status(const std::string& profile_id) {
  auto registry = runners().lock();
  if (!registry) return std::unexpected(std::string(kPoisoned));
  auto it = (*registry)->find(profile_id);
  if (it == (*registry)->end()) return RunnerStatus{profile_id, false, std::nullopt};
  auto ended = it->second.process.try_wait();
  if (!ended) return std::unexpected(system_error_text(ended.error()));
  if (*ended) return RunnerStatus{profile_id, false, std::nullopt};
  return RunnerStatus{profile_id, true, static_cast<std::uint32_t>(it->second.process.pid())};
}

// Works from the file alone, so it can return the progress of a runner that has ended or that
// another run of the program started. A null value means there is no status file yet, while an
// unreadable or malformed one is an error.
std::expected<json, std::string> read_managed_pregen_status(const fs::path& config_folder,
                                                            const std::string& profile_id) {
  auto profile = managed_profile(config_folder, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  const std::string path = exchange_file(profile->server_root, "status.json");
  if (!regular_file_at(path)) return json(nullptr);
  // The same byte limit holds for reading and for parsing, and nesting deeper than 64 is not
  // accepted below.
  auto bytes = read_file_bytes(path, kStatusFileMaxBytes);
  if (!bytes) return std::unexpected(system_error_text(bytes.error()));
  auto value = parse_json(*bytes, {.max_bytes = kStatusFileMaxBytes, .max_depth = 64});
  if (!value) return std::unexpected("invalid managed pregen status: " + value.error());
  return std::move(*value);
}

#ifdef STRANDEL_TEST_SEAMS
// Lets a test reach the kPoisoned answers of the functions above.
void poison_runner_registry_for_tests() { runners().poison(); }
#endif

}  // namespace strandel::pregen
