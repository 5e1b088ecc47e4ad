// A stand-in for the Java executable in tests. The role is read from the
// arguments, as a real JVM would be told by the jar or argument file it
// runs:
//   -jar <installer.jar> --installServer <dir>      the NeoForge installer
//   @<args file> nogui --universe U --world W       the dedicated server
//   -Dorven.qrn.sr.workerDir=P @<args file> nogui    the exact worker with its adapter
//   -Dorven.worldgen.headlessPreviewRequest=R ...    the headless preview server
// The dedicated server turns into the pre-generation companion when its
// "mods" hold an "orven_pregen-*.jar" and its exchange folder a "job.json".
// Later roles join the table in main().

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/region_writer.hpp"
#include "tests/support/world_writer.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::optional<std::string> arg_after(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

bool has_arg(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// The content of one entry of a ZIP archive, or nothing.
std::optional<std::string> zip_entry(const fs::path& archive, const char* name) {
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (!z) return std::nullopt;
  std::optional<std::string> out;
  zip_stat_t st;
  if (zip_stat(z, name, 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
      std::string bytes(st.size, '\0');
      if (zip_fread(f, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size)) out = std::move(bytes);
      zip_fclose(f);
    }
  }
  zip_discard(z);
  return out;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

// The installer does what "fake-installer.json" inside its jar says:
//   stdoutLines / stderrLines   how many numbered lines to print
//   writeArgs                   a version: write its unix_args.txt
//   leaveChild                  fork a child that sleeps (pid in installer-child.pid)
//   sleepSeconds                sleep before exiting
//   exitCode                    the exit code
int installer_role(const std::vector<std::string>& args) {
  auto jar = arg_after(args, "-jar");
  auto dir = arg_after(args, "--installServer");
  if (!jar || !dir) return 2;
  auto script_text = zip_entry(*jar, "fake-installer.json");
  if (!script_text) {
    std::cerr << "fake installer: no script in " << *jar << "\n";
    return 3;
  }
  json script = json::parse(*script_text);
  int out_lines = script.value("stdoutLines", 1);
  for (int i = 1; i <= out_lines; ++i) std::cout << "installer line " << i << "\n";
  std::cout.flush();
  int err_lines = script.value("stderrLines", 0);
  for (int i = 1; i <= err_lines; ++i) std::cerr << "installer error " << i << "\n";
  if (script.contains("writeArgs")) {
    std::string version = script["writeArgs"].get<std::string>();
    write_text(fs::path(*dir) / "libraries/net/neoforged/neoforge" / version / "unix_args.txt",
               "-Dfake.neoforge=" + version + "\n");
  }
  write_text(fs::path(*dir) / "installer.pid", std::to_string(::getpid()));
  if (script.value("leaveChild", false)) {
    pid_t child = ::fork();
    if (child == 0) {
      ::sleep(600);
      ::_exit(0);
    }
    write_text(fs::path(*dir) / "installer-child.pid", std::to_string(child));
  }
  double sleep_seconds = script.value("sleepSeconds", 0.0);
  if (sleep_seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(sleep_seconds));
  return script.value("exitCode", 0);
}

// The pre-generation companion inside the dedicated server. Knobs under
// "companion" in "fake-server.json":
//   chunksPerSecond   generation rate (default 20)
//   rates             whether progress lines carry cps and eta (default true)
//   dieAtOnce         an exit code: print ten numbered lines and end at once
//   lifeSeconds       ends by itself after this long (default 600), so a
//                     runner a failed test leaves behind does not linger
// It locks the world's session.lock, resumes from a "checkpoint.json" of the
// same job, writes real region files, rewrites "checkpoint.json" and
// "status.json" by rename, prints progress lines, obeys "control.json", and
// on "stop" checkpoints, unlocks and exits 0. Every chunk it writes is
// appended to "fake-runner-chunks.log" in the exchange folder, and each
// exit to "fake-runner-exits.log".

constexpr const char* kExchange = "config/orven_pregen";

bool has_companion() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("mods", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("orven_pregen-") && name.ends_with(".jar")) return true;
  }
  return false;
}

void replace_text(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".fake-tmp";
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
  fs::rename(temp, path);
}

void append_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::string region_folder(const std::string& dimension) {
  if (dimension == "minecraft:the_nether") return "DIM-1/region";
  if (dimension == "minecraft:the_end") return "DIM1/region";
  return "region";
}

using Chunk = std::pair<std::int32_t, std::int32_t>;
using RegionKey = std::pair<std::int32_t, std::int32_t>;

// The chunk indices a region file already holds (its location table).
std::set<int> present_indices(const fs::path& file) {
  std::set<int> out;
  std::ifstream in(file, std::ios::binary);
  std::string table(4096, '\0');
  if (!in.read(table.data(), 4096)) return out;
  for (int i = 0; i < 1024; ++i) {
    if (table[4 * i] || table[4 * i + 1] || table[4 * i + 2] || table[4 * i + 3]) out.insert(i);
  }
  return out;
}

struct Companion {
  fs::path world;
  fs::path exchange = kExchange;
  std::string job_id;
  std::string dimension;
  std::vector<Chunk> chunks;
  std::set<Chunk> done;
  std::map<RegionKey, std::set<int>> regions;  // indices present per region file
  std::string word = "starting";
  std::string message = "Starting";
  bool rates = true;
  std::size_t written_this_run = 0;
  double running_seconds = 0;
  Chunk last{0, 0};

  void load_job() {
    json job = json::parse(std::ifstream(exchange / "job.json"));
    job_id = job.value("jobId", "");
    dimension = job.value("dimensionId", "minecraft:overworld");
    chunks.clear();
    for (const auto& c : job["chunks"]) chunks.emplace_back(c["x"].get<std::int32_t>(), c["z"].get<std::int32_t>());
    done.clear();
    if (std::ifstream in(exchange / "checkpoint.json"); in) {
      json checkpoint = json::parse(in, nullptr, false);
      if (checkpoint.is_object() && checkpoint.value("jobId", "") == job_id) {
        for (const auto& c : checkpoint["generated"]) done.emplace(c["x"].get<std::int32_t>(), c["z"].get<std::int32_t>());
      }
    }
  }

  fs::path region_dir() const { return world / region_folder(dimension); }

  std::set<int>& region(RegionKey key) {
    auto it = regions.find(key);
    if (it == regions.end())
      it = regions.emplace(key, present_indices(region_dir() / strandel::testing::region_file_name(key.first, key.second))).first;
    return it->second;
  }

  void write_region(RegionKey key) {
    strandel::testing::RegionWriter writer;
    for (int index : region(key)) {
      const std::int32_t x = key.first * 32 + (index & 31);
      const std::int32_t z = key.second * 32 + (index >> 5);
      writer.put(index, strandel::testing::encode_nbt(strandel::testing::chunk_nbt(x, z, 1, 1)));
    }
    fs::create_directories(region_dir());
    replace_text(region_dir() / strandel::testing::region_file_name(key.first, key.second), writer.bytes());
  }

  // Writes the chunks to their region files first, then logs them.
  void generate(const std::vector<Chunk>& batch) {
    std::set<RegionKey> touched;
    for (const auto& c : batch) {
      RegionKey key{c.first >> 5, c.second >> 5};
      region(key).insert((c.second & 31) * 32 + (c.first & 31));
      touched.insert(key);
    }
    for (const auto& key : touched) write_region(key);
    std::string lines;
    for (const auto& c : batch) {
      done.insert(c);
      lines += std::to_string(c.first) + "," + std::to_string(c.second) + "\n";
      last = c;
    }
    append_text(exchange / "fake-runner-chunks.log", lines);
    written_this_run += batch.size();
  }

  std::vector<Chunk> remaining(std::size_t limit) const {
    std::vector<Chunk> out;
    for (const auto& c : chunks) {
      if (out.size() >= limit) break;
      if (!done.count(c)) out.push_back(c);
    }
    return out;
  }

  std::string progress_line() const {
    std::set<RegionKey> total_regions, open_regions;
    for (const auto& c : chunks) {
      RegionKey key{c.first >> 5, c.second >> 5};
      total_regions.insert(key);
      if (!done.count(c)) open_regions.insert(key);
    }
    std::string line = "[ORVEN-PREGEN] " + word + " chunks=" + std::to_string(done.size()) + "/" +
                       std::to_string(chunks.size()) + " regions=" +
                       std::to_string(total_regions.size() - open_regions.size()) + "/" +
                       std::to_string(total_regions.size());
    if (rates && running_seconds > 0 && written_this_run > 0) {
      const double cps = written_this_run / running_seconds;
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f", cps);
      line += std::string(" cps=") + rate + " eta=" +
              std::to_string(static_cast<long long>(std::ceil((chunks.size() - done.size()) / cps)));
    }
    if (!done.empty()) line += " chunk=" + std::to_string(last.first) + "," + std::to_string(last.second);
    return line;
  }

  void publish() {
    json generated = json::array();
    for (const auto& c : done) generated.push_back({{"x", c.first}, {"z", c.second}});
    replace_text(exchange / "checkpoint.json",
                 json{{"schema", "orven-pregen.runtime-checkpoint.v1"}, {"jobId", job_id}, {"generated", generated}}.dump());
    const std::string line = progress_line();
    replace_text(exchange / "status.json", json{{"jobId", job_id}, {"progressLine", line}, {"message", message}}.dump());
    std::printf("%s\n", line.c_str());
  }
};

// The server console, read from the companion's own loop without blocking
// it: the console may stay silent to the end.
class ConsoleLines {
 public:
  // Whether a line "stop" has come so far.
  bool stop_requested() {
    while (open_) {
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0) break;
      char chunk[256];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        open_ = false;
        take(pending_);  // a last line without its line feed
        break;
      }
      pending_.append(chunk, static_cast<std::size_t>(n));
      for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        take(pending_.substr(0, end));
        pending_.erase(0, end + 1);
      }
    }
    return stop_;
  }

 private:
  void take(const std::string& line) { stop_ |= line == "stop"; }
  std::string pending_;
  bool open_ = true;
  bool stop_ = false;
};

int companion_role(const fs::path& world, const json& knobs) {
  if (knobs.contains("dieAtOnce")) {
    for (int i = 1; i <= 10; ++i) std::printf("fake java line %d\n", i);
    std::fflush(stdout);
    return knobs["dieAtOnce"].get<int>();
  }
  const fs::path exchange = kExchange;
  append_text(exchange / "fake-runner-pids.log", std::to_string(::getpid()) + "\n");
  int lock_fd = ::open((world / "session.lock").c_str(), O_RDWR | O_CREAT, 0644);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (lock_fd < 0 || ::fcntl(lock_fd, F_SETLK, &lock) != 0) {
    std::printf("[main/ERROR]: the world is locked by another server\n");
    return 1;
  }
  Companion c;
  c.world = world;
  c.rates = knobs.value("rates", true);
  c.load_job();
  const double rate = knobs.value("chunksPerSecond", 20.0);
  const double life = knobs.value("lifeSeconds", 600.0);

  ConsoleLines console;

  std::printf("[Server thread/INFO]: Done (0.100s)! For help, type \"help\"\n");
  c.word = c.done.size() == c.chunks.size() ? "done" : "running";
  c.message = c.done.empty() ? "Generating" : "Continuing from the checkpoint";
  c.publish();
  const auto started = std::chrono::steady_clock::now();
  auto last_tick = started;
  double budget = 0;
  std::optional<std::pair<ino_t, timespec>> control_seen;
  struct stat info {};
  if (::stat((exchange / "control.json").c_str(), &info) == 0) control_seen = std::pair{info.st_ino, info.st_mtim};
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - last_tick).count();
    last_tick = now;
    if (console.stop_requested()) {
      if (c.word == "running") c.word = "paused";
      c.message = "Stopped by the server console";
      c.publish();
      std::printf("[Server thread/INFO]: Stopping the server\n");
      std::fflush(stdout);
      ::close(lock_fd);
      append_text(exchange / "fake-runner-exits.log", "0\n");
      return 0;
    }
    if (std::chrono::duration<double>(now - started).count() > life) {
      ::close(lock_fd);
      append_text(exchange / "fake-runner-exits.log", "life\n");
      return 3;
    }
    bool changed = false;
    if (::stat((exchange / "control.json").c_str(), &info) == 0 &&
        (!control_seen || control_seen->first != info.st_ino || control_seen->second.tv_nsec != info.st_mtim.tv_nsec ||
         control_seen->second.tv_sec != info.st_mtim.tv_sec)) {
      control_seen = std::pair{info.st_ino, info.st_mtim};
      json request = json::parse(std::ifstream(exchange / "control.json"), nullptr, false);
      const std::string command = request.is_object() ? request.value("command", "") : "";
      if (!request.is_object() || request.value("jobId", "") != c.job_id) {
        c.message = "Ignored a request for another job";
      } else if (command == "pause" && c.word == "running") {
        c.word = "paused";
        c.message = "Paused";
      } else if ((command == "resume" && c.word == "paused") ||
                 (command == "retry" && (c.word == "cancelled" || c.word == "failed"))) {
        c.word = "running";
        c.message = "Generating";
      } else if (command == "cancel" && c.word != "done") {
        c.word = "cancelled";
        c.message = "Cancelled";
      } else if (command == "reload") {
        c.load_job();
        c.message = "Job reloaded";
      }
      changed = true;
    }
    if (c.word == "running") {
      c.running_seconds += dt;
      budget += rate * dt;
      if (budget >= 1) {
        auto batch = c.remaining(static_cast<std::size_t>(budget));
        budget -= static_cast<double>(static_cast<std::size_t>(budget));
        if (!batch.empty()) c.generate(batch);
        changed = true;
      }
      if (c.done.size() == c.chunks.size()) {
        c.word = "done";
        c.message = "Every chunk of the job is generated";
        changed = true;
      }
    }
    if (changed) c.publish();
  }
}

// The dedicated server. Knobs come from "fake-server.json" in its working
// folder: mode "ready" (default), "done-then-die", "silence", "forged-ready"
// (the ready line, then exit 1 at once), "fails-on-stop" (ready, but "stop"
// ends it with 1) or "long-line" (longLineBytes without a line end before
// the ready line), stderrBytes written to standard error before anything
// else, and silentExit, an exit code to end with at once having printed
// nothing. Like a JVM it ignores SIGPIPE. A jar in
// "mods" that holds an entry "fake-client-only" crashes the boot the way
// NeoForge reports a client-only mod.
int server_role(const std::vector<std::string>& args) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  auto universe = arg_after(args, "--universe");
  auto world = arg_after(args, "--world");
  auto args_file = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("@"); });
  if (!universe || !world || args_file == args.end()) return 2;
  if (!fs::is_regular_file(args_file->substr(1))) {
    std::fprintf(stderr, "Error: could not open `%s'\n", args_file->substr(1).c_str());
    return 1;
  }
  json knobs = json::object();
  if (std::ifstream in("fake-server.json"); in) knobs = json::parse(in);
  if (knobs.contains("silentExit")) return knobs["silentExit"].get<int>();
  std::printf("[main/INFO]: Starting fake NeoForge server\n");

  if (auto bytes = knobs.value("stderrBytes", std::size_t{0}); bytes > 0) {
    std::string line(1023, 'e');
    line += '\n';
    for (std::size_t sent = 0; sent < bytes; sent += line.size()) {
      std::fwrite(line.data(), 1, std::min(line.size(), bytes - sent), stderr);
    }
    std::fflush(stderr);
  }

  std::vector<fs::path> jars;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("mods", ec)) {
    if (entry.path().extension() == ".jar" && entry.is_regular_file()) jars.push_back(entry.path());
  }
  std::sort(jars.begin(), jars.end());
  for (const auto& jar : jars) {
    if (!zip_entry(jar, "fake-client-only")) continue;
    std::size_t n = 1;
    while (fs::exists(fs::path("crash-reports") / ("crash-" + std::to_string(n) + "-server.txt"))) ++n;
    std::ostringstream report;
    report << "---- Minecraft Crash Report ----\n"
           << "Description: Mod loading error has occurred\n\n"
           << "-- Mod loading issue for: client_mod --\n"
           << "Details:\n"
           << "\tMod file: " << fs::absolute(jar).string() << "\n"
           << "\tFailure message: Attempted to load class net/minecraft/client/Minecraft for invalid dist "
              "DEDICATED_SERVER\n";
    write_text(fs::path("crash-reports") / ("crash-" + std::to_string(n) + "-server.txt"), report.str());
    std::printf("[main/ERROR]: Crash report saved\n");
    return 1;
  }

  if (has_companion() && fs::is_regular_file(fs::path(kExchange) / "job.json")) {
    return companion_role(fs::path(*universe) / *world, knobs.value("companion", json::object()));
  }

  std::string mode = knobs.value("mode", "ready");
  if (mode == "silence") sleep_forever();
  if (mode == "done-then-die") {
    std::printf("[main/INFO]: Mod loading Done (42 mods)\n");
    return 1;
  }
  if (mode == "forged-ready") {
    std::printf("[Server thread/INFO]: Done (0.1s)! For help, type \"help\"\n");
    return 1;
  }
  if (mode == "long-line") {
    const std::string block(1 << 16, 'x');
    for (std::size_t sent = 0, total = knobs.value("longLineBytes", std::size_t{1} << 20); sent < total; sent += block.size())
      std::fwrite(block.data(), 1, std::min(block.size(), total - sent), stdout);
    std::printf("\n");
  }
  write_text(fs::path(*universe) / *world / "level.dat", "");
  std::printf("[Server thread/INFO]: Done (1.234s)! For help, type \"help\"\n");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "stop") {
      std::printf("[Server thread/INFO]: Stopping the server\n");
      return mode == "fails-on-stop" ? 1 : 0;
    }
  }
  // A console at its end does not stop a server.
  sleep_forever();
}

// Writes under a temporary name and renames, as the adapter must.
void write_whole(const fs::path& path, const std::string& text) {
  fs::path temp = path;
  temp += ".part";
  write_text(temp, text);
  fs::rename(temp, path);
}

// The exact worker: the server with the adapter mod, talking through the
// protocol folder. Knobs come from "fake-adapter.json" in its working folder:
//   mode            "ready" (default), "exit-before-ready" (exit 1), "never-ready"
//   readySchema     the ready file's "schema" (any JSON; default the right one)
//   readyDelayMs    wait before publishing the ready file
//   ignoreStop      stay running when the stop file comes
//   stoppedSchema   the acknowledgement's "schema" (default the right one)
//   answer          "data" (default), "none" (never answers), "error" (the
//                   text in errorText), "stale-id", "stale-fingerprint",
//                   "bad-schema", "huge" (17 MiB), "malformed" (no JSON)
int adapter_role(const std::vector<std::string>& args, const std::string& protocol_arg) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path protocol = protocol_arg.substr(std::string("-Dorven.qrn.sr.workerDir=").size());
  auto args_file = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("@"); });
  if (args_file == args.end() || !has_arg(args, "nogui") || !arg_after(args, "--universe")) return 2;
  if (!fs::is_regular_file(args_file->substr(1))) {
    std::fprintf(stderr, "Error: could not open `%s'\n", args_file->substr(1).c_str());
    return 1;
  }
  json knobs = json::object();
  if (std::ifstream in("fake-adapter.json"); in) knobs = json::parse(in);
  std::printf("[main/INFO]: Starting fake NeoForge worker\n");
  const std::string mode = knobs.value("mode", "ready");
  if (mode == "exit-before-ready") {
    std::fprintf(stderr, "[main/ERROR]: worker failed to boot\n");
    return 1;
  }
  if (mode == "never-ready") sleep_forever();
  std::this_thread::sleep_for(std::chrono::milliseconds(knobs.value("readyDelayMs", 0)));
  json ready = {{"schema", "orven-qrn.streams-reflowing-ready.v1"}};
  if (knobs.contains("readySchema")) ready["schema"] = knobs["readySchema"];
  write_whole(protocol / "ready.json", ready.dump());
  std::printf("[Server thread/INFO]: Done (0.5s)! Exact worker ready\n");

  const std::string answer = knobs.value("answer", "data");
  for (;;) {
    if (fs::exists(protocol / "stop.json") && !knobs.value("ignoreStop", false)) {
      json stopped = {{"schema", "orven-qrn.streams-reflowing-stopped.v1"}};
      if (knobs.contains("stoppedSchema")) stopped["schema"] = knobs["stoppedSchema"];
      write_whole(protocol / "stopped.json", stopped.dump());
      // A wrong acknowledgement is followed by a slow shutdown, so that only a kill ends it quickly.
      if (knobs.contains("stoppedSchema")) sleep_forever();
      std::printf("[Server thread/INFO]: Stopping the server\n");
      return 0;
    }
    std::error_code ec;
    fs::rename(protocol / "request.json", protocol / "request.processing.json", ec);
    // Every request picked up is counted, one line each in "picked-up.log".
    if (!ec) std::ofstream(protocol / "picked-up.log", std::ios::app) << "request\n";
    if (!ec && answer != "none") {
      std::ifstream in(protocol / "request.processing.json");
      json request = json::parse(in);
      const int margin = request["margin"].get<int>();
      const long long width = request["maxX"].get<long long>() - request["minX"].get<long long>() + 2 * margin;
      const long long depth = request["maxZ"].get<long long>() - request["minZ"].get<long long>() + 2 * margin;
      json response = {{"schema", "orven-qrn.streams-reflowing-response.v1"},
                       {"requestId", request["requestId"]},
                       {"fingerprint", request["fingerprint"]},
                       {"dimension", request["dimension"]},
                       {"sampledBlocks", width * depth},
                       {"streamCells", (width * depth) / 97},
                       {"lakes", (width + depth) % 7}};
      if (answer == "error") response["error"] = knobs.value("errorText", "out of range");
      if (answer == "stale-id") response["requestId"] = "region-other";
      if (answer == "stale-fingerprint") response["fingerprint"] = "sha256:other";
      if (answer == "bad-schema") response["schema"] = "orven-qrn.streams-reflowing-response.v0";
      if (answer == "huge") response["padding"] = std::string(17u << 20, 'x');
      write_whole(protocol / "responses" / (request["requestId"].get<std::string>() + ".json"),
                  answer == "malformed" ? "{\n  \"schema\": oops\n}" : response.dump());
      fs::remove(protocol / "request.processing.json", ec);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The headless preview server: reads the request, writes the chunks of its
// rectangle into "preview-world" under --universe and the result file, and
// exits. "fake-headless.json" in the working folder picks a mode: "success"
// (default), "fail" (output on both streams, exit 3), "flood" (2 MiB on
// stdout, exit 0), "sleep", "partial" (only the first chunk written) or
// "grandchild" (a child left sleeping, its pid in "grandchild.pid", then
// sleep) or "missing" (a region file beside the rectangle's chunks but none
// of them, for one-chunk requests); "result" holds members that replace
// those of the result, "delayMs" a pause before any work, "sections" the
// sections of each chunk from Y -4 (2 unless given). The arguments land
// in "last-headless-args.json" of the workspace root.
int headless_role(const std::vector<std::string>& args, const std::string& request_arg) {
  const fs::path request_path = request_arg.substr(request_arg.find('=') + 1);
  json knobs = json::parse(std::ifstream("fake-headless.json"), nullptr, false);
  if (!knobs.is_object()) knobs = json::object();
  const std::string mode = knobs.value("mode", "success");
  for (const auto& a : args) {
    if (a.starts_with("-Dorven.worldgen.headlessPreviewWorkspaceRoot="))
      write_text(fs::path(a.substr(a.find('=') + 1)) / "last-headless-args.json", json(args).dump());
  }
  if (knobs.contains("delayMs")) std::this_thread::sleep_for(std::chrono::milliseconds(knobs["delayMs"].get<int>()));
  if (mode == "fail") {
    std::printf("generating\n");
    std::fprintf(stderr, "boom\n");
    return 3;
  }
  if (mode == "flood") {
    std::string block(1 << 16, 'x');
    for (int i = 0; i < 32; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (mode == "sleep") sleep_forever();
  if (mode == "grandchild") {
    pid_t pid = ::fork();
    if (pid == 0) sleep_forever();
    write_text("grandchild.pid", std::to_string(pid));
    sleep_forever();
  }
  const json request = json::parse(std::ifstream(request_path));
  const int sections = knobs.value("sections", 2);
  auto universe = arg_after(args, "--universe");
  auto world = arg_after(args, "--world");
  const fs::path region_dir = fs::path(*universe) / *world / "dimensions/orven_vantrel/vantrel/region";
  json chunks = json::array();
  std::map<std::pair<int, int>, strandel::testing::RegionWriter> regions;
  for (int x = request["minChunkX"].get<int>(); x <= request["maxChunkX"].get<int>(); ++x) {
    for (int z = request["minChunkZ"].get<int>(); z <= request["maxChunkZ"].get<int>(); ++z) {
      chunks.push_back({{"x", x}, {"z", z}});
      if (mode == "partial" && chunks.size() > 1) continue;
      if (mode == "missing") {
        regions[{x >> 5, z >> 5}].put(strandel::testing::chunk_index(x ^ 1, z),
                                      strandel::testing::encode_nbt(strandel::testing::chunk_nbt(x ^ 1, z, sections, 3)));
        continue;
      }
      regions[{x >> 5, z >> 5}].put(strandel::testing::chunk_index(x, z),
                                    strandel::testing::encode_nbt(strandel::testing::chunk_nbt(x, z, sections, 3)));
    }
  }
  for (const auto& [key, writer] : regions) writer.write(region_dir, key.first, key.second);
  json result{{"schema", "orven.headless-preview.result.v1"},
              {"requestId", request["requestId"]},
              {"dimension", request["dimension"]},
              {"status", "success"},
              {"chunkCount", chunks.size()},
              {"chunks", chunks}};
  if (knobs.contains("result")) result.update(knobs["result"]);
  write_text(request["resultManifest"].get<std::string>(), result.dump());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (has_arg(args, "--installServer")) return installer_role(args);
  auto worker_dir = std::find_if(args.begin(), args.end(),
                                 [](const std::string& a) { return a.starts_with("-Dorven.qrn.sr.workerDir="); });
  if (worker_dir != args.end()) return adapter_role(args, *worker_dir);
  auto headless = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("-Dorven.worldgen.headlessPreviewRequest=");
  });
  if (headless != args.end()) return headless_role(args, *headless);
  if (has_arg(args, "nogui")) return server_role(args);
  std::fprintf(stderr, "fake java: no role for these arguments\n");
  return 2;
}
