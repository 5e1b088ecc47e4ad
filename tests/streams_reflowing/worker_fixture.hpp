#pragma once
// Prepared worker roots under a test site, launched with the fake `java`
// in its worker role, and the processes still running in a folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "streams_reflowing/worker_prepare.hpp"
#include "streams_reflowing/worker_process.hpp"
#include "tests/support/streams_worker.hpp"

namespace strandel::testing {

// Ids of the processes whose working folder is `folder`, read from /proc.
inline std::vector<pid_t> processes_working_in(const std::filesystem::path& folder) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    if (!ec && cwd == folder) found.push_back(std::stoi(name));
  }
  return found;
}

class WorkerTest : public ::testing::Test {
 protected:
  ~WorkerTest() override { (void)streams_reflowing::worker::stop_worker(site.settings.timings); }

  // A root with the server installed and the adapter's knobs in place.
  streams_reflowing::worker::PreparedWorker prepared(const std::string& name, const std::string& knobs = "{}") {
    using namespace streams_reflowing::worker;
    const std::filesystem::path root = site.workers() / name;
    write_file(expected_launch_args(root / "server", kWorkerVersion), "-Dfake=1\n");
    write_file(root / "server/fake-adapter.json", knobs);
    auto w = prepare_worker(site.workers(), root, site.adapter, kWorkerJava, site.request(), "sha256:" + name,
                            std::nullopt, site.settings.installer);
    EXPECT_TRUE(w) << w.error();
    return w ? *w : PreparedWorker{};
  }
  std::expected<streams_reflowing::worker::WorkerStatus, std::string> launch(const std::string& name,
                                                                            const std::string& knobs = "{}") {
    return streams_reflowing::worker::launch_prepared_worker(prepared(name, knobs), site.settings.timings);
  }

  WorkerSite site;
};

}  // namespace strandel::testing
