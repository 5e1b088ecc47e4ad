/*
 * Follows a start request from the inside out: the text of server.properties, path handling and
 * the lock on a root first, then the folder layout made by prepare_worker, then
 * start_worker_with_host with download, installer and launch. Preparation tests write the launch
 * arguments file themselves to pass for an installed server, while Start tests get it from a fake
 * installer served by a loopback repository. Both fixtures keep their folders in a WorkerSite. A
 * successful start registers a worker for the whole process, so the Start fixture stops it before
 * its site goes away.
 */
#include "streams_reflowing/worker_prepare.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "common/java_properties.hpp"
#include "platform/process.hpp"

#include "streams_reflowing/worker_process.hpp"
#include "streams_reflowing/worker_start.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/streams_worker.hpp"

namespace strandel::streams_reflowing::worker {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::read_file;
using testing::write_file;

// The pairs as the server's Java reads them (the last of a key wins).
std::map<std::string, std::string> read_properties(std::string_view text) {
  std::map<std::string, std::string> values;
  // Kept in a variable because the loop below walks a reference into it, which must not outlive
  // the parsed result.
  const auto entries = parse_properties(text);
  for (const auto& entry : entries.value()) {
    if (entry.key) values[*entry.key] = entry.value;
  }
  return values;
}

// These seeds hold characters with a meaning in a properties file. Written raw, the trailing
// backslash of the first one would join the next line to it, a leading blank would be dropped and
// a line break would end the value, so they have to be escaped to read back unchanged.
TEST(ServerProperties, EverySeedReadsBackExactly) {
  testing::TempDir dir;
  const std::pair<std::string, std::string> seeds[] = {
      {"abc\\", "abc\\"},
      {"a\\u0041", "a\\u0041"},
      {" lead", " lead"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},  // ü€😀
      {"#x", "#x"},
      {"a=b:c!d", "a=b:c!d"},
      {"line\r\nbreak\n", "line\r\nbreak\n"},
      {"a\nb", "a\nb"},
      {"\ra", "\ra"},
      {"-4172144997902289642", "-4172144997902289642"},
  };
  for (const auto& [seed, expected] : seeds) {
    ASSERT_TRUE(write_server_properties(dir.path(), seed));
    std::string text = read_file(dir / "server.properties");
    for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "non-ASCII byte for seed " << seed;
    auto values = read_properties(text);
    EXPECT_EQ(values["level-seed"], expected) << text;
    // A seed that broke out of its line could disturb the other keys; the level name must come
    // through whatever the seed holds.
    EXPECT_EQ(values["level-name"], "worker-world");
  }
  ASSERT_TRUE(write_server_properties(dir.path(), "42"));
  // Fixes the whole file, including the order of its lines, for a seed that needs no escaping.
  EXPECT_EQ(read_file(dir / "server.properties"),
            "level-name=worker-world\nlevel-seed=42\nserver-ip=127.0.0.1\nserver-port=0\nonline-mode=false\n"
            "enable-query=false\nenable-rcon=false\nspawn-protection=0\nmax-tick-time=-1\n"
            "generate-structures=true\nview-distance=2\nsimulation-distance=2\n");
}

// Works on the text of the path without touching the disk. A ".." that has nothing left to remove
// is dropped, so a/../../b gives b, whereas std::filesystem's lexically_normal would give ../b.
TEST(WorkerPaths, LexicalNormalisation) {
  EXPECT_EQ(normalize_lexically("/a/./b/../c"), fs::path("/a/c"));
  EXPECT_EQ(normalize_lexically("/../../x"), fs::path("/x"));
  EXPECT_EQ(normalize_lexically("a/../../b"), fs::path("b"));
  EXPECT_EQ(expected_launch_args("/w/server", "21.1.77"),
            fs::path("/w/server/libraries/net/neoforged/neoforge/21.1.77/unix_args.txt"));
}

TEST(RootLock, OnePreparationOfARootAtATime) {
  testing::TempDir dir;
  const fs::path root = dir / "workers/abc";
  // Another program (here flock(1)) cannot take the root's lock while it is held.
  auto try_lock = [&] {
    // With -n flock gives up at once when the lock is taken instead of waiting, and true is the
    // harmless command it runs when it gets the lock. Success therefore means that the lock was
    // free.
    ProcessSpec spec;
    spec.program = "/usr/bin/flock";
    spec.args = {"-n", (root / "prepare.lock").string(), "true"};
    auto run = run_to_completion(spec, {});
    return run && run->status.success();
  };
  {
    // The root does not exist yet, so acquire has to create it. The lock is released when this
    // variable leaves its block, which the attempt after the block depends on.
    auto lock = RootLock::acquire(root);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_FALSE(try_lock());
  }
  EXPECT_TRUE(try_lock());
  testing::write_file(dir / "file", "x");
  // Here the parent is a regular file, so the root folder cannot be created and the error comes
  // from that step.
  EXPECT_THAT(RootLock::acquire(dir / "file/abc").error(), StartsWith("Could not create "));
}

class Preparation : public ::testing::Test {
 protected:
  fs::path root() const { return site.workers() / "abc"; }
  // Gives the error text, or an empty string on success. An empty worker_root stands for root(),
  // since a default argument cannot call a member function of the object.
  std::string prepare(const StartRequest& request, std::optional<std::string_view> installer = std::nullopt,
                      fs::path worker_root = {}) {
    auto prepared = prepare_worker(site.workers(), worker_root.empty() ? root() : worker_root, site.adapter,
                                   testing::kWorkerJava, request, "sha256:abc", installer, site.settings.installer);
    return prepared ? "" : prepared.error();
  }
  void install() {
    // This file is what marks the server as installed. Without it prepare_worker asks for an
    // installer, as the third refusal below shows.
    write_file(expected_launch_args(root() / "server", testing::kWorkerVersion), "-Dfake=1\n");
  }
  testing::WorkerSite site;
};

TEST_F(Preparation, LaysOutTheServer) {
  install();
  // The next files play the leftovers of an earlier run. An old ready.json would make a new worker
  // look ready too soon, and an old stopped.json would look like an acknowledgement.
  write_file(root() / "protocol/ready.json", "{}");
  write_file(root() / "protocol/stopped.json", "{}");
  write_file(root() / "server/mods/old.jar", "stale");
  StartRequest request = site.request();
  request.config_overrides = {{"plateSize", 2048}};
  EXPECT_EQ(prepare(request), "");
  EXPECT_TRUE(fs::is_directory(root() / "worlds"));
  EXPECT_FALSE(fs::exists(root() / "protocol/ready.json"));
  EXPECT_FALSE(fs::exists(root() / "protocol/stopped.json"));
  EXPECT_FALSE(fs::exists(root() / "server/mods/old.jar"));
  EXPECT_EQ(read_file(root() / "server/mods/orven_qrn_sr_adapter.jar"), "adapter jar bytes");
  EXPECT_TRUE(fs::exists(root() / "server/mods/StreamsReflowing-2.10.7.jar"));
  // The override goes into the server's copy of the config. The profile's own file keeps its 512,
  // as the next check confirms.
  EXPECT_THAT(read_file(root() / "server/config/streamsreflowing-common.toml"), HasSubstr("\tplateSize = 2048\n"));
  EXPECT_THAT(read_file(site.profile.config), HasSubstr("\tplateSize = 512\n"));
  EXPECT_EQ(read_file(root() / "server/eula.txt"),
            "# Explicitly accepted by the operator in ORVEN Strandel.\n# https://aka.ms/MinecraftEULA\neula=true\n");
  EXPECT_THAT(read_file(root() / "server/server.properties"), HasSubstr("\nlevel-seed=12345\n"));
}

TEST_F(Preparation, RefusalsLeaveTheServerModsAlone) {
  EXPECT_EQ(prepare(site.request(), std::nullopt, site.dir / "elsewhere"),
            "Exact worker target escaped its managed app-data root.");
  // The text begins with the workers folder but climbs out of it: abc/../../x ends up beside that
  // folder. The check must therefore work on the normalised path.
  EXPECT_EQ(prepare(site.request(), std::nullopt, site.workers() / "abc/../../x"),
            "Exact worker target escaped its managed app-data root.");
  EXPECT_EQ(prepare(site.request()), "NeoForge worker server is missing and no reviewed installer payload was supplied");

  install();
  write_file(root() / "server/mods/old.jar", "kept");
  // Just the name of the jar changes, not its contents, so admission to the server's mods goes by
  // file name.
  fs::rename(site.profile.jar, site.profile.game / "mods/streams-reflowing-2.10.7.jar");
  EXPECT_EQ(prepare(site.request()), "Streams Reflowing was not admitted to the isolated server mod set.");
  // The old jar is still there, so the mod set is checked before the server's mods folder is
  // cleared.
  EXPECT_EQ(read_file(root() / "server/mods/old.jar"), "kept");

  fs::rename(site.profile.game / "mods/streams-reflowing-2.10.7.jar", site.profile.jar);
  // With no config in the profile or in the server there is nothing to apply an override to, so a
  // request with overrides fails. The same request without overrides needs no config and passes.
  fs::remove_all(site.profile.game / "config");
  fs::remove_all(root() / "server/config");
  StartRequest request = site.request();
  request.config_overrides = {{"plateSize", 2048}};
  EXPECT_THAT(prepare(request), StartsWith("Could not stage Streams Reflowing preview config: "));
  EXPECT_EQ(prepare(site.request()), "");
}

// Start commands against the loopback repository, up to a running worker.
class Start : public ::testing::Test {
 protected:
  // Runs before the site member is destroyed, so the timings can still be read and the worker is
  // gone before its folders are.
  ~Start() override { (void)stop_worker(site.settings.timings); }
  std::string start(const StartRequest& request) {
    auto status = start_worker_with_host(request, site.adapter, site.data, site.settings);
    return status ? "" : status.error();
  }
  testing::WorkerSite site;
};

TEST_F(Start, InstallsOnceThenReusesWithoutTheNetwork) {
  site.publish();
  std::vector<std::string> phases;
  site.settings.on_phase = [&](std::string_view phase) { phases.emplace_back(phase); };
  auto first = start_worker_with_host(site.request(), site.adapter, site.data, site.settings);
  ASSERT_TRUE(first) << first.error();
  // The phases arrive in this order through on_phase. The second start reports "preparing" in
  // place of the first two, because the server is already installed.
  EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "installing", "waiting-for-ready"}));
  phases.clear();
  EXPECT_TRUE(first->running && first->ready);
  ASSERT_TRUE(first->worker_root);
  const fs::path root = *first->worker_root;
  EXPECT_EQ(root.parent_path(), site.workers());
  // The root folder is named after the fingerprint without its "sha256:" prefix, so equal
  // identities share one installed server.
  EXPECT_EQ("sha256:" + root.filename().string(), *first->fingerprint);
  EXPECT_FALSE(fs::exists(root / "server/neoforge-21.1.77-installer.jar"));
  EXPECT_GT(site.server.request_count(), 0u);

  // Installed: no request, even with the repository gone; Java and version are not in the identity.
  site.server.set_route(testing::kWorkerInstallerPath, {.status = 404});
  // Counted after the first start, so any request made by the second one would show as a
  // difference.
  const std::size_t requests = site.server.request_count();
  StartRequest again = site.request();
  // A blank path counts as none given, so java is searched for and found through JAVA_HOME in the
  // copy made below.
  again.java_executable = "  ";
  fs::create_directories(site.dir / "jdk/bin");
  fs::copy_file(testing::kWorkerJava, site.dir / "jdk/bin/java");
  ::setenv("JAVA_HOME", (site.dir / "jdk").c_str(), 1);
  auto second = start_worker_with_host(again, site.adapter, site.data, site.settings);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "waiting-for-ready"}));
  EXPECT_EQ(second->worker_root, first->worker_root);
  EXPECT_EQ(site.server.request_count(), requests);
  // The root is reused but the process is not: the first worker is stopped and a new one is
  // launched in the same folder.
  EXPECT_NE(second->pid, first->pid);
  EXPECT_TRUE(testing::process_gone(static_cast<pid_t>(*first->pid)));
}

TEST_F(Start, DownloadAndInstallerFailures) {
  struct Case {
    const char* name;
    // A std::function rather than a plain function pointer, because the setups capture the site.
    std::function<void()> setup;
    std::string message;
  };
  const std::string args = (site.workers() / "*").string();
  const Case cases[] = {
      {"digest wrong",
       [&] {
         site.publish();
         // 128 hex digits are the right length for a SHA-512, so the digest is well formed and
         // fails by comparison, not by its shape.
         site.server.set_route(std::string(testing::kWorkerInstallerPath) + ".sha512", {.body = std::string(128, 'a')});
       },
       "Could not download official NeoForge installer: NeoForge installer failed the checksum check: "},
      {"digest missing", [&] { site.publish(R"({"writeArgs":"21.1.77"})", false); },
       "Could not download official NeoForge installer: NeoForge installer failed the checksum check: no .sha512"},
      {"not published", [&] { site.server.set_route(testing::kWorkerInstallerPath, {.status = 404}); },
       "NeoForge installer is unavailable: "},
      {"installer fails", [&] { site.publish(R"({"stderrLines":2,"exitCode":1})"); },
       "NeoForge installer failed: installer error 1\ninstaller error 2\n"},
      {"no launch arguments", [&] { site.publish(R"({})"); }, "NeoForge launch arguments were not produced: "},
  };
  for (const auto& c : cases) {
    // The server keeps its routes from one case to the next. Without this reset "digest missing"
    // would still be served the wrong digest of the case before it.
    site.server.set_route(std::string(testing::kWorkerInstallerPath) + ".sha512", {.status = 404});
    c.setup();
    std::string message = start(site.request());
    EXPECT_THAT(message, StartsWith(c.message)) << c.name;
    EXPECT_FALSE(status_locked()->running) << c.name;
  }
  // The installer jar stays where the installer failed.
  site.publish(R"({"stderrLines":1,"exitCode":3})");
  (void)start(site.request());
  // A failed start returns no status and so no root path, which is why the whole workers folder is
  // searched for the jar.
  bool staged = false;
  for (const auto& entry : fs::recursive_directory_iterator(site.workers()))
    staged |= entry.path().filename() == "neoforge-21.1.77-installer.jar";
  EXPECT_TRUE(staged);
}

TEST_F(Start, AnInstallerThatNeverEndsIsStoppedWithItsChildren) {
  site.settings.installer.installer_limit = std::chrono::seconds(1);
  // The installer would sleep for 60 seconds against a limit of one and leaves a child behind.
  // Ending the installer alone would let that child live on, so both recorded ids are checked.
  site.publish(R"({"writeArgs":"21.1.77","leaveChild":true,"sleepSeconds":60})");
  EXPECT_THAT(start(site.request()), StartsWith("NeoForge installer failed: it did not finish within 1 seconds"));
  for (const auto& entry : fs::recursive_directory_iterator(site.workers())) {
    if (entry.path().filename() == "installer-child.pid" || entry.path().filename() == "installer.pid") {
      EXPECT_TRUE(testing::process_gone(std::stoi(read_file(entry.path())))) << entry.path();
    }
  }
}

TEST_F(Start, ProfileAndAdapterChecks) {
  site.publish();
  // The path stays the same and just the version inside the jar changes, so the check reads the
  // jar's metadata rather than its name.
  testing::write_mod_jar(site.profile.jar, "streamsreflowing", "2.10.6");
  EXPECT_EQ(start(site.request()), "Exact preview requires Streams Reflowing 2.10.7 in the active profile.");
  testing::write_mod_jar(site.profile.jar);
  fs::remove(site.adapter);
  EXPECT_EQ(start(site.request()), "Streams Reflowing adapter is missing: " + site.adapter.string());
  // Both checks come before anything is created: even the workers folder does not exist after the
  // refusals.
  EXPECT_FALSE(fs::exists(site.workers()));
  EXPECT_EQ(resolve_adapter_jar(site.resources, std::nullopt).error(),
            worker::kAdapterMissingText);
  // An error in finding the resources folder is passed on as it is, even though a second folder
  // was given.
  EXPECT_EQ(resolve_adapter_jar(std::unexpected(std::string("no resources")), site.dir.path()).error(), "no resources");
  testing::write_file(site.dir / "exe/resources/streams_reflowing/orven_qrn_sr_adapter.jar", "x");
  // The resources folder has no adapter now, so the search falls back to the resources folder
  // under the second path.
  EXPECT_EQ(*resolve_adapter_jar(site.resources, site.dir / "exe"),
            site.dir / "exe/resources/streams_reflowing/orven_qrn_sr_adapter.jar");
}

}  // namespace
}  // namespace strandel::streams_reflowing::worker
