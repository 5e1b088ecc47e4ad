// Surface Truth over one region of 1,024 hostile chunks against one of
// 1,024 ordinary chunks, in the same run: the time and the peak memory of
// the whole answer (the scan, its JSON record and the text the page is
// sent), and their ratios to the ordinary region. Each region is scanned in
// a process of its own, so its peak resident memory is its own; that
// process may not grow past 3 GiB of address space, and a scan that runs
// out of it reports "out of memory" instead of taking the machine with it.
//
// The regions:
//  - ordinary: 24 sections with small palettes, biomes and full light;
//  - huge properties: one section whose only state is minecraft:stone with
//    125 properties of 60,000 bytes each (7.5 MB of text, 9 KB stored),
//    topping all 256 columns;
//  - million entries: a small section beside an ignored compound of
//    1,000,004 entries of one name (4 MB of NBT, 4 KB stored).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "dispatch/task_runtime.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"
#include "world_observatory/surface.hpp"
#include "world_observatory/surface_record.hpp"

namespace {

using namespace strandel;
namespace fs = std::filesystem;
using testing::Nbt;
namespace tag = testing::nbt_tag;

constexpr int kRegionChunks = 1024;
// Threads of each scan: fixed, so the figures do not follow the machine.
constexpr std::size_t kScanWorkers = 4;
constexpr rlim_t kAddressSpace = rlim_t(3) << 30;
constexpr int kRounds = 3;

std::string huge_properties_chunk() {
  Nbt properties = Nbt::compound();
  for (int i = 0; i < 125; ++i) properties.set("p" + std::to_string(1000 + i), Nbt::string(std::string(60'000, 'a')));
  Nbt state = Nbt::compound().set("Name", Nbt::string("minecraft:stone")).set("Properties", std::move(properties));
  Nbt section = Nbt::compound()
                    .set("Y", Nbt::byte(4))
                    .set("block_states", Nbt::compound().set("palette", Nbt::list(tag::compound, {std::move(state)})));
  return testing::encode_nbt(
      Nbt::compound().set("isLightOn", Nbt::byte(1)).set("sections", Nbt::list(tag::compound, {std::move(section)})));
}

std::string million_entries_chunk() {
  std::string entries;
  entries.reserve(4 * 1'000'004 + 1);
  for (int i = 0; i < 1'000'004; ++i) entries += std::string("\x01\x00\x00\x00", 4);  // byte "" = 0
  entries += '\0';
  Nbt section =
      Nbt::compound()
          .set("Y", Nbt::byte(4))
          .set("block_states",
               Nbt::compound().set("palette", Nbt::list(tag::compound, {testing::block_state_nbt("minecraft:stone")})));
  return testing::encode_nbt(Nbt::compound()
                                 .set("isLightOn", Nbt::byte(1))
                                 .set("Ignored", Nbt::raw(tag::compound, std::move(entries)))
                                 .set("sections", Nbt::list(tag::compound, {std::move(section)})));
}

// world/level.dat and world/region/r.0.0.mca of 1,024 chunks. A hostile
// chunk is compressed once and stored in every slot (it names no position).
void write_world(const fs::path& world, const std::function<std::string(int)>& chunk, bool same_chunk) {
  testing::write_level_dat(world);
  testing::RegionWriter writer;
  const std::string shared = same_chunk ? testing::zlib_bytes(chunk(0)) : std::string();
  for (int i = 0; i < kRegionChunks; ++i) {
    if (same_chunk) {
      writer.put_raw(i, 2, shared);
    } else {
      writer.put(i, chunk(i));
    }
  }
  writer.write(world / "region", 0, 0);
}

struct Outcome {
  double seconds = 0;
  double peak_mib = 0;
  double answer_mib = 0;  // the text the page is sent
  char answer[200] = "";  // chunks decoded and refused, or the scan's one message
};

// The scan as the surface command runs it, up to the text sent to the page.
Outcome scan_in_this_process(const fs::path& world) {
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  try {
    auto coverage = scan_coverage(world, "minecraft:overworld", "region");
    if (!coverage) throw std::runtime_error(coverage.error());
    TaskRuntime pool;
    ChunkReadControl control{.spawn = [&](std::function<void()> job) { pool.spawn_blocking(std::move(job)); },
                             .workers = kScanWorkers};
    auto surface = scan_surface(world, "minecraft:overworld", "region", coverage->world_fingerprint,
                                coverage->world_revision, {0, 0, 31, 31}, control);
    const std::string sent = surface ? write_surface_record(*surface).dump() : surface.error();
    out.answer_mib = static_cast<double>(sent.size()) / (1 << 20);
    if (surface) {
      std::snprintf(out.answer, sizeof out.answer, "%llu decoded, %llu refused",
                    static_cast<unsigned long long>(surface->decoded_chunk_count),
                    static_cast<unsigned long long>(surface->corrupt_chunk_count));
    } else {
      std::snprintf(out.answer, sizeof out.answer, "refused: %s", surface.error().c_str());
    }
  } catch (const std::bad_alloc&) {
    std::snprintf(out.answer, sizeof out.answer, "out of memory");
  } catch (const std::exception& e) {
    std::snprintf(out.answer, sizeof out.answer, "failed: %s", e.what());
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  out.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return out;
}

// Runs `work` in a child process and answers what it wrote back.
template <class T>
T in_child(const std::function<T()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return T{};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const rlimit limit{kAddressSpace, kAddressSpace};
    ::setrlimit(RLIMIT_AS, &limit);
    const T result = work();
    (void)!::write(pipe_fds[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  T result{};
  const bool got = pid > 0 && ::read(pipe_fds[0], &result, sizeof result) == sizeof result;
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if constexpr (std::is_same_v<T, Outcome>) {
    if (!got) std::snprintf(result.answer, sizeof result.answer, "the scanning process ended (status %d)", status);
  }
  return result;
}

void BM_HostileRegionsAgainstOrdinary(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path worlds[3] = {root / "ordinary", root / "huge-properties", root / "million-entries"};
  const char* names[3] = {"ordinary", "huge_properties", "million_entries"};
  // Written by a child too, so the scanning children start from a small parent.
  in_child<int>([&] {
    write_world(worlds[0], [](int i) { return testing::encode_nbt(testing::chunk_nbt(i % 32, i / 32, 24, 6)); },
                false);
    write_world(worlds[1], [](int) { return huge_properties_chunk(); }, true);
    write_world(worlds[2], [](int) { return million_entries_chunk(); }, true);
    return 0;
  });
  // Rounds of the three in turn, so a machine busy with other work slows
  // them alike: the fastest time of each, and its highest peak.
  Outcome outcomes[3];
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < 3; ++i) {
        const Outcome o = in_child<Outcome>([&] { return scan_in_this_process(worlds[i]); });
        const double peak = std::max(o.peak_mib, outcomes[i].peak_mib);
        if (round == 0 || o.seconds < outcomes[i].seconds) outcomes[i] = o;
        outcomes[i].peak_mib = peak;
      }
    }
  }
  std::string label;
  for (int i = 0; i < 3; ++i) {
    const Outcome& o = outcomes[i];
    const std::string name = names[i];
    state.counters[name + "_s"] = o.seconds;
    state.counters[name + "_peak_MiB"] = o.peak_mib;
    state.counters[name + "_answer_MiB"] = o.answer_mib;
    if (i > 0 && outcomes[0].seconds > 0) {
      state.counters[name + "_time_ratio"] = o.seconds / outcomes[0].seconds;
      state.counters[name + "_memory_ratio"] = o.peak_mib / outcomes[0].peak_mib;
    }
    label += name + ": " + o.answer + (i < 2 ? "; " : "");
  }
  state.SetLabel(label);
}
BENCHMARK(BM_HostileRegionsAgainstOrdinary)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
