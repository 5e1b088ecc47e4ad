// The server template copy that every headless run makes, against `cp -r`
// of the same tree: a server's few large jars and many small configs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "world_observatory/headless/managed_preview.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using strandel::testing::TempDir;

// Two benchmarks build the same source tree and copy it, one through copy_directory and one
// through a shell command. The tree is 8 files of 8 MiB and 400 of 2 KiB, 20 in each of 20 config
// directories: 67,108,864 + 819,200 = 67,928,064 bytes. That sum turns iterations into bytes per
// second. Both loops delete the last copy inside the timed part, so the two figures carry the same
// extra step.
std::uint64_t make_template(const fs::path& root) {
  std::uint64_t bytes = 0;
  for (int jar = 0; jar < 8; ++jar) {
    const std::string body(8u << 20, static_cast<char>('a' + jar));
    strandel::testing::write_file(root / "libraries" / ("lib" + std::to_string(jar) + ".jar"), body);
    bytes += body.size();
  }
  for (int config = 0; config < 400; ++config) {
    const std::string body(2048, 'c');
    strandel::testing::write_file(root / "config" / ("mod" + std::to_string(config % 20)) /
                                      ("part" + std::to_string(config) + ".toml"),
                                  body);
    bytes += body.size();
  }
  return bytes;
}

void BM_TemplateCopy(benchmark::State& state) {
  TempDir dir;
  const fs::path source = dir / "template";
  const std::uint64_t bytes = make_template(source);
  for (auto _ : state) {
    // On the first pass there is no copy yet; remove_all then removes nothing and reports no
    // error.
    fs::remove_all(dir / "copy");
    std::uint64_t total = 0;
    auto copied = strandel::preview_headless::copy_directory(source, dir / "copy", source, total,
                                                             strandel::preview_headless::kTemplateByteBudget);
    if (!copied) state.SkipWithError(copied.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TemplateCopy)->Unit(benchmark::kMillisecond);

void BM_CpRecursive(benchmark::State& state) {
  TempDir dir;
  const fs::path source = dir / "template";
  const std::uint64_t bytes = make_template(source);
  // The quotes keep a path with spaces as one argument.
  const std::string command = "cp -r '" + source.string() + "' '" + (dir / "copy").string() + "'";
  for (auto _ : state) {
    // Were the old copy left in place, cp -r would put the tree inside it, as copy/template.
    fs::remove_all(dir / "copy");
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp -r failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CpRecursive)->Unit(benchmark::kMillisecond);

}  // namespace
