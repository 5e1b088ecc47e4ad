// Stack revisions of the sampler service: labels, generations, storing and
// eviction, deltas over a stored base, the read operations and render runs.

#include "worldgen_core/sampler_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "worldgen_core/preview_tile.hpp"

namespace strandel::worldgen {
namespace {

TEST(StackRevisions, KeysAndGenerations) {
  struct Case {
    std::string label;
    std::string key;
    std::optional<std::uint64_t> generation;
  };
  // The label is cut at its last colon, so "a:b:3" has the key "a:b". The key is cut even when the
  // rest is no number. A generation is plain decimal digits with an optional plus; signs, spaces
  // and trailing letters give none, and one past the 64-bit maximum gives none instead of wrapping
  // to 0.
  const std::vector<Case> cases = {
      {"profile-a:17", "profile-a", 17},
      {"a:b:3", "a:b", 3},
      {"k:+42", "k", 42},
      {"k:05", "k", 5},
      {"plain", "plain", std::nullopt},
      {"k:", "k", std::nullopt},
      {"k:+", "k", std::nullopt},
      {"k:-1", "k", std::nullopt},
      {"k: 1", "k", std::nullopt},
      {"k:1x", "k", std::nullopt},
      {"k:18446744073709551615", "k", UINT64_MAX},
      {"k:18446744073709551616", "k", std::nullopt},
      {":7", "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(revision_key(c.label), c.key);
    EXPECT_EQ(revision_generation(c.label), c.generation);
  }
}

// One processor is left free and the result is held between 1 and 10: 8 gives 7, and 64 gives 10.
// An unknown count gives 3, and a count of 0 still gives one worker.
TEST(StackRevisions, WorkerCountsFollowTheProcessors) {
  EXPECT_EQ(default_sampler_worker_count(1), 1u);
  EXPECT_EQ(default_sampler_worker_count(2), 1u);
  EXPECT_EQ(default_sampler_worker_count(8), 7u);
  EXPECT_EQ(default_sampler_worker_count(11), 10u);
  EXPECT_EQ(default_sampler_worker_count(64), 10u);
  EXPECT_EQ(default_sampler_worker_count(std::nullopt), 3u);
  EXPECT_EQ(default_sampler_worker_count(0), 1u);
}

// Each test starts with an empty service of its own, so the order of eviction can be followed from
// the store calls in the test alone.
class ServiceRevisions : public ::testing::Test {
 protected:
  void store(const std::string& label, const std::string& payload = "{}",
             const std::optional<std::string>& base = std::nullopt) {
    auto stored = service.set_stack(label, payload, base);
    ASSERT_TRUE(stored.has_value()) << label << ": " << stored.error();
  }
  // value() throws if the service reports an error, so a refused label ends the test instead of
  // reading as false.
  bool current(const std::string& label) { return service.is_current_revision(label).value(); }
  bool stored(const std::string& label) { return service.stack_snapshot(label).has_value(); }
  json snapshot(const std::string& label) { return service.stack_snapshot(label).value()->to_json(); }

  SamplerService service = SamplerService::with_threads(1);
};

TEST_F(ServiceRevisions, LowerGenerationIsStoredButNotCurrent) {
  store("k:5");
  store("k:3");
  EXPECT_TRUE(stored("k:3"));
  EXPECT_FALSE(current("k:3"));
  EXPECT_TRUE(current("k:5"));

  // A tile job of the older label is refused before any sampler is built.
  TileRequest request{.revision = "k:3", .tile_size = 1};
  EXPECT_EQ(service.sample_tile(request).error(), "stale preview revision 'k:3' (latest is 'k:5')");

  store("k:05");  // an equal generation takes over
  EXPECT_TRUE(current("k:05"));
  // Being current depends on the exact label: k:5 loses its place to k:05 although both are
  // generation 5.
  EXPECT_FALSE(current("k:5"));
  store("k:x");  // no generation: always current
  EXPECT_TRUE(current("k:x"));
  // Only the current label counts for the comparison. With k:x in place, the earlier generation 5
  // no longer holds back a 1.
  store("k:1");  // the current label has no generation
  EXPECT_TRUE(current("k:1"));

  store("plain");
  EXPECT_TRUE(current("plain"));
  // A label that was never stored is answered with false, not with an error.
  EXPECT_FALSE(current("unknown:1"));
}

TEST_F(ServiceRevisions, NineRevisionsAreKept) {
  // Ten labels with different keys go into nine places, so the first one stored is dropped.
  for (int i = 1; i <= 10; ++i) store("r" + std::to_string(i) + ":1");
  EXPECT_EQ(service.stack_snapshot("r1:1").error(), "unknown preview stack revision 'r1:1'");
  for (int i = 2; i <= 10; ++i) EXPECT_TRUE(stored("r" + std::to_string(i) + ":1")) << i;

  // Storing a label again replaces its payload and keeps its place.
  store("r2:1", R"({"v":2})");
  EXPECT_EQ(snapshot("r2:1"), json({{"v", 2}}));
  store("r11:1");
  EXPECT_FALSE(stored("r2:1"));
  EXPECT_TRUE(stored("r3:1"));
}

TEST_F(ServiceRevisions, AutotuneLabelsGoFirst) {
  store("autotune-1:1");
  // Together with the autotune label this fills the nine places, so nothing is dropped until o9
  // arrives.
  for (int i = 1; i <= 8; ++i) store("o" + std::to_string(i) + ":1");
  EXPECT_TRUE(stored("autotune-1:1"));
  store("o9:1");
  EXPECT_FALSE(stored("autotune-1:1"));
  EXPECT_TRUE(stored("o1:1"));

  // The only autotune label being stored does not evict itself.
  store("autotune-2:1");
  EXPECT_TRUE(stored("autotune-2:1"));
  EXPECT_FALSE(stored("o1:1"));

  // With other autotune labels stored, the oldest of them goes.
  store("autotune-3:1");
  EXPECT_FALSE(stored("autotune-2:1"));
  EXPECT_TRUE(stored("autotune-3:1"));
  EXPECT_TRUE(stored("o2:1"));
  // Case matters: "Autotune-" is an ordinary label.
  store("Autotune-4:1");
  EXPECT_FALSE(stored("autotune-3:1"));
  EXPECT_TRUE(stored("Autotune-4:1"));
}

TEST_F(ServiceRevisions, DeltasMergeShallowlyOverTheirBase) {
  store("b:1", R"({"seed":"1","densityFunctions":{"a":1,"b":2},"y":64})");
  store("b:2", R"({"seed":"2"})", "b:1");
  EXPECT_EQ(snapshot("b:2"), json::parse(R"({"seed":"2","densityFunctions":{"a":1,"b":2},"y":64})"));
  // The members kept are the base's own, not copies.
  EXPECT_EQ(service.stack_snapshot("b:2").value()->shared_member("densityFunctions"),
            service.stack_snapshot("b:1").value()->shared_member("densityFunctions"));
  // Shallow means that a member is replaced whole, so the empty object removes a and b. A null is
  // stored as a value and does not delete the member.
  store("b:3", R"({"densityFunctions":{},"y":null})", "b:2");
  EXPECT_EQ(snapshot("b:3"), json::parse(R"({"seed":"2","densityFunctions":{},"y":null})"));
  EXPECT_EQ(snapshot("b:1")["seed"], "1");  // the base is untouched

  struct Case {
    std::string payload;
    std::optional<std::string> base;
    std::string message;
  };
  // A payload that is not an object can be stored in full. It is refused only when it serves as a
  // base.
  store("array:1", "[1,2]");
  // An empty base label is looked up like any other and is not taken as "no base".
  const std::vector<Case> failures = {
      {"{", std::nullopt, "invalid stack payload JSON: "},
      {"{}", "gone:1", "unknown base preview stack revision 'gone:1'"},
      {"{}", "", "unknown base preview stack revision ''"},
      {"{}", "array:1", "base preview stack is not a JSON object"},
      {"[]", "b:1", "delta stack payload is not a JSON object"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.payload);
    auto result = service.set_stack("fail:1", c.payload, c.base);
    ASSERT_FALSE(result.has_value());
    // Only the beginning is compared, since the parser adds its own details after the prefix.
    EXPECT_EQ(result.error().substr(0, c.message.size()), c.message);
  }
  // A refused payload leaves no trace: it is neither stored nor made current.
  EXPECT_FALSE(stored("fail:1"));
  EXPECT_FALSE(current("fail:1"));
}

TEST_F(ServiceRevisions, BlankLabelsAreRefusedByTheReaders) {
  EXPECT_EQ(service.stack_snapshot("   ").error(), "preview stack revision is required");
  // A no-break space counts as blank too, so the test for blank labels goes beyond ASCII spaces.
  EXPECT_EQ(service.stack_snapshot("\u00a0").error(), "preview stack revision is required");
  EXPECT_EQ(service.is_current_revision("").error(), "preview stack revision is required");
  // Spaces matter only for deciding whether a label is blank. Labels are stored and looked up
  // exactly as given, so " lead:1" and "lead:1" are different.
  store(" lead:1");
  EXPECT_TRUE(stored(" lead:1"));
  EXPECT_EQ(service.stack_snapshot("lead:1").error(), "unknown preview stack revision 'lead:1'");
}

TEST_F(ServiceRevisions, RenderRunsOnlyGrow) {
  ASSERT_TRUE(service.set_current_render_run("tiles", 7));
  // A lower run is accepted without an error but ignored, so the latest stays 7.
  ASSERT_TRUE(service.set_current_render_run("tiles", 5));
  struct Case {
    std::optional<std::string> layer;
    std::optional<std::uint64_t> run;
    std::optional<std::string> message;
  };
  // The run has to equal the latest, so 8 is refused as well until it has been announced. A layer
  // with no recorded run, or a request without a layer or a run, is not checked.
  const std::vector<Case> cases = {
      {"tiles", 7, std::nullopt},
      {"tiles", 6, "stale render run '6' for layer 'tiles' (latest is 7)"},
      {"tiles", 8, "stale render run '8' for layer 'tiles' (latest is 7)"},
      {"other", 1, std::nullopt},
      {std::nullopt, 1, std::nullopt},
      {"tiles", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TileRequest request{.revision = "r", .tile_size = 1, .render_layer = c.layer, .render_run_id = c.run};
    EXPECT_EQ(check_render_run_current(service.maps(), request), c.message);
  }
}

TEST_F(ServiceRevisions, PoisonedLocksAreReportedByName) {
  service.maps().render_runs.poison();
  EXPECT_EQ(service.set_current_render_run("tiles", 1).error(), "current render run lock poisoned");
  TileRequest request{.revision = "r", .tile_size = 1, .render_layer = "tiles", .render_run_id = 1};
  EXPECT_EQ(check_render_run_current(service.maps(), request), "current render run lock poisoned");

  // Both maps are involved in storing a stack, and the current map comes first, so its error is
  // the one reported.
  service.maps().current_map.poison();
  EXPECT_EQ(service.set_stack("a:1", "{}", std::nullopt).error(), "current map lock poisoned");
  EXPECT_EQ(service.is_current_revision("a:1").error(), "current map lock poisoned");

  // A fresh service is needed because the poisoned current map of the first one would hide the
  // stack map error.
  SamplerService other = SamplerService::with_threads(1);
  ASSERT_TRUE(other.set_stack("a:1", "{}", std::nullopt));
  other.maps().stack_map.poison();
  EXPECT_EQ(other.set_stack("a:2", "{}", std::nullopt).error(), "stack map lock poisoned");
  // The current map was already updated when the store failed.
  EXPECT_TRUE(other.is_current_revision("a:2").value());
  EXPECT_EQ(other.stack_snapshot("a:1").error(), "stack map lock poisoned");
  // a:2 passes as current, and the job then stops at the stack map.
  EXPECT_EQ(other.sample_tile(TileRequest{.revision = "a:2", .tile_size = 1}).error(), "stack map lock poisoned");
}

// No revision is stored here, so the size messages show that the bounds come before the lookup.
// 1025 is the first size over the limit, and a size of 1 gets through to the revision error.
TEST_F(ServiceRevisions, TileSizesAreBoundedBeforeAnyJob) {
  EXPECT_EQ(service.sample_tile(TileRequest{.revision = "r", .tile_size = 0}).error(), "tile_size must be positive");
  EXPECT_EQ(service.sample_tile(TileRequest{.revision = "r", .tile_size = -5}).error(), "tile_size must be positive");
  EXPECT_EQ(service.sample_tile(TileRequest{.revision = "r", .tile_size = 1025}).error(),
            "tile_size must be <= 1024");
  EXPECT_EQ(service.sample_tile(TileRequest{.revision = "r", .tile_size = 1}).error(),
            "unknown preview stack revision 'r'");
}

}  // namespace
}  // namespace strandel::worldgen
