// A chunk reset over 4 regions x 3 kinds of full region files (1,024 chunks
// each), beside `cp` of the same files and `sync` in the same run: the
// figure "reset / copy+sync" is their time ratio, "reset ms" the mean time
// of one reset, each iteration on a fresh copy of the world. The second run
// resets files of mode 0660 owned by user and group 1234 (when run as root;
// else only the mode differs), which the reset and its copies must keep;
// "acl_and_attributes" resets files that also carry an ACL granting user
// 1234 write access and a few extended attributes (user.*, and trusted.*
// as root).
// BM_NewFile times what keeping them adds to each file a reset writes: a new
// file given that mode, owner and group, beside one left as created.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk_manager/chunk_operations.hpp"
#include "tests/chunk_manager/managed_world_fixture.hpp"
#include "tests/support/file_attributes.hpp"
#include "tests/support/nbt_writer.hpp"
#include "tests/support/region_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace strandel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct FullWorld {
  testing::TempDir dir;
  fs::path pristine;
  ResetRequest request{"bench", "minecraft:overworld", "", {}, {}};

  FullWorld() : pristine(dir / "pristine") {
    const std::string stored = testing::zlib_bytes(testing::encode_nbt(testing::chunk_nbt(0, 0, 24, 6)));
    testing::RegionWriter full;
    for (int i = 0; i < 1024; ++i) full.put_raw(i, 2, stored);
    for (const char* kind : {"region", "entities", "poi"}) {
      for (int rx : {-1, 0}) {
        for (int rz : {-1, 0}) full.write(pristine / kind, rx, rz);
      }
    }
    for (int x = -16; x < 16; ++x) {
      for (int z = -16; z < 16; ++z) request.chunks.push_back({x, z});
    }
  }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every file under the folder given mode 0660 and, as root, user and group 1234.
void give_another_owner(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    fs::permissions(entry.path(), fs::perms(0660));
    if (::geteuid() == 0 && ::chown(entry.path().c_str(), 1234, 1234) != 0) std::abort();
  }
}

// Every file under the folder given, beside mode 0660, an ACL that lets
// user 1234 write it and three extended attributes.
void give_attributes(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    fs::permissions(entry.path(), fs::perms(0660));
    testing::set_attribute(entry.path(), testing::kAclAccess, testing::posix_acl_access(0660, {{1234, 6}}));
    testing::set_attribute(entry.path(), "user.orven.host", "server-account");
    testing::set_attribute(entry.path(), "user.orven.note", std::string(100, 'n'));
    if (::geteuid() == 0) testing::set_attribute(entry.path(), "trusted.orven.tag", std::string(32, 't'));
  }
}

enum class Files { plain, another_owner, acl_and_attributes };

void BM_ResetBesideCopyAndSync(benchmark::State& state, Files files) {
  static FullWorld world;
  double reset_seconds = 0;
  double copy_seconds = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path run = world.dir / ("run-" + std::to_string(++round));
    const fs::path config = run / "config";
    const fs::path live = run / "world";
    fs::create_directories(run);
    fs::copy(world.pristine, live, fs::copy_options::recursive);
    if (files == Files::another_owner) give_another_owner(live);
    if (files == Files::acl_and_attributes) give_attributes(live);
    testing::register_managed_world(config, "bench", live);
    world.request.operation_id = "op-" + std::to_string(round);
    std::system("sync");
    state.ResumeTiming();

    auto start = Clock::now();
    auto package = reset_managed_world_chunks(config, world.request);
    reset_seconds += seconds_since(start);
    if (!package || package->files.size() != 12) {
      state.SkipWithError(package ? "unexpected package" : package.error().c_str());
      break;
    }
    start = Clock::now();
    const std::string copy = "cp -r '" + world.pristine.string() + "' '" + (run / "copy").string() + "' && sync";
    if (std::system(copy.c_str()) != 0) {
      state.SkipWithError("cp failed");
      break;
    }
    copy_seconds += seconds_since(start);
    state.PauseTiming();
    fs::remove_all(run);
    state.ResumeTiming();
  }
  if (copy_seconds > 0) state.counters["reset / copy+sync"] = reset_seconds / copy_seconds;
  if (round > 0) state.counters["reset ms"] = 1000 * reset_seconds / round;
}
void BM_ResetBesideCopyAndSync(benchmark::State& state) {
  BM_ResetBesideCopyAndSync(state, state.range(0) != 0 ? Files::another_owner : Files::plain);
}
void BM_NewFile(benchmark::State& state) {
  static testing::TempDir dir;
  const bool keep = state.range(0) != 0;
  const bool root = ::geteuid() == 0;
  const FileOwnership other{0660, root ? 1234 : ::geteuid(), root ? 1234 : ::getegid()};
  int n = 0;
  for (auto _ : state) {
    auto fd = create_new_file(dir / ("f" + std::to_string(n++ % 64)));
    if (!fd || (keep && !keep_ownership(fd->get(), other))) {
      state.SkipWithError("could not make the file");
      break;
    }
  }
}
BENCHMARK(BM_NewFile)->ArgName("keeping_ownership")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ResetBesideCopyAndSync)->ArgName("another_owner")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ResetBesideCopyAndSync, acl_and_attributes, Files::acl_and_attributes)
    ->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
