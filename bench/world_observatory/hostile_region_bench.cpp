// Surface Truth over one region of 1,024 hostile chunks against one of
// 1,024 ordinary chunks, in the same run: the time and the peak memory of
// the whole answer (the scan, its JSON record and the text the page is
// sent), and their ratios to the ordinary region. Each region is scanned in
// a process of its own, so its peak resident memory is its own; that
// process may not grow past 3 GiB of address space, and a scan that runs
// out of it reports "out of memory" instead of taking the machine with it.
//
// The regions, each of the overworld of a plain level.dat unless it says:
//  - ordinary: 24 sections with small palettes, biomes and full light;
//  - huge properties: one section whose only state is minecraft:stone with
//    125 properties of 60,000 bytes each (7.5 MB of text, 9 KB stored),
//    topping all 256 columns;
//  - million entries: a small section beside an ignored compound of
//    1,000,004 entries of one name (4 MB of NBT, 4 KB stored);
//  - inflating past the cap: zlib of 33 MiB of zeros (33 KB stored);
//  - a wrong checksum: zlib of exactly 32 MiB of zeros, its checksum
//    changed;
//  - gzip members: 32 members of 1 MiB and 4 KiB of zeros each;
//  - palette of bytes, palette of empty compounds: one section whose block
//    palette is 190,000 one-byte entries, or 190,000 empty compounds
//    (190 KB of NBT, some 300 bytes stored);
//  - empty-compound lists: a small section beside four lists of 997,500
//    empty compounds where the game keeps block entities and ticks (4 MB
//    of NBT, 4 KB stored);
//  - tall: an honest world of the game's greatest heights (a dimension
//    type written out in level.dat, blocks -2032 to 2031): 254 sections a
//    chunk as the ordinary one has them, 1.6 MB of NBT;
//  - tall, empty-compound lists: those lists in that tall world, whose
//    scan may read more than an overworld's;
//  - bit rot beside large chunks: ordinary chunks, the first two of them
//    honest chunks of 5.65 MiB (six byte arrays a mod keeps, some 740 KB
//    stored), and every eighth (128) with 16 bytes of its zlib stream
//    flipped, as a failing disk or a crash in the middle of a save leaves
//    them;
//  - LZ4 headers claiming 32 MiB: ordinary chunks, 20 of them (every 51st)
//    one LZ4 block of 64 bytes, the start of the chunk's own, whose header
//    claims 32 MiB.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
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

Nbt stone_section() {
  return Nbt::compound()
      .set("Y", Nbt::byte(4))
      .set("block_states",
           Nbt::compound().set("palette", Nbt::list(tag::compound, {testing::block_state_nbt("minecraft:stone")})));
}

std::string million_entries_chunk() {
  std::string entries;
  entries.reserve(4 * 1'000'004 + 1);
  for (int i = 0; i < 1'000'004; ++i) entries += std::string("\x01\x00\x00\x00", 4);  // byte "" = 0
  entries += '\0';
  Nbt section = stone_section();
  return testing::encode_nbt(Nbt::compound()
                                 .set("isLightOn", Nbt::byte(1))
                                 .set("Ignored", Nbt::raw(tag::compound, std::move(entries)))
                                 .set("sections", Nbt::list(tag::compound, {std::move(section)})));
}

// One section whose block palette is 190,000 entries of one tag, each of
// the byte given (a byte's value, or an empty compound's end).
std::string long_palette_chunk(std::uint8_t element, char entry) {
  Nbt palette = Nbt::raw(tag::list, std::string(1, char(element)) + testing::be32(190'000) + std::string(190'000, entry));
  Nbt section = Nbt::compound().set("Y", Nbt::byte(4)).set("block_states", Nbt::compound().set("palette", std::move(palette)));
  return testing::encode_nbt(
      Nbt::compound().set("isLightOn", Nbt::byte(1)).set("sections", Nbt::list(tag::compound, {std::move(section)})));
}

std::string empty_compound_lists_chunk() {
  const Nbt list = Nbt::raw(tag::list, std::string(1, char(tag::compound)) + testing::be32(997'500) +
                                           std::string(997'500, '\0'));
  Nbt section = stone_section();
  return testing::encode_nbt(Nbt::compound()
                                 .set("isLightOn", Nbt::byte(1))
                                 .set("block_entities", list)
                                 .set("block_ticks", list)
                                 .set("fluid_ticks", list)
                                 .set("entities", list)
                                 .set("sections", Nbt::list(tag::compound, {std::move(section)})));
}

// world/level.dat and world/region/r.0.0.mca of 1,024 chunks: each its own
// NBT, or one stored record in every slot (a hostile chunk names no
// position). Answers the chunk data the region holds, in MiB (0 where it
// does not inflate).
struct StoredChunk {
  std::uint8_t compression = 2;
  std::string stored;
  std::size_t nbt_bytes = 0;  // what it holds when whole
};

struct RegionSpec {
  const char* name;
  bool tall = false;
  std::function<std::string(int)> nbt;    // each chunk's
  std::function<std::string()> shared;    // or one chunk's NBT for every slot
  std::function<std::string()> stored;    // or one stored record of `compression`
  std::uint8_t compression = 2;
  std::function<StoredChunk(int)> record;      // or each chunk's stored record
};

double write_world(const fs::path& world, const RegionSpec& spec) {
  if (spec.tall) {
    testing::write_level_dat_with_heights(world, "minecraft:overworld", -2032, 4064);
  } else {
    testing::write_level_dat(world);
  }
  testing::RegionWriter writer;
  double bytes = 0;
  if (spec.record) {
    for (int i = 0; i < kRegionChunks; ++i) {
      StoredChunk r = spec.record(i);
      bytes += static_cast<double>(r.nbt_bytes);
      writer.put_raw(i, r.compression, std::move(r.stored));
    }
  } else if (spec.nbt) {
    for (int i = 0; i < kRegionChunks; ++i) {
      const std::string nbt = spec.nbt(i);
      bytes += static_cast<double>(nbt.size());
      writer.put(i, nbt);
    }
  } else {
    std::string stored;
    if (spec.shared) {
      const std::string nbt = spec.shared();
      bytes = static_cast<double>(nbt.size()) * kRegionChunks;
      stored = testing::zlib_bytes(nbt);
    } else {
      stored = spec.stored();
    }
    for (int i = 0; i < kRegionChunks; ++i) writer.put_raw(i, spec.compression, stored);
  }
  writer.write(world / "region", 0, 0);
  return bytes / (1 << 20);
}

StoredChunk bit_rot_beside_large_chunks(int i) {
  Nbt chunk = testing::chunk_nbt(i % 32, i / 32, 24, 6);
  if (i < 2) {  // data that keeps one bit in eight, as a mod's maps and arrays do
    std::vector<Nbt> arrays;
    std::uint32_t bits = 0x9E3779B9u + i;
    for (int a = 0; a < 6; ++a) {
      std::vector<std::uint8_t> array(987'000);
      for (auto& b : array) {
        bits ^= bits << 13, bits ^= bits >> 17, bits ^= bits << 5;
        b = bits & 1;
      }
      arrays.push_back(Nbt::byte_array(std::move(array)));
    }
    chunk.set("Padding", Nbt::list(tag::byte_array, std::move(arrays)));
  }
  const std::string nbt = testing::encode_nbt(chunk);
  std::string stored = testing::zlib_bytes(nbt);
  if (i % 8 == 4) {
    for (int k = 1; k <= 16; ++k) stored[16 + (stored.size() - 32) * k / 17] ^= 0x5A;
  }
  return {2, std::move(stored), nbt.size()};
}

StoredChunk lz4_claiming_32_mib_beside_ordinary(int i) {
  const std::string nbt = testing::encode_nbt(testing::chunk_nbt(i % 32, i / 32, 24, 6));
  if (i % 51 != 25) return {2, testing::zlib_bytes(nbt), nbt.size()};
  return {4, testing::lz4_block_claiming(testing::lz4_block_bytes(nbt).substr(21, 64), 32u << 20), 0};
}

const RegionSpec kRegions[] = {
    {"ordinary", false, [](int i) { return testing::encode_nbt(testing::chunk_nbt(i % 32, i / 32, 24, 6)); }},
    {"huge_properties", false, {}, huge_properties_chunk},
    {"million_entries", false, {}, million_entries_chunk},
    {"inflating_past_cap", false, {}, {}, [] { return testing::zlib_bytes(std::string(std::size_t(33) << 20, '\0')); }},
    {"wrong_checksum", false, {}, {},
     [] { return testing::zlib_bytes_wrong_checksum(std::string(std::size_t(32) << 20, '\0')); }},
    {"gzip_members", false, {}, {}, [] { return testing::gzip_members(std::string((1u << 20) + 4096, '\0'), 32); },
     1},
    {"palette_of_bytes", false, {}, [] { return long_palette_chunk(tag::byte, '\x01'); }},
    {"palette_of_empty_compounds", false, {}, [] { return long_palette_chunk(tag::compound, '\0'); }},
    {"empty_compound_lists", false, {}, empty_compound_lists_chunk},
    {"tall", true, [](int i) { return testing::encode_nbt(testing::chunk_nbt(i % 32, i / 32, 254, 6, -127)); }},
    {"tall_empty_compound_lists", true, {}, empty_compound_lists_chunk},
    {"bit_rot_beside_large_chunks", false, {}, {}, {}, 2, bit_rot_beside_large_chunks},
    {"lz4_claiming_32_mib", false, {}, {}, {}, 4, lz4_claiming_32_mib_beside_ordinary},
};
constexpr std::size_t kRegionCount = std::size(kRegions);

struct Outcome {
  double seconds = 0;
  double peak_mib = 0;
  double answer_mib = 0;  // the text the page is sent
  char answer[320] = "";  // chunks decoded and refused (the first refusal), or the scan's one message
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
      const std::string first = surface->diagnostics.empty()
                                    ? std::string()
                                    : " (" + surface->diagnostics[0].code + ": " + surface->diagnostics[0].message + ")";
      std::snprintf(out.answer, sizeof out.answer, "%llu decoded, %llu refused%s",
                    static_cast<unsigned long long>(surface->decoded_chunk_count),
                    static_cast<unsigned long long>(surface->corrupt_chunk_count), first.c_str());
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

struct RegionSizes {
  double mib[kRegionCount] = {};
};

void BM_HostileRegionsAgainstOrdinary(benchmark::State& state) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  // Written by a child too, so the scanning children start from a small parent.
  const RegionSizes sizes = in_child<RegionSizes>([&] {
    RegionSizes out;
    for (std::size_t i = 0; i < kRegionCount; ++i) out.mib[i] = write_world(root / kRegions[i].name, kRegions[i]);
    return out;
  });
  // Rounds of all regions in turn, so a machine busy with other work slows
  // them alike: the fastest time of each, and its highest peak.
  Outcome outcomes[kRegionCount];
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < kRegionCount; ++i) {
        const Outcome o = in_child<Outcome>([&] { return scan_in_this_process(root / kRegions[i].name); });
        const double peak = std::max(o.peak_mib, outcomes[i].peak_mib);
        if (round == 0 || o.seconds < outcomes[i].seconds) outcomes[i] = o;
        outcomes[i].peak_mib = peak;
      }
    }
  }
  std::string label;
  for (std::size_t i = 0; i < kRegionCount; ++i) {
    const Outcome& o = outcomes[i];
    const std::string name = kRegions[i].name;
    state.counters[name + "_s"] = o.seconds;
    state.counters[name + "_peak_MiB"] = o.peak_mib;
    state.counters[name + "_answer_MiB"] = o.answer_mib;
    if (sizes.mib[i] > 0) state.counters[name + "_chunk_data_MiB"] = sizes.mib[i];
    if (i > 0 && outcomes[0].seconds > 0) {
      state.counters[name + "_time_ratio"] = o.seconds / outcomes[0].seconds;
      state.counters[name + "_memory_ratio"] = o.peak_mib / outcomes[0].peak_mib;
    }
    label += name + ": " + o.answer + (i + 1 < kRegionCount ? "; " : "");
  }
  state.SetLabel(label);
}
BENCHMARK(BM_HostileRegionsAgainstOrdinary)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
