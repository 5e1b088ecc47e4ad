// Staging a 256 MiB release through the install command's own path: check
// the signed manifest, download over loopback HTTPS, verify the signature
// and digest, extract and verify the payloads. The updater of the release
// is a script that does nothing. Figures: bytes per second of the archive,
// and the peak resident memory of the run, which must stay far below the
// archive's size (nothing of it is held in memory).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/app_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/update_channel.hpp"
#include "update/service.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPayloadBytes = 256u << 20;

// VmHWM of this process in MiB, after resetting it when `reset`.
double peak_resident_mib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

void BM_StageRelease(benchmark::State& state) {
  testing::TempDir dir;
  testing::UpdateChannel channel(dir.path());
  testing::ScopedEnv env;
  for (const auto& [name, value] : channel.client_env()) env.set(name, value);
  testing::write_file(dir / "install" / "orven_strandel_next", "installed");
  env.set("STRANDEL_TEST_UPDATE_EXECUTABLE", (dir / "install" / "orven_strandel_next").string());

  std::uint64_t archive_size = 0;
  {
    std::string app(kPayloadBytes, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= app.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(app.data() + i, &word, 8);
    }
    const std::string archive =
        testing::make_zip(testing::release_entries(testing::kNextVersion, app, "#!/bin/sh\nexit 0\n"));
    archive_size = archive.size();
    testing::write_file(dir / "served.qrnupdate", archive);
    channel.publish_archive(testing::kNextVersion, archive, nullptr, {.file = dir / "served.qrnupdate"});
    channel.publish_manifest(channel.manifest_for(testing::kNextVersion, archive).dump());
  }

  const fs::path cache = dir / "cache";
  UpdateInstallHost host{.folders = app_folders_under(dir.path()), .progress = [](const UpdateProgress&) {}, .exit = [] {}};
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache);
    peak_resident_mib(true);
    state.ResumeTiming();
    auto done = download_and_install_update(host, testing::kNextVersion);
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
    peak = std::max(peak, peak_resident_mib(false));
  }
  fs::remove_all(cache);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive_size));
  state.counters["archive_MiB"] = static_cast<double>(archive_size) / (1 << 20);
  state.counters["peak_resident_MiB"] = peak;
}

BENCHMARK(BM_StageRelease)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace strandel
