/*
 * Sets up everything a worker start reads and leaves the start itself to the test. Building a
 * WorkerSite writes the adapter jar and points the installer settings at its own loopback server;
 * publish() then routes an installer there, and request() fills in a start request that matches
 * the same version. No installer is routed until publish() has been called.
 */
#pragma once
// An exact worker's surroundings for tests and benchmarks: a profile with
// the mod, an adapter jar, an application data folder, and a loopback
// repository that publishes fake NeoForge installers with their checksums.
// The fake `java` plays installer and worker.

#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/hash.hpp"
#include "streams_reflowing/worker_start.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/streams_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::testing {

inline const std::filesystem::path kWorkerJava = STRANDEL_FAKE_JAVA;
// The same version is spelled out in kWorkerInstallerPath and in the default script of publish(),
// so the three must change together.
inline constexpr const char* kWorkerVersion = "21.1.77";
inline constexpr const char* kWorkerInstallerPath =
    "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";

// EVP_Digest sets n to the digest length, 64 bytes for SHA-512, and only that part of the buffer
// is converted.
inline std::string sha512_hex(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha512(), nullptr);
  return to_hex(std::span<const std::uint8_t>(out, n));
}

struct WorkerSite {
  // The CA variable is set for the whole process and replaces an earlier value, so the site built
  // last decides which certificate file is named there.
  WorkerSite() : server(dir.path()) {
    ::setenv("STRANDEL_TEST_CA_FILE", server.ca_file().c_str(), 1);
    // write_file creates the parent folders, which also brings the resources folder into being;
    // the data folder is only named here.
    write_file(adapter, "adapter jar bytes");
    settings.installer.repository = server.base_url();
    settings.installer.download_limit = std::chrono::seconds(5);
    settings.installer.installer_limit = std::chrono::seconds(20);
    using std::chrono::milliseconds;
    settings.timings = {.ready_wait = milliseconds(20'000), .stop_wait = milliseconds(3'000),
                        .response_wait = milliseconds(5'000), .ready_poll = milliseconds(10),
                        .stop_poll = milliseconds(10), .response_poll = milliseconds(5)};
  }

  // An installer that writes the launch arguments file, with its SHA-512.
  void publish(const std::string& script = R"({"writeArgs":"21.1.77"})", bool with_checksum = true) {
    std::string jar = make_zip({{"fake-installer.json", script}});
    server.set_route(kWorkerInstallerPath, {.body = jar});
    // The checksum covers the exact bytes served above. Without with_checksum this call leaves the
    // checksum route as it was.
    if (with_checksum) server.set_route(std::string(kWorkerInstallerPath) + ".sha512", {.body = sha512_hex(jar) + "\n"});
  }

  streams_reflowing::worker::StartRequest request() const {
    streams_reflowing::worker::StartRequest r;
    r.profile_path = profile.game.string();
    r.profile_fingerprint = "sha256:profile";
    r.java_executable = kWorkerJava.string();
    r.neoforge_version = kWorkerVersion;
    r.seed = "12345";
    r.dimension = "minecraft:overworld";
    r.eula_accepted = true;
    r.third_party_execution_accepted = true;
    return r;
  }

  std::filesystem::path workers() const { return data / "streams-reflowing-workers"; }

  // Must stay the first member: the server and the paths below are initialised from it, and it is
  // destroyed last, after the server that was given its folder.
  TempDir dir;
  HttpsServer server;
  StreamsProfile profile = write_streams_profile(dir / "profile", 1, "StreamsReflowing-2.10.7.jar");
  std::filesystem::path resources = dir / "resources";
  std::filesystem::path adapter = dir / "resources/resources/streams_reflowing/orven_qrn_sr_adapter.jar";
  std::filesystem::path data = dir / "data";
  streams_reflowing::worker::StartSettings settings;
};

}  // namespace strandel::testing
