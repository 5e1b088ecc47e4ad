// Every density function, noise and noise-settings file of every carried
// version parses into a graph of known kinds, and the routers bind to a seed.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tests/worldgen_core/vanilla_graphs.hpp"
#include "worldgen_core/binding.hpp"
#include "worldgen_core/parse.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::worldgen {
namespace {

// Nesting depth of a bound graph, spline levels included.
int graph_depth(const Df& node, std::map<const Df*, int>& memo);
// A constant spline counts as one level; any other is one more than the deepest of its coordinate
// graph and its nested values. With a coordinate of depth 1 and only constant values this gives 2,
// and the graph node holding the spline makes it 3.
int spline_depth(const Spline& s, std::map<const Df*, int>& memo) {
  if (s.is_constant()) return 1;
  int deepest = graph_depth(*s.coordinate, memo);
  for (const auto& v : s.values) deepest = std::max(deepest, spline_depth(*v, memo));
  return deepest + 1;
}
int graph_depth(const Df& node, std::map<const Df*, int>& memo) {
  // Keyed by node address, so a subgraph shared by several parents is measured once instead of
  // once per path to it. The nodes must outlive the memo.
  if (auto it = memo.find(&node); it != memo.end()) return it->second;
  int deepest = 0;
  Df::for_each_child(node, [&](const DfPtr& child) { deepest = std::max(deepest, graph_depth(*child, memo)); });
  if (const auto* spline = std::get_if<df::SplineNode>(&node.data)) deepest = spline_depth(*spline->spline, memo);
  return memo[&node] = deepest + 1;
}

class VanillaVersion : public ::testing::TestWithParam<std::string> {};

// Loads a version once, checks what was loaded, then binds and samples each router member of each
// noise-settings document.
TEST_P(VanillaVersion, EveryGraphParsesWithKnownKindsAndBinds) {
  testing::VanillaGraphs graphs = testing::load_vanilla_graphs(GetParam());
  EXPECT_GT(graphs.density_function_files, 30u);
  EXPECT_GT(graphs.noise_files, 50u);
  EXPECT_GE(graphs.noise_settings.size(), 7u);
  // ADD_FAILURE does not stop the test, so every collected problem is printed in one run.
  for (const auto& problem : graphs.problems) ADD_FAILURE() << problem;
  for (const auto& [id, params] : graphs.registry.noises) {
    EXPECT_FALSE(params.amplitudes.empty()) << id;
  }

  for (const auto& [id, settings] : graphs.noise_settings) {
    SCOPED_TRACE(id);
    const json* router = find_member(settings, "noise_router");
    // Fatal, unlike the checks around it, because the router is dereferenced from here on.
    ASSERT_TRUE(router && router->is_object());
    const json& noise = settings.at("noise");
    // A fixed seed keeps runs repeatable; the random source and cell sizes come from the settings
    // document itself.
    RandomState state = RandomState::create(20240601, settings.value("legacy_random_source", false),
                                            noise.at("size_horizontal").get<int>(), noise.at("size_vertical").get<int>());
    // One visitor binds all members of this router, so they share the same random state.
    Visitor visitor(state);
    std::vector<DfPtr> roots;
    int deepest = 0;
    // Every member the version's router has (the set changes between versions).
    EXPECT_GE(router->size(), 15u);
    EXPECT_TRUE(router->contains("final_density"));
    for (const auto& [key, value] : router->items()) {
      // A fresh list for each member, so a failure names the member that holds the unknown kind.
      std::vector<std::string> unknown;
      ParseContext context{0, &unknown};
      auto parsed = parse_df(value, context);
      ASSERT_TRUE(parsed.has_value()) << key << ": " << parsed.error();
      EXPECT_TRUE(unknown.empty()) << key << ": unknown kind '" << unknown.front() << "'";
      auto bound = map_all(*parsed, visitor, graphs.registry);
      ASSERT_TRUE(bound.has_value()) << key << ": " << bound.error();
      // Kept so that the cost below is estimated over the whole router, not one member at a time.
      roots.push_back(*bound);
      std::map<const Df*, int> memo;
      deepest = std::max(deepest, graph_depth(**bound, memo));
      // Samples one point at the origin column and one far out with negative y and z. Only NaN
      // fails here; an infinite value would pass.
      for (const Position& p : {Position{0, 64, 0}, Position{1234, -40, -5678}}) {
        EXPECT_FALSE(std::isnan(Df::compute(**bound, p, graphs.registry))) << key;
      }
    }
    // The nesting limit leaves vanilla graphs plenty of room.
    EXPECT_LT(deepest, kMaxGraphDepth / 4);
    RecordProperty(id + "_depth", deepest);
    // So does the evaluation budget, which refuses graphs that branch out.
    const EvaluationCostEstimate cost = estimate_evaluation_cost(roots);
    EXPECT_LT(cost.nodes, kMaxEvaluationCost / 4) << cost.nodes;
    EXPECT_TRUE(check_evaluation_cost(roots));
    RecordProperty(id + "_nodes_per_point", static_cast<int>(cost.nodes));
  }
}

// The suffix turns "1_19" into "v1_19". GoogleTest accepts only letters, digits and underscores in
// such names, which the underscored version keys satisfy.
INSTANTIATE_TEST_SUITE_P(AllVersions, VanillaVersion, ::testing::ValuesIn(testing::vanilla_version_keys()),
                         [](const auto& info) { return "v" + info.param; });

}  // namespace
}  // namespace strandel::worldgen
