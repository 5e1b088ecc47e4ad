// Staging a job of a million chunks, and the replace-with-backup write of
// job files against a plain write and fsync of the same bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include "common/hash.hpp"
#include "platform/files.hpp"
#include "pregen/job_staging.hpp"
#include "managed_world/pregen_control_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel {
namespace {

// Both coordinates run from -500 to 499, which gives 1,000 x 1,000 chunks. The job has no
// profileFingerprint; a caller that needs one adds it.
json million_chunk_job() {
  json chunks = json::array();
  for (int z = -500; z < 500; ++z)
    for (int x = -500; x < 500; ++x) chunks.push_back({{"x", x}, {"z", z}});
  return {{"schema", pregen::kRuntimeJobSchema}, {"operation", "generate"}, {"dimensionId", "minecraft:overworld"},
          {"jobId", "bench"}, {"chunks", std::move(chunks)}};
}

void BM_StageMillionChunkJob(benchmark::State& state) {
  testing::TempDir dir;
  const auto server = dir / "server";
  // The returned bytes of the level file are hashed into the profile's fingerprint below, so the
  // profile matches the world on disk.
  const std::string level = testing::write_level_dat(server / "world");
  const std::string jar = "orven_pregen-neoforge-0.1.0.jar";
  testing::write_zip(server / "mods" / jar, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  // The jar's hash is taken from the file as read back from disk, so the jar must be written
  // before this.
  json profile = {{"schema", pregen::document_kind_schema(pregen::PregenDocumentKind::managed_world)},
                  {"serverRoot", server.string()}, {"worldRoot", (server / "world").string()},
                  {"fingerprint", to_hex(sha256(level))}, {"loader", "neoforge"},
                  {"dimensions", {{{"dimensionId", "minecraft:overworld"}, {"regionRoot", "region"}}}},
                  {"runtime", {{"runtimeArtifact", "mods/" + jar},
                               {"runtimeArtifactSha256", to_hex(sha256(testing::read_file(server / "mods" / jar)))}}}};
  json job = million_chunk_job();
  // Copied from the profile, not computed again, so that job and profile name the same world.
  job["profileFingerprint"] = profile["fingerprint"];
  // The profile must be saved under "b" before the loop, as staging is given only the
  // configuration folder, that id and the job.
  if (!pregen::write_document_to_dir(dir / "config", pregen::PregenDocumentKind::managed_world, "b", profile)) {
    state.SkipWithError("profile not saved");
    return;
  }
  // Nothing is removed between passes, so each one after the first stages over what the last one
  // left.
  for (auto _ : state) {
    auto staged = pregen::stage_managed_pregen_job(dir / "config", "b", job);
    if (!staged) state.SkipWithError(staged.error().c_str());
  }
}
BENCHMARK(BM_StageMillionChunkJob)->Unit(benchmark::kMillisecond);

void BM_AtomicJson(benchmark::State& state) {
  testing::TempDir dir;
  const json job = million_chunk_job();
  // This dump serves only to learn the size and is not timed. The plain write counts its bytes the
  // same way, so the two rates can be compared.
  const auto bytes = job.dump(2).size();
  for (auto _ : state) {
    if (auto done = pregen::atomic_json(dir / "job.json", job); !done) state.SkipWithError(done.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AtomicJson)->Unit(benchmark::kMillisecond);

void BM_PlainWriteAndSync(benchmark::State& state) {
  testing::TempDir dir;
  const json job = million_chunk_job();
  const auto bytes = job.dump(2).size();
  for (auto _ : state) {
    // The same work as above minus the candidate, backup and renames.
    const std::string text = job.dump(2);
    // The file is emptied and written again in place on each pass. The descriptor closes at the
    // end of the pass, so closing is timed too.
    UniqueFd fd(::open((dir / "job.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // The tests run in order and stop at the first failure: nothing is written without an open
    // file, nor synced after a failed write.
    if (!fd || !write_all(fd.get(), text) || !sync_fd(fd.get())) state.SkipWithError("plain write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PlainWriteAndSync)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace strandel
