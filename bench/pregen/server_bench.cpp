// Classifying a large mods folder, and downloading and verifying an
// installer over loopback HTTPS.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <string>

#include "common/hash.hpp"
#include "pregen/mod_classification.hpp"
#include "pregen/neoforge_provisioning.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

// 300 jars: a third declare their side, a third carry other metadata, a
// third have none, each with some class files beside.
void BM_ClassifyMods(benchmark::State& state) {
  // The jars are written once, before the loop; only the classification is timed.
  testing::TempDir dir;
  const int jars = static_cast<int>(state.range(0));
  for (int i = 0; i < jars; ++i) {
    std::vector<testing::ZipEntrySpec> entries;
    // Forty class files of 512 bytes come first, and the metadata, where there is any, is added
    // after them.
    for (int c = 0; c < 40; ++c) entries.push_back({"com/example/m" + std::to_string(i) + "/C" + std::to_string(c) + ".class", std::string(512, 'c')});
    // Of the jars with this entry, odd i says true and even i false: 3 and 9 are client only, 0
    // and 6 are not. With 300 jars that is 50 of each.
    if (i % 3 == 0) entries.push_back({"META-INF/neoforge.mods.toml", "[[mods]]\nmodId='m'\nclientSideOnly = " + std::string(i % 2 ? "true" : "false") + "\n"});
    if (i % 3 == 1) entries.push_back({"META-INF/mods.toml", "modLoader='javafml'\n[[mods]]\nmodId='m'\n"});
    testing::write_zip(dir / ("mod-" + std::to_string(i) + ".jar"), entries);
  }
  for (auto _ : state) {
    auto mods = pregen::classify_mods(dir.path());
    if (!mods || mods->size() != static_cast<std::size_t>(jars)) state.SkipWithError("classification failed");
    benchmark::DoNotOptimize(mods);
  }
  state.counters["jars_per_second"] = benchmark::Counter(static_cast<double>(jars) * state.iterations(),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClassifyMods)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadAndVerifyInstaller(benchmark::State& state) {
  // Declared before the server, which is given this folder, so that it is destroyed after it.
  testing::TempDir dir;
  testing::HttpsServer server(dir.path());
  ::setenv("STRANDEL_TEST_CA_FILE", server.ca_file().c_str(), 1);
  // The argument is in MiB: 16 shifted by 20 bits is 16,777,216 bytes.
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  std::string installer(size, '\0');
  // A cheap filler that varies from byte to byte and is the same in each run: i = 1 gives 324027,
  // whose low byte is 187.
  for (std::size_t i = 0; i < size; ++i) installer[i] = static_cast<char>((i * 2654435761u) >> 13);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest is taken from the very bytes served, so the check can succeed; SHA-512 sets length
  // to 64.
  EVP_Digest(installer.data(), installer.size(), digest, &length, EVP_sha512(), nullptr);
  // The version stands in both the folder and the file name, and must match the "1.0" passed to
  // the download below.
  const std::string path = "/releases/net/neoforged/neoforge/1.0/neoforge-1.0-installer.jar";
  server.set_route(path, {.body = installer});
  server.set_route(path + ".sha512", {.body = to_hex(std::span<const std::uint8_t>(digest, length))});
  pregen::ProvisioningSettings settings;
  settings.repository = server.base_url();
  for (auto _ : state) {
    auto bytes = pregen::download_verified_installer("1.0", settings);
    if (!bytes) state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
}
// Wall time is used because waiting for the connection takes no CPU time.
BENCHMARK(BM_DownloadAndVerifyInstaller)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace strandel
