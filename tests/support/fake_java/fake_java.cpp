// A stand-in for the Java executable in tests. The role is read from the
// arguments, as a real JVM would be told by the jar or argument file it
// runs:
//   -jar <installer.jar> --installServer <dir>      the NeoForge installer
//   @<args file> nogui --universe U --world W       the dedicated server
//   -Dorven.qrn.sr.workerDir=P @<args file> nogui    the exact worker with its adapter
// Later roles join the table in main().

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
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

// The dedicated server. Knobs come from "fake-server.json" in its working
// folder: mode "ready" (default), "done-then-die" or "silence", and
// stderrBytes written to standard error before anything else. A jar in
// "mods" that holds an entry "fake-client-only" crashes the boot the way
// NeoForge reports a client-only mod.
int server_role(const std::vector<std::string>& args) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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

  std::string mode = knobs.value("mode", "ready");
  if (mode == "silence") sleep_forever();
  if (mode == "done-then-die") {
    std::printf("[main/INFO]: Mod loading Done (42 mods)\n");
    return 1;
  }
  write_text(fs::path(*universe) / *world / "level.dat", "");
  std::printf("[Server thread/INFO]: Done (1.234s)! For help, type \"help\"\n");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "stop") {
      std::printf("[Server thread/INFO]: Stopping the server\n");
      return 0;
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
//                   "bad-schema"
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
      write_whole(protocol / "responses" / (request["requestId"].get<std::string>() + ".json"), response.dump());
      fs::remove(protocol / "request.processing.json", ec);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (has_arg(args, "--installServer")) return installer_role(args);
  auto worker_dir = std::find_if(args.begin(), args.end(),
                                 [](const std::string& a) { return a.starts_with("-Dorven.qrn.sr.workerDir="); });
  if (worker_dir != args.end()) return adapter_role(args, *worker_dir);
  if (has_arg(args, "nogui")) return server_role(args);
  std::fprintf(stderr, "fake java: no role for these arguments\n");
  return 2;
}
