/*
 * Installs a NeoForge server from a local HTTPS server with a fake Java, then checks the result or
 * exact error text, the files left under the server folder and the number of requests made. A test
 * sets its routes and any changed limits first and calls provision_neoforge_server after that,
 * because the call works from both as they stand. The fixture gives every test its own folder and
 * server, so no files, routes or request counts carry over. The discovery test at the end makes no
 * request and only lays out folders beside an instance path.
 */
#include "pregen/neoforge_provisioning.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "common/hash.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/processes.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsServer;
using testing::installer_jar;
using testing::kFakeJava;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The version is spelled out again in kInstallerPath and in many expected paths and messages
// below, so a change of version has to reach all of them.
const std::string kVersion = "21.1.77";
const std::string kInstallerPath = "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";

// EVP_Digest sets n to the digest's real length, which can be less than the buffer: SHA-1 gives 20
// bytes and so 40 hex digits, SHA-512 gives 64 bytes and so 128.
std::string digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr);
  return to_hex(std::span<const std::uint8_t>(out, n));
}

class Provisioning : public ::testing::Test {
 protected:
  // The variable belongs to the whole process. The final 1 overwrites what an earlier test left
  // there, since each fixture starts its own server.
  Provisioning() : server(dir.path()) {
    ::setenv("STRANDEL_TEST_CA_FILE", server.ca_file().c_str(), 1);
    settings.repository = server.base_url();
    // One case below serves a body that stalls, and a short limit keeps that case quick.
    settings.download_limit = 3s;
  }
  // Publishes an installer following the script, with a SHA-512 beside it.
  void publish(const std::string& script) {
    // The digest is taken over the very bytes served, so the check passes. A file name follows it
    // after two spaces, as sha512sum prints it, so a successful install also shows that the
    // trailing text is tolerated.
    std::string jar = installer_jar(script);
    server.set_route(kInstallerPath, {.body = jar});
    server.set_route(kInstallerPath + ".sha512", {.body = digest(EVP_sha512(), jar) + "  installer.jar\n"});
  }
  std::string root() const { return (dir / "server").string(); }
  std::string java() const { return kFakeJava.string(); }

  // dir has to stay above server: members are built in this order and the server is given
  // dir.path(). Destruction runs the other way, so the server goes while its folder still exists.
  TempDir dir;
  HttpsServer server;
  ProvisioningSettings settings;
};

TEST_F(Provisioning, InstallsThenReusesWithoutARequest) {
  publish(R"({"writeArgs":"21.1.77","stdoutLines":3})");
  // The version goes in with spaces around it and must come back trimmed, as 21.1.77.
  auto installed = provision_neoforge_server(root(), " 21.1.77 ", java(), false, settings);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(installed->reused);
  EXPECT_EQ(installed->neoforge_version, kVersion);
  EXPECT_EQ(installed->launch_args_file, "libraries/net/neoforged/neoforge/21.1.77/unix_args.txt");
  EXPECT_FALSE(fs::exists(dir / "server/neoforge-21.1.77-installer.jar"));
  // In a Minecraft server.properties, -1 turns off the watchdog that would otherwise stop the
  // server on a very long tick.
  EXPECT_TRUE(read_file(dir / "server/server.properties").starts_with("max-tick-time=-1\n"));
  std::size_t requests = server.request_count();

  // A reused install must write a missing server.properties again, even though it asks the server
  // for nothing.
  fs::remove(dir / "server/server.properties");
  auto reused = provision_neoforge_server(root(), kVersion, java(), false, settings);
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_TRUE(reused->reused);
  EXPECT_EQ(reused->launch_args_file, installed->launch_args_file);
  EXPECT_EQ(server.request_count(), requests);
  EXPECT_TRUE(fs::exists(dir / "server/server.properties"));

  // The fourth argument forces a new install although the launch file is already there, so the
  // request count has to rise.
  auto forced = provision_neoforge_server(root(), kVersion, java(), true, settings);
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_FALSE(forced->reused);
  EXPECT_GT(server.request_count(), requests);
}

// A server folder that cannot be made is named, with what to do.
TEST_F(Provisioning, AnUnwritableServerFolderIsNamedWithWhatToDo) {
  publish(R"({"writeArgs":"21.1.77"})");
  // A plain file as the parent makes creating the folder fail with "Not a directory" for root too,
  // whereas missing write permission would not stop root.
  write_file(dir / "taken", "a file where a folder should be");
  const std::string under_file = (dir / "taken" / "server").string();
  auto result = provision_neoforge_server(under_file, kVersion, java(), false, settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not create the server folder " + under_file +
                                ": Not a directory. Choose a server folder you can write to, or make this one "
                                "writable, and install again.");
}

TEST_F(Provisioning, DownloadFailuresLeaveNothingOnDisk) {
  std::string jar = installer_jar(R"({"writeArgs":"21.1.77"})");
  // The routes function runs inside the loop, after the reset there, so a case sets only what
  // differs from 404. The prefix stops where the text begins to vary.
  struct Case {
    std::string label;
    std::function<void()> routes;
    std::string prefix;
  } cases[] = {
      {"404", [] {}, "NeoForge 21.1.77 is not available for download: "},
      {"bad checksum",
       [&] {
         // 128 hex digits is the right length for a SHA-512, so this digest fails because it does
         // not match and not because of its form.
         server.set_route(kInstallerPath, {.body = jar});
         server.set_route(kInstallerPath + ".sha512", {.body = std::string(128, 'a')});
       },
       "NeoForge installer failed the checksum check: .sha512 expected "},
      {"no checksum", [&] { server.set_route(kInstallerPath, {.body = jar}); },
       "NeoForge installer failed the checksum check: no .sha512, .sha256 or .sha1"},
      {"sha1 fallback with a wrong digest",
       [&] {
         // The .sha512 and .sha256 routes stay 404, so the check comes down to .sha1, which holds
         // the digest of other bytes.
         server.set_route(kInstallerPath, {.body = jar});
         server.set_route(kInstallerPath + ".sha1", {.body = digest(EVP_sha1(), "other")});
       },
       "NeoForge installer failed the checksum check: .sha1 expected "},
      {"redirect to http",
       [&] { server.set_route(kInstallerPath, {.status = 302, .location = "http://127.0.0.1:9/x.jar"}); },
       "could not reach the NeoForge download (" + server.base_url() + kInstallerPath + "): "},
      {"stalled body",
       [&] { server.set_route(kInstallerPath, {.body = std::string(1 << 20, 'x'), .stall_after = 4096}); },
       "NeoForge installer download failed: "},
  };
  for (const auto& c : cases) {
    // Routes outlive a case. Without this reset the wrong .sha512 of "bad checksum" would still be
    // served in "no checksum" and change its error.
    server.set_route(kInstallerPath, {.status = 404});
    server.set_route(kInstallerPath + ".sha512", {.status = 404});
    server.set_route(kInstallerPath + ".sha256", {.status = 404});
    server.set_route(kInstallerPath + ".sha1", {.status = 404});
    c.routes();
    auto result = provision_neoforge_server(root(), kVersion, java(), false, settings);
    ASSERT_FALSE(result) << c.label;
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.label << ": " << result.error();
    // A download that never arrived says what to do next.
    if (c.prefix.starts_with("could not reach") || c.prefix.starts_with("NeoForge installer download failed")) {
      EXPECT_TRUE(result.error().ends_with(kNoDownloadAdvice)) << c.label << ": " << result.error();
    }
    // The folder itself must be absent, not just empty.
    EXPECT_FALSE(fs::exists(dir / "server")) << c.label;
  }
}

TEST_F(Provisioning, FailedInstallerKeepsItsLastEightStdoutLines) {
  publish(R"({"stdoutLines":20,"stderrLines":5,"exitCode":1})");
  auto result = provision_neoforge_server(root(), kVersion, java(), false, settings);
  ASSERT_FALSE(result);
  std::string expected = "NeoForge installer failed: ";
  for (int i = 13; i <= 20; ++i) expected += (i > 13 ? " | " : "") + ("installer line " + std::to_string(i));
  EXPECT_EQ(result.error(), expected);
  // A failed run keeps the jar, while a run that ends normally removes it, even when the argument
  // file is missing as in the next test.
  EXPECT_TRUE(fs::exists(dir / "server/neoforge-21.1.77-installer.jar"));
}

TEST_F(Provisioning, InstallerWithoutArgumentFile) {
  publish(R"({"stdoutLines":1})");
  auto result = provision_neoforge_server(root(), kVersion, java(), false, settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the NeoForge installer did not produce libraries/net/neoforged/neoforge/21.1.77/unix_args.txt");
  EXPECT_TRUE(fs::exists(dir / "server/server.properties"));
  EXPECT_FALSE(fs::exists(dir / "server/neoforge-21.1.77-installer.jar"));
}

TEST_F(Provisioning, HungInstallerAndItsChildEndAtTheLimit) {
  publish(R"({"leaveChild":true,"sleepSeconds":600})");
  settings.installer_limit = 1s;
  auto result = provision_neoforge_server(root(), kVersion, java(), false, settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "NeoForge installer failed: it did not finish within 1 seconds and was stopped | installer line 1");
  // The fake installer leaves both process ids in the server folder. The child is checked as well,
  // because ending only the installer would leave it running.
  pid_t installer = std::stoi(read_file(dir / "server/installer.pid"));
  pid_t child = std::stoi(read_file(dir / "server/installer-child.pid"));
  EXPECT_TRUE(testing::process_gone(installer));
  EXPECT_TRUE(testing::process_gone(child));
}

TEST_F(Provisioning, ChecksBeforeAnyRequest) {
  // Writing the placeholder creates not-java as a folder, which gives an absolute path that exists
  // but is no file.
  write_file(dir / "not-java/placeholder", "");
  struct Case {
    std::string root, version, java, error;
  } cases[] = {
      {"/x", "21.1+77", java(), "unsupported NeoForge version: 21.1+77"},
      {"/x", "  ", java(), "unsupported NeoForge version: "},
      {"relative", "21.1.77", java(), "server root must be absolute"},
      {"/x", "21.1.77", (dir / "not-java").string(), "Java executable must be an existing absolute file"},
      {"/x", "21.1.77", "java", "Java executable must be an existing absolute file"},
  };
  for (const auto& c : cases) {
    auto result = provision_neoforge_server(c.root, c.version, c.java, false, settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // One server lives through all the cases, so zero here means that none of them reached the
  // network.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(NeoforgeDiscovery, CandidatesBesideTheInstance) {
  TempDir dir;
  auto inst = (dir / "pack").string();
  // The trailing slash must not change the outcome: the sibling folders are still named after
  // "pack".
  auto found = discover_neoforge_server(inst + "/", "21.1.77");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->server_root, (dir / "pack-pregen-servers/neoforge-21.1.77").string());
  EXPECT_FALSE(found->installed);
  EXPECT_FALSE(found->launch_args_file);
  // This makes a folder named unix_args.txt, so the path exists but is not a file and must not
  // count as an install.
  fs::create_directories(dir / "pack-pregen-server/libraries/net/neoforged/neoforge/21.1.77/unix_args.txt");
  EXPECT_FALSE(discover_neoforge_server(inst, "21.1.77")->installed);
  testing::install_fake_server(dir / "pack-pregen-servers/neoforge-21.1.77", "21.1.77");
  EXPECT_EQ(discover_neoforge_server(inst, "21.1.77")->server_root,
            (dir / "pack-pregen-servers/neoforge-21.1.77").string());
  // The folder named unix_args.txt has to go first, since a real file is about to take its place.
  // After that both candidates are installed and the single folder wins over the versioned one.
  fs::remove_all(dir / "pack-pregen-server");
  testing::install_fake_server(dir / "pack-pregen-server", "21.1.77");
  auto single = discover_neoforge_server(inst, "21.1.77");
  EXPECT_EQ(single->server_root, (dir / "pack-pregen-server").string());
  EXPECT_TRUE(single->installed);
  // The version is checked before the root, so a call with both wrong reports the version. The
  // calls after it pass "1", which is accepted, to reach the checks on the root.
  EXPECT_EQ(discover_neoforge_server("rel", "bad version").error(), "unsupported NeoForge version: bad version");
  EXPECT_EQ(discover_neoforge_server("rel", "1").error(), "instance root must be absolute");
  EXPECT_EQ(discover_neoforge_server("/", "1").error(), "instance root has no parent");
  EXPECT_EQ(discover_neoforge_server("/a/..", "1").error(), "instance root has no folder name");
}

}  // namespace
}  // namespace strandel::pregen
