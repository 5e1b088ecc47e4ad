/*
 * Finds out whether a server runs with its mods by starting it and reading its output.
 * validate_server_mods prepares the server folder, then loops: probe_server_boot runs one boot,
 * its log and the newest crash report are searched for rejected jars, and disable_server_mods
 * moves those before the next try. The loop ends at a boot that works, at a failure that names no
 * jar, or after the last attempt. An error result means that the trial could not be carried out; a
 * server that will not load is an ordinary result with ok false.
 */
#include "pregen/boot_validation.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "pregen/launch_arguments.hpp"
#include "pregen/managed_paths.hpp"
#include "pregen/pregen_text.hpp"
#include "pregen/server_files.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxBoots = 3;
constexpr std::uint64_t kProbeHeapMiB = 2048;
constexpr std::size_t kMaxCrashReportBytes = 64u << 20;

// Each verdict passes through here so that the trial world goes away with it. A failed removal is
// ignored and does not change the verdict.
ServerModValidation finished(const fs::path& universe, bool ok, std::vector<std::string> disabled,
                             std::string message) {
  std::error_code ignored;
  fs::remove_all(universe, ignored);
  return {ok, std::move(disabled), std::move(message)};
}

}  // namespace

bool is_ready_line(std::string_view line) {
  static constexpr std::string_view kDone = "Done (";
  static constexpr std::string_view kRest = "s)! For help, type";
  // Moves on past a "Done (" that does not fit, as one line may hold several. "Done (12.345s)! For
  // help, type" passes with 6 number characters; "Done (s)! For help, type" has none and fails.
  // The comma admits numbers written with a decimal comma.
  for (auto at = line.find(kDone); at != std::string_view::npos; at = line.find(kDone, at + 1)) {
    std::string_view tail = line.substr(at + kDone.size());
    std::size_t digits = 0;
    while (digits < tail.size() && (std::isdigit(static_cast<unsigned char>(tail[digits])) || tail[digits] == '.' ||
                                    tail[digits] == ',')) {
      ++digits;
    }
    if (digits > 0 && tail.substr(digits).starts_with(kRest)) return true;
  }
  return false;
}

std::expected<BootProbe, std::string> probe_server_boot(const fs::path& java, const fs::path& working_dir,
                                                        const std::vector<std::string>& args,
                                                        const BootLimits& limits) {
  ProcessSpec spec;
  spec.program = java;
  spec.args = args;
  spec.working_dir = working_dir;
  // The console, so that a server that printed its ready line can be asked to stop.
  spec.stdin_stream = ChildStream::pipe;
  spec.group = ChildGroup::own_group;
  // The probe's thread waits for the server, so the server may die with it.
  spec.parent_death_signal = SIGKILL;
  // Taken before the spawn, so starting the process counts towards the limit.
  const auto deadline = std::chrono::steady_clock::now() + limits.boot_limit;
  auto child = Process::spawn(spec);
  if (!child) return std::unexpected("could not start the server for validation: " + system_error_text(child.error()));
  // Drained from the start: a server that fills its standard error must not stall.
  CappedReader errors(child->take_stderr(), limits.stderr_cap);
  UniqueFd console = child->take_stdin();
  UniqueFd out = child->take_stdout();

  // One read of standard output within the time; false at its end, on a read
  // error and when the time is up.
  char buffer[8192];
  std::size_t got = 0;
  auto read_some = [&](std::chrono::steady_clock::time_point until) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out.get(), POLLIN, 0};
      // The remaining time was cut down to whole milliseconds, so one is added to keep the poll
      // from waking early: 250.7 ms left waits 251. The cap of 60,000 keeps a long limit within an
      // int; with 900 s left the loop simply polls again.
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) continue;
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got = static_cast<std::size_t>(n);
      return true;
    }
  };

  BootProbe probe;
  // The line being read, cut at the line cap: a server that never ends a
  // line costs neither memory nor a rescan of what it already sent.
  std::string line;
  bool done = false;
  // Handles one line with its line end; true when the probe is over.
  auto take_line = [&]() {
    // The caller makes sure that line is not empty, as back() needs. A line cut at the cap has
    // lost its line end and gets it back, so the next one does not run into it in the log.
    if (line.back() != '\n') line += '\n';
    std::string text = lossy_utf8(line);
    line.clear();
    if (is_ready_line(text)) {
      probe.booted = true;
      return true;
    }
    // The size is tested before the append, so the log may pass its cap by one line. The ready
    // line itself is not logged.
    if (probe.log.size() < limits.log_cap) probe.log += text;
    return std::chrono::steady_clock::now() >= deadline;
  };
  while (!done) {
    if (!read_some(deadline)) {
      // Output that stops without a line end still counts: a ready line in this last piece sets
      // booted.
      if (!line.empty()) take_line();
      break;
    }
    for (std::size_t at = 0; at < got && !done;) {
      const char* feed = static_cast<const char*>(std::memchr(buffer + at, '\n', got - at));
      const std::size_t end = feed ? static_cast<std::size_t>(feed - buffer) + 1 : got;
      // With a cap of 65,536, 65,000 bytes held and 1,000 arriving, 536 are kept and the rest
      // dropped; at still moves past all of them. The inner min keeps the unsigned subtraction
      // from wrapping.
      line.append(buffer + at, std::min(end - at, limits.line_cap - std::min(limits.line_cap, line.size())));
      at = end;
      if (feed) done = take_line();
    }
  }

  if (probe.booted) {
    // A ready line proves nothing from a server that is already going away:
    // it must still run when asked to stop, or then stop cleanly.
    (void)write_all(console.get(), "stop\n");
    const auto grace = std::chrono::steady_clock::now() + limits.stop_grace;
    // Output after the ready line is read and thrown away, so that a full pipe does not block the
    // server while it shuts down. The wait below shares the same end time.
    while (read_some(grace)) {
    }
    auto ended = child->wait_for(grace - std::chrono::steady_clock::now());
    if (ended && *ended && !(*ended)->success()) probe.booted = false;
  }
  console = UniqueFd();
  out = UniqueFd();
  // Killing the group also ends processes that the server started and left in it. It comes before
  // the wait, which could otherwise hang on a server that ignored the stop.
  child->kill_group(SIGKILL);
  (void)child->wait();
  std::string stderr_text = errors.finish();
  if (auto failed = output_read_failure(errors, "the validation server's", "stderr"))
    return std::unexpected(std::move(*failed));
  // Added whatever log_cap says, so a full log does not push it out. Text that is not valid UTF-8
  // is left out whole, whereas standard output was converted line by line.
  if (is_valid_utf8(stderr_text)) probe.log += stderr_text;
  return probe;
}

std::optional<std::string> latest_crash_report(const fs::path& server_root) {
  std::error_code ec;
  fs::directory_iterator it(server_root / "crash-reports", ec);
  if (ec) return std::nullopt;
  struct Report {
    fs::path path;
    std::optional<fs::file_time_type> time;
  };
  std::vector<Report> reports;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!entry_name(it->path()).ends_with(".txt")) continue;
    std::error_code e;
    auto time = fs::last_write_time(it->path(), e);
    reports.push_back({it->path(), e ? std::nullopt : std::optional(time)});
  }
  if (reports.empty()) return std::nullopt;
  std::stable_sort(reports.begin(), reports.end(), [](const Report& a, const Report& b) {
    // Reports without a readable time sort first, so one is chosen only when no report has a time.
    // Two such reports compare equal, which the sort needs for a consistent order.
    if (!a.time || !b.time) return !a.time && b.time;
    return *a.time < *b.time;
  });
  // Only the newest is tried; if it is unreadable, over the size limit or not UTF-8, no older one
  // takes its place.
  auto bytes = read_file_bytes(reports.back().path, kMaxCrashReportBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::vector<std::string> client_only_mods_from_crash_report(std::string_view text) {
  std::vector<std::string> names;
  std::optional<std::string> pending;
  for (auto raw : split_lines(text)) {
    std::string_view line = trim_white_space(raw);
    if (line.starts_with("Mod file:")) {
      std::string_view rest = trim_white_space(line.substr(9));
      auto slash = rest.find_last_of("/\\");
      std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
      // "Mod file: /srv/mods/a.jar" leaves "a.jar" pending. A "Mod file:" line that names no jar
      // clears the one before, so a later rejection is not blamed on the wrong mod.
      if (!name.empty() && is_jar_name(name)) pending = std::string(name);
      else pending.reset();
    } else if (pending && line.find("invalid dist DEDICATED_SERVER") != std::string_view::npos) {
      if (std::find(names.begin(), names.end(), *pending) == names.end()) names.push_back(*pending);
      pending.reset();
    }
  }
  return names;
}

std::expected<std::vector<std::string>, std::string> disable_server_mods(const fs::path& server_root,
                                                                         const std::vector<std::string>& names) {
  const fs::path mods = server_root / "mods";
  std::error_code ec;
  fs::create_directories(mods / "disabled", ec);
  if (ec) return std::unexpected(system_error_text(ec));
  std::vector<std::string> moved;
  for (const auto& name : names) {
    // The name was read from the server's output, so it is checked before it becomes part of a
    // path. Jars moved before an error stay in "disabled".
    if (unsafe_mod_file_name(name)) return std::unexpected("unsafe mod file name: " + name);
    // Skips a jar already moved: the report of an earlier boot can still be the newest and name it
    // again.
    if (!fs::is_regular_file(mods / name, ec)) continue;
    fs::rename(mods / name, mods / "disabled" / name, ec);
    if (ec) return std::unexpected("could not disable " + name + ": " + system_error_text(ec));
    moved.push_back(name);
  }
  return moved;
}

std::expected<ServerModValidation, std::string> validate_server_mods(const std::string& server_root_text,
                                                                     const std::string& java_text,
                                                                     const std::string& launch_args_file,
                                                                     bool eula_accepted, const BootLimits& limits) {
  // Comes first because the code below writes the acceptance into the server folder.
  if (!eula_accepted) return std::unexpected(std::string("the Minecraft EULA must be accepted by the operator"));
  std::error_code ec;
  if (!fs::is_directory(server_root_text, ec) || !fs::is_regular_file(java_text, ec)) {
    return std::unexpected(std::string("provision the server before validating its mods"));
  }
  // The server runs in its own folder: a relative root or Java would
  // resolve a second time from there.
  const fs::path server_root = fs::absolute(server_root_text, ec);
  const fs::path java = fs::absolute(java_text, ec);
  auto args_file = safe_join(server_root, launch_args_file);
  if (!args_file) return std::unexpected(args_file.error());
  if (auto written = write_accepted_eula(server_root); !written) return std::unexpected(written.error());
  if (auto written = write_pregen_server_properties(server_root); !written) return std::unexpected(written.error());
  const fs::path universe = server_root / "qrn-validation";
  fs::create_directories(universe / "probe", ec);
  if (ec) return std::unexpected(system_error_text(ec));

  std::vector<std::string> disabled;
  // If each boot rejects one more jar, the third boot's jar is moved too and the result is ok
  // false with 3 disabled; no fourth boot tries that set.
  for (int attempt = 1; attempt <= kMaxBoots; ++attempt) {
    auto args = build_launch_arguments({ServerLaunch::Kind::launch_args_file, *args_file}, kProbeHeapMiB,
                                       universe / "probe");
    if (!args) return std::unexpected(args.error());
    auto probe = probe_server_boot(java, server_root, *args, limits);
    if (!probe) return std::unexpected(probe.error());
    if (probe->booted) {
      std::string message = disabled.empty()      ? "All installed mods run on the server."
                            : disabled.size() == 1 ? "1 client-only mod was disabled so the server can run."
                                                   : std::to_string(disabled.size()) +
                                                         " client-only mods were disabled so the server can run.";
      return finished(universe, true, std::move(disabled), std::move(message));
    }
    std::string scan = probe->log + latest_crash_report(server_root).value_or("");
    auto names = client_only_mods_from_crash_report(scan);
    // Without a jar to move, the next boot would run the same set of mods, so the loop stops here.
    if (names.empty()) {
      return finished(universe, false, std::move(disabled),
                      "The server stopped before it finished loading, for a reason other than client-only mods. "
                      "Check the server's logs folder.");
    }
    auto moved = disable_server_mods(server_root, names);
    if (!moved) return std::unexpected(moved.error());
    disabled.insert(disabled.end(), moved->begin(), moved->end());
  }
  std::string message = "The server still refuses to finish loading after disabling " +
                        std::to_string(disabled.size()) + " mods. Check the server's logs folder.";
  return finished(universe, false, std::move(disabled), std::move(message));
}

}  // namespace strandel::pregen
