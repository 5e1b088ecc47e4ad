/*
 * Tests how a region is sampled: which bounds are accepted, how the cache key is built, in what
 * order a response is checked, and how a running worker is asked. The first three tests call the
 * functions directly. The Sampling tests launch a worker whose way of answering is set by a JSON
 * string of knobs, then compare the returned value with the files in its protocol and cache
 * folders. The picked-up log tells an answer taken from the cache apart from one the worker was
 * asked for again.
 */
#include "streams_reflowing/worker_sample.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "common/hash.hpp"
#include "tests/streams_reflowing/worker_fixture.hpp"
#include "tests/support/processes.hpp"

namespace strandel::streams_reflowing::worker {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

TEST(SampleBounds, Table) {
  const std::string span = "Exact sample bounds must span 1..=32768 blocks.";
  const std::string margin = "Exact sample margin must be within 0..=8192.";
  const std::string border = "Expanded exact sample exceeds Minecraft's world border.";
  struct Case {
    std::int32_t min_x, min_z, max_x, max_z, margin;
    std::string message;
  };
  // Maximums are exclusive: 0 to 32768 is 32768 blocks and passes, 32769 fails, and equal or
  // reversed bounds count as a bad span. The margin is added before the border check: -29'999'990
  // with margin 10 reaches exactly -30'000'000 and passes, with 11 it does not. The INT32_MIN to
  // INT32_MAX row needs the width computed in more than 32 bits, or it would overflow instead of
  // giving the span message.
  const Case cases[] = {
      {0, 0, 32768, 1, 0, ""},
      {0, 0, 32769, 1, 0, span},
      {0, 0, 0, 1, 0, span},
      {5, 0, 4, 1, 0, span},
      {0, 0, 1, 32769, 0, span},
      {0, 0, 1, 1, 8192, ""},
      {0, 0, 1, 1, 8193, margin},
      {0, 0, 1, 1, -1, margin},
      {0, 0, 0, 1, -1, span},  // both wrong: the span is reported
      {-29'999'990, 0, -29'999'980, 1, 10, ""},
      {-29'999'990, 0, -29'999'980, 1, 11, border},
      {0, 29'999'000, 1, 29'999'990, 10, ""},
      {0, 29'999'000, 1, 29'999'991, 10, border},
      {INT32_MIN, 0, INT32_MIN + 1, 1, 0, border},
      {INT32_MIN, 0, INT32_MAX, 1, 0, span},
  };
  for (const auto& c : cases) {
    auto valid = validate_sample_bounds(c.min_x, c.min_z, c.max_x, c.max_z, c.margin);
    // An empty message in the table stands for accepted bounds.
    EXPECT_EQ(valid ? "" : valid.error(), c.message) << c.min_x << " " << c.max_x << " " << c.margin;
  }
}

TEST(SampleKey, NamesEveryField) {
  SampleRequest r{"sha256:f", "minecraft:overworld", -5, 0, 10, 20, 0};
  // The NUL bytes are appended as single characters, because a literal with one inside would be
  // cut off there when converted to a string. The separators keep neighbours apart: without them,
  // 1 followed by 23 would hash the same text as 12 followed by 3.
  std::string text = std::string("sha256:f") + '\0' + "minecraft:overworld" + '\0' + "-5" + '\0' + "0" + '\0' + "10" +
                     '\0' + "20" + '\0' + "0";
  EXPECT_EQ(region_cache_key(r), "region-" + to_hex(sha256(text)));
  SampleRequest wider = r;
  wider.margin = 1;
  EXPECT_NE(region_cache_key(r), region_cache_key(wider));
}

TEST(SampleResponse, ChecksInOrder) {
  json ok = {{"schema", "orven-qrn.streams-reflowing-response.v1"}, {"requestId", "k"}, {"fingerprint", "f"}};
  auto check = [](json v) {
    auto r = validate_response(v, "k", "f");
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(check(ok), "");
  // From here faults pile up in one object and are added in the reverse of the checking order.
  // Each message therefore proves that its check comes before those of the faults already present:
  // schema, then request identity, then fingerprint, then the worker's own error.
  json e = ok;
  // A null error counts as no error.
  e["error"] = nullptr;
  EXPECT_EQ(check(e), "");
  e["error"] = "x";
  EXPECT_EQ(check(e), "Streams Reflowing worker rejected the sample: x");
  e["fingerprint"] = "g";
  EXPECT_EQ(check(e), "Exact response fingerprint is stale.");
  // A number where a string is expected must give the ordinary stale message, not a JSON type
  // exception.
  e["requestId"] = 3;
  EXPECT_EQ(check(e), "Exact response request identity is stale.");
  e.erase("schema");
  EXPECT_EQ(check(e), "Exact response has an unsupported schema.");
  EXPECT_EQ(check(json::array()), "Exact response has an unsupported schema.");
}

class Sampling : public testing::WorkerTest {
 protected:
  void start(const std::string& knobs = "{}") {
    // The log is dropped before the launch so that picked_up() counts from zero for this worker;
    // removing a missing file is no error.
    fs::remove(protocol() / "picked-up.log");
    auto launched = launch("aa", knobs);
    ASSERT_TRUE(launched) << launched.error();
    pid = static_cast<pid_t>(*launched->pid);
  }
  // The default fingerprint belongs to the worker that start() launches as "aa"; another one is
  // refused.
  std::expected<json, std::string> sample(std::int32_t margin = 0, std::string fingerprint = "sha256:aa") {
    return sample_region({fingerprint, "minecraft:overworld", 0, 0, 64, 32, margin}, site.settings.timings);
  }
  fs::path protocol() const { return site.workers() / "aa/protocol"; }
  fs::path cache() const { return site.workers() / "aa/cache"; }
  // How many requests the worker has picked up since its launch.
  long picked_up() const {
    std::string log = fs::exists(protocol() / "picked-up.log") ? read_file(protocol() / "picked-up.log") : "";
    return std::count(log.begin(), log.end(), '\n');
  }
  pid_t pid = -1;
};

TEST_F(Sampling, AnswersThenServesTheCache) {
  EXPECT_EQ(sample().error(), "Exact Streams Reflowing worker is not running");
  start();
  auto first = sample();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["sampledBlocks"], 64 * 32);
  const std::string key = (*first)["requestId"];
  EXPECT_EQ(read_file(cache() / (key + ".json")), first->dump());
  EXPECT_TRUE(fs::exists(protocol() / "responses" / (key + ".json")));

  // With the request file gone, its absence after the second call shows that nothing new was
  // written for the worker.
  fs::remove(protocol() / "request.json");
  auto cached = sample();
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(*cached, *first);
  EXPECT_FALSE(fs::exists(protocol() / "request.json"));
  EXPECT_EQ(picked_up(), 1);

  // The margin is part of the key, so the same region with margin 1 gets a cache file of its own
  // beside the first.
  auto wider = sample(1);
  ASSERT_TRUE(wider) << wider.error();
  EXPECT_NE((*wider)["requestId"], key);
  EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 2);

  EXPECT_EQ(sample(0, "sha256:other").error(), "Exact sample fingerprint does not match the active worker.");
  ASSERT_TRUE(stop_worker(site.settings.timings));
  // The cache is reused only while its worker runs.
  EXPECT_EQ(sample().error(), "Exact Streams Reflowing worker is not running");
}

TEST_F(Sampling, RefusedAnswersAreNotCached) {
  struct Case {
    const char* knobs;
    std::string message;
  };
  const Case cases[] = {
      {R"({"answer":"error","errorText":"x"})", "Streams Reflowing worker rejected the sample: x"},
      {R"({"answer":"stale-id"})", "Exact response request identity is stale."},
      {R"({"answer":"stale-fingerprint"})", "Exact response fingerprint is stale."},
      {R"({"answer":"bad-schema"})", "Exact response has an unsupported schema."},
      {R"({"answer":"malformed"})", "The exact worker's reply is not valid JSON (line 2, column 13)."},
      {R"({"answer":"none"})", "Exact Streams Reflowing region request timed out."},
  };
  // The "none" case waits out this limit twice, so it is kept short.
  site.settings.timings.response_wait = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    start(c.knobs);
    EXPECT_EQ(sample().error(), c.message) << c.knobs;
    // The cache folder itself must be missing, so a refused answer may not even create it.
    EXPECT_FALSE(fs::exists(cache())) << c.knobs;
    // Asked again, the request goes to the worker again.
    EXPECT_EQ(sample().error(), c.message) << c.knobs;
    EXPECT_EQ(picked_up(), 2) << c.knobs;
    ASSERT_TRUE(stop_worker(site.settings.timings));
  }
}

TEST_F(Sampling, AnOversizedReplyIsNotRead) {
  start(R"({"answer":"huge"})");
  EXPECT_EQ(sample().error(), "The exact worker's reply is larger than 16 MiB, so it was not read.");
  EXPECT_FALSE(fs::exists(cache()));
  ASSERT_TRUE(stop_worker(site.settings.timings));
}

// A worker that was launched and then died gives another message than one that was not launched or
// was stopped.
TEST_F(Sampling, ExitedWorker) {
  start();
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(testing::process_gone(pid));
  std::string message = sample().error();
  EXPECT_EQ(message, "Exact Streams Reflowing worker has exited.");
}

}  // namespace
}  // namespace strandel::streams_reflowing::worker
