/*
 * Finds the biome whose climate box lies nearest to a point, using the game's integer arithmetic.
 * BiomeParameters::create() quantizes each entry into a leaf box, and TreeBuilder splits the
 * leaves into buckets recursively and joins them under parents whose boxes enclose them. At run
 * time ClimateSampler evaluates its density roots at a block, the values are quantized the same
 * way, and search() descends only into boxes nearer than the best leaf so far. That leaf is
 * carried from one lookup to the next, so the outcome of a tie depends on the lookups before it.
 */
#include "worldgen_core/climate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/convert.hpp"
#include "worldgen_core/noise_router.hpp"
#include "worldgen_core/parse.hpp"

namespace strandel::worldgen {

namespace {

// The position of a key is its axis number, and ClimateSampler::from_router() lists its roots in
// the same order. Axis 6, the offset, has no key here.
constexpr std::string_view kParameterKeys[6] = {"temperature", "humidity", "continentalness",
                                                "erosion",     "depth",    "weirdness"};

using Range = RNode::Range;
using Space = std::array<Range, kClimateAxes>;

// Java long arithmetic: wrapping, and Math.abs(Long.MIN_VALUE) stays negative.
std::int64_t java_abs(std::int64_t v) { return v < 0 ? wrapping_neg(v) : v; }
// The division truncates towards zero: the range -3 to 0 has midpoint -1, not -2.
std::int64_t midpoint(const Range& r) { return wrapping_add(r.min, r.max) / 2; }

// Climate.Parameter.distance: how far the value lies outside the range.
std::int64_t axis_distance(const Range& r, std::int64_t v) {
  // For the range 2000 to 5000, a value of 7000 gives above = 2000, and 500 gives below = 1500.
  // With 3000 both differences are negative and the distance is 0.
  const std::int64_t above = wrapping_sub(v, r.max);
  const std::int64_t below = wrapping_sub(r.min, v);
  return above > 0 ? above : std::max<std::int64_t>(below, 0);
}

// The squared distance from the target to the node's box. A parent's box encloses its children's,
// so short of overflow its distance is no larger than theirs, which is what lets search() skip
// whole subtrees.
std::int64_t distance(const RNode& node, const ClimateTarget& target) {
  std::int64_t sum = 0;
  for (std::size_t a = 0; a < kClimateAxes; ++a) {
    const std::int64_t d = axis_distance(node.space[a], target[a]);
    sum = wrapping_add(sum, wrapping_mul(d, d));
  }
  return sum;
}

class TreeBuilder {
 public:
  TreeBuilder(BiomeSearchTree& tree, std::int64_t children_per_node) : tree_(tree), width_(children_per_node) {}

  // Builds the subtree over the given nodes (their indices) and returns its index.
  std::int32_t build(std::vector<std::int32_t> nodes) {
    // A lone node stands for itself, so a bucket of one adds no parent, and a tree with one entry
    // has a leaf as its root.
    if (nodes.size() == 1) return nodes.front();
    if (static_cast<std::int64_t>(nodes.size()) <= width_) {
      // The order of children matters beyond speed: search() visits them in this order and keeps
      // the first of several equally near leaves. The sort has to be stable for the same reason.
      std::stable_sort(nodes.begin(), nodes.end(), [&](std::int32_t a, std::int32_t b) {
        return spread_of(space(a)) < spread_of(space(b));
      });
      return add_parent(nodes);
    }
    // Bucket along each axis in turn; the axis whose buckets are smallest wins.
    std::int64_t best_cost = std::numeric_limits<std::int64_t>::max();
    std::vector<std::vector<std::int32_t>> best;
    std::size_t best_axis = 0;
    for (std::size_t axis = 0; axis < kClimateAxes; ++axis) {
      // The same vector is sorted again for each axis. The comparator goes through all axes, so an
      // earlier order survives only between nodes whose midpoints agree on every one.
      sort_nodes(nodes, axis, false);
      auto buckets = bucketize(nodes);
      std::int64_t cost = 0;
      for (const auto& bucket : buckets) cost = wrapping_add(cost, cost_of(space_of(bucket)));
      // On equal cost the earlier axis stays. The test for empty accepts the first axis even if
      // its cost equals the starting maximum.
      if (best_cost > cost || best.empty()) {
        best_cost = cost;
        best_axis = axis;
        best = std::move(buckets);
      }
    }
    // The buckets themselves, ordered by their own boxes.
    std::vector<Space> spaces;
    // Indices are sorted instead of buckets, so that each box is computed once and stays paired
    // with its bucket.
    std::vector<std::size_t> order(best.size());
    for (std::size_t i = 0; i < best.size(); ++i) {
      spaces.push_back(space_of(best[i]));
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return less(spaces[a], spaces[b], best_axis, true);
    });
    std::vector<std::int32_t> children;
    // Each subtree is finished before its parent is added, so a node's children always have lower
    // indices than the node itself.
    for (std::size_t i : order) children.push_back(build(std::move(best[i])));
    return add_parent(children);
  }

  std::int32_t add_leaf(const Space& space, std::int32_t entry) {
    // A child count of 0 is what marks a leaf to search(); only then is entry an index into the
    // biomes.
    tree_.nodes.push_back(RNode{space, 0, 0, entry});
    return static_cast<std::int32_t>(tree_.nodes.size() - 1);
  }

 private:
  const Space& space(std::int32_t node) const { return tree_.nodes[node].space; }

  // The sort key of a small node's children: the sum of |midpoint| over the axes.
  static std::int64_t spread_of(const Space& s) {
    std::int64_t key = 0;
    for (const Range& r : s) key = wrapping_add(key, java_abs(midpoint(r)));
    return key;
  }

  // The summed extents of the box over all axes; a low total over the buckets means a compact
  // split.
  static std::int64_t cost_of(const Space& s) {
    std::int64_t cost = 0;
    for (const Range& r : s) cost = wrapping_add(cost, java_abs(wrapping_sub(r.max, r.min)));
    return cost;
  }

  // The game's comparator: midpoints (or their absolute values) compared
  // axis by axis, starting at `first` and wrapping round.
  static bool less(const Space& a, const Space& b, std::size_t first, bool absolute) {
    // Starting at axis 4, for example, ties are broken by 5, 6, 0, 1, 2 and 3 in turn.
    for (std::size_t k = 0; k < kClimateAxes; ++k) {
      const std::size_t axis = (first + k) % kClimateAxes;
      std::int64_t ka = midpoint(a[axis]), kb = midpoint(b[axis]);
      if (absolute) {
        ka = java_abs(ka);
        kb = java_abs(kb);
      }
      if (ka != kb) return ka < kb;
    }
    return false;
  }

  void sort_nodes(std::vector<std::int32_t>& nodes, std::size_t axis, bool absolute) const {
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&](std::int32_t a, std::int32_t b) { return less(space(a), space(b), axis, absolute); });
  }

  // Consecutive runs of width^k nodes, k = floor(log(n - 0.01) / log(width)).
  std::vector<std::vector<std::int32_t>> bucketize(const std::vector<std::int32_t>& nodes) const {
    const double n = static_cast<double>(nodes.size());
    // With a width of 6, 36 nodes give log(35.99) / log(6), just under 2, so k = 1 and there are
    // six buckets of 6. With 37 nodes k = 2, giving one bucket of 36 and one of 1. Without the
    // 0.01, 36 nodes could land in a single bucket.
    const int k = saturating_i32(std::floor(std::log(n - 0.01) / std::log(static_cast<double>(width_))));
    // For more than width_ nodes the size stays below the node count, so there are at least two
    // buckets and the recursion in build() ends.
    std::size_t size = 1;
    for (int i = 0; i < k; ++i) size *= static_cast<std::size_t>(width_);
    std::vector<std::vector<std::int32_t>> buckets;
    for (std::size_t start = 0; start < nodes.size(); start += size) {
      const std::size_t end = std::min(nodes.size(), start + size);
      buckets.emplace_back(nodes.begin() + static_cast<std::ptrdiff_t>(start),
                           nodes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return buckets;
  }

  Space space_of(const std::vector<std::int32_t>& nodes) const {
    Space out;
    for (std::size_t a = 0; a < kClimateAxes; ++a) {
      // Starting from an inverted range lets the first node set both ends.
      Range r{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
      for (std::int32_t node : nodes) {
        r.min = std::min(r.min, space(node)[a].min);
        r.max = std::max(r.max, space(node)[a].max);
      }
      out[a] = r;
    }
    return out;
  }

  // Children of one node are stored next to each other.
  std::int32_t add_parent(const std::vector<std::int32_t>& children) {
    // Taken before the copies are appended. With 10 nodes stored and children 2, 5 and 7, the
    // copies go to 10, 11 and 12, first is 10 and the parent becomes node 13.
    const auto first = static_cast<std::int32_t>(tree_.nodes.size());
    for (std::int32_t child : children) tree_.nodes.push_back(tree_.nodes[child]);
    // The copies are now the children; their own children stay where they are.
    RNode parent{space_of(children), first, static_cast<std::int32_t>(children.size()), -1};
    tree_.nodes.push_back(parent);
    return static_cast<std::int32_t>(tree_.nodes.size() - 1);
  }

  BiomeSearchTree& tree_;
  std::int64_t width_;
};

// RTree.SubTree.search: children nearer than the best so far are searched,
// starting from the candidate (the previous result).
std::int32_t search(const BiomeSearchTree& tree, std::int32_t node_index, const ClimateTarget& target,
                    std::int32_t candidate) {
  const RNode& node = tree.nodes[node_index];
  if (node.child_count == 0) return node_index;
  // A negative candidate means there is no earlier result. Otherwise its distance is measured
  // anew, because the target has changed since it was found.
  std::int64_t best = candidate >= 0 ? distance(tree.nodes[candidate], target) : std::numeric_limits<std::int64_t>::max();
  for (std::int32_t i = node.first_child; i < node.first_child + node.child_count; ++i) {
    const std::int64_t m = distance(tree.nodes[i], target);
    // The comparison is strict, so a box exactly as far away as the candidate is not entered and
    // the candidate wins the tie.
    if (best > m) {
      const std::int32_t found = search(tree, i, target, candidate);
      // For a leaf the search returns i itself and m can be reused. A subtree with nothing nearer
      // hands back the candidate, whose distance equals best, so nothing changes.
      const std::int64_t n = found == i ? m : distance(tree.nodes[found], target);
      if (best > n) {
        best = n;
        candidate = found;
      }
    }
  }
  return candidate;
}

}  // namespace

// The value is narrowed to float before scaling, and the product is a float too: 0.5 becomes 5000.
// Box limits and targets must both pass through here to be comparable.
std::int64_t quantize_climate(double v) { return saturating_i64(to_float(v) * 10000.0f); }

ClimateTarget quantize_target(const ClimateValues& values) {
  // Axis 6 has no climate value and stays 0, so a leaf's offset adds its own square to the
  // distance and makes that biome less likely to win.
  ClimateTarget target{};
  for (std::size_t a = 0; a < values.size(); ++a) target[a] = quantize_climate(values[a]);
  return target;
}

int search_tree_children(std::string_view version_key) {
  return version_key == "1_19" ? kLegacySearchTreeChildren : kSearchTreeChildren;
}

// Quart 5 becomes block 20. The product wraps as a Java int does: 536870912 gives -2147483648.
std::int32_t quart_to_block(double quart) { return wrapping_mul<std::int32_t>(wrapping_i32(quart), 4); }

ParamPoint ParamPoint::from_json(const json& value) {
  ParamPoint point;
  for (std::size_t a = 0; a < 6; ++a) {
    const json* member = find_member(value, kParameterKeys[a]);
    if (!member) continue;
    // An array gives the minimum and then the maximum, with 0 for an element that is not a number.
    // A plain number sets both ends, and an absent key leaves the range at its default.
    if (member->is_array()) {
      if (member->size() > 0) point.ranges[a].min = json_number((*member)[0]).value_or(0.0);
      if (member->size() > 1) point.ranges[a].max = json_number((*member)[1]).value_or(0.0);
    } else if (auto n = json_number(*member)) {
      point.ranges[a] = {*n, *n};
    }
  }
  if (const json* offset = find_member(value, "offset")) point.offset = json_number(*offset).value_or(0.0);
  return point;
}

std::expected<BiomeParameters, std::string> BiomeParameters::create(
    std::vector<std::pair<ParamPoint, std::string>> entries, int children_per_node) {
  // The sole failure. Past this point the tree holds at least one leaf, which find() needs to have
  // a biome to return.
  if (entries.empty()) return std::unexpected(std::string("At least one point is required to build search tree"));
  auto tree = std::make_shared<BiomeSearchTree>();
  tree->biomes.reserve(entries.size());
  // Leaves and parents: fewer than two nodes per entry, plus the child copies.
  tree->nodes.reserve(entries.size() * 4);
  // A width of 1 would make the logarithm in bucketize() a zero divisor, so two is the minimum.
  TreeBuilder builder(*tree, std::max(children_per_node, 2));
  std::vector<std::int32_t> leaves;
  leaves.reserve(entries.size());
  for (auto& [point, biome] : entries) {
    Space space;
    for (std::size_t a = 0; a < 6; ++a) {
      space[a] = {quantize_climate(point.ranges[a].min), quantize_climate(point.ranges[a].max)};
    }
    const std::int64_t offset = quantize_climate(point.offset);
    space[6] = {offset, offset};
    // The leaf takes the index that its biome is about to get, so this must come before the
    // push_back below.
    leaves.push_back(builder.add_leaf(space, static_cast<std::int32_t>(tree->biomes.size())));
    tree->biomes.push_back(std::move(biome));
  }
  tree->root = builder.build(std::move(leaves));
  BiomeParameters out;
  out.tree_ = std::move(tree);
  return out;
}

const std::string& BiomeParameters::find(const ClimateValues& values) { return find(quantize_target(values)); }

const std::string& BiomeParameters::find(const ClimateTarget& target) {
  const BiomeSearchTree& tree = *tree_;
  // Neighbouring lookups often end in the same leaf, and starting from it rules out most boxes
  // early. The lookup therefore changes this object, while the tree is only read.
  last_leaf_ = search(tree, tree.root, target, last_leaf_);
  return tree.biomes[tree.nodes[last_leaf_].entry];
}

ClimateSampler ClimateSampler::from_router(const NoiseRouter& router) {
  const auto& f = router.fields;
  // The order must match kParameterKeys, since values and ranges are paired by index alone:
  // vegetation serves as humidity and ridges as weirdness.
  return ClimateSampler{{f[NoiseRouter::kTemperature], f[NoiseRouter::kVegetation], f[NoiseRouter::kContinents],
                         f[NoiseRouter::kErosion], f[NoiseRouter::kDepth], f[NoiseRouter::kRidges]}};
}

ClimateValues ClimateSampler::sample(double x, double y, double z, const DfRegistry& registry) const {
  // The arguments are quart coordinates, while the density functions take blocks. Every root is
  // evaluated at this one position and must not be null.
  const Position block{static_cast<double>(quart_to_block(x)), static_cast<double>(quart_to_block(y)),
                       static_cast<double>(quart_to_block(z))};
  ClimateValues values{};
  for (std::size_t a = 0; a < roots.size(); ++a) values[a] = Df::compute(*roots[a], block, registry);
  return values;
}

}  // namespace strandel::worldgen
