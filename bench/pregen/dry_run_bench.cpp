// Progress lines read per second, and the check of a large job manifest.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pregen/pregen_fake.hpp"

namespace strandel {
namespace {

// A console mix: most lines are progress lines with every key, some are
// the server's own.
std::vector<std::string> console_lines(std::size_t count) {
  // Lines where i ends in 9 are the server's own, so a million lines hold 900,000 progress lines
  // and 100,000 others.
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 10 == 9) {
      lines.push_back("[12:00:00] [Server thread/INFO]: Saving chunks for level 'ServerLevel[world]'");
    } else {
      // Values vary with i so that lines differ in length and sign: i = 2500 gives regions=2/977,
      // percent=0, cps=100.25, eta=4:40:07 and chunk=-500,169.
      lines.push_back("[ORVEN-PREGEN] running chunks=" + std::to_string(i) + "/1000000 regions=" +
                      std::to_string(i / 1024) + "/977 percent=" + std::to_string(i / 10000) +
                      " cps=" + std::to_string(100 + i % 50) + ".25 eta=" + std::to_string(i % 24) + ":" +
                      std::to_string(i % 60) + ":07 chunk=" + std::to_string(static_cast<int>(i % 2000) - 1000) +
                      "," + std::to_string(static_cast<int>(i % 777)) + " region=-2,3");
    }
  }
  return lines;
}

void BM_ProgressLines(benchmark::State& state) {
  // Built before the loop, so making the strings is not timed.
  const auto lines = console_lines(1'000'000);
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto snapshot = parse_pregen_progress_line(line);
      // Adds 1 for a line that gave a snapshot and 0 for one that did not.
      parsed += snapshot.has_value();
      benchmark::DoNotOptimize(snapshot);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  // The sum runs over all passes, so it is divided back to one pass. It comes to 900,000 when each
  // progress line, and no server line, gives a snapshot.
  state.counters["parsed"] = static_cast<double>(parsed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProgressLines)->Unit(benchmark::kMillisecond);

// Writes the manifest as text, since the parsing is part of what is timed. Step ids are unique and
// the four patterns take turns.
std::string large_manifest(std::size_t steps) {
  std::string text = R"({"schema":"orven-strandel.pregen-job.v1","jobId":"bench","minecraftVersion":"1.21.1",)"
                     R"("loader":"neoforge","seed":"12345","dimension":"minecraft:overworld","worldName":"world",)"
                     R"("safety":{"liveInstanceWrite":false},"steps":[)";
  const char* patterns[] = {"spiral", "concentric", "outside-in", "region"};
  for (std::size_t i = 0; i < steps; ++i) {
    // The comma goes before each step but the first, so the array stays valid JSON, also with zero
    // steps.
    if (i) text += ',';
    text += R"({"id":"step-)" + std::to_string(i) + R"(","status":"on hold","shape":"rectangle","pattern":")" +
            patterns[i % 4] + R"(","resourceProfile":"very-high-but-system-safe","note":"ignored"})";
  }
  return text + "]}";
}

void BM_ValidateManifest(benchmark::State& state) {
  const std::string text = large_manifest(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto manifest = read_manifest_text(text);
    if (!manifest) state.SkipWithError(manifest.error().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  // Counts the manifest's text once per pass, which gives bytes read per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidateManifest)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace strandel
