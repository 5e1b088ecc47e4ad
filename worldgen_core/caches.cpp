/*
 * Stores the corner values of interpolation nodes in a hash table, and walks density graphs to
 * free those tables or to switch on caching of several columns. CornerCache probes linearly from a
 * mixed hash; insert() empties a full table and doubles a half-full one before it looks for a
 * slot, so the probe loops can count on meeting a free one. The column switch asks YDependence
 * about each Cache2d argument it reaches and sets its flags only after the whole walk has passed.
 */
#include "worldgen_core/caches.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <unordered_set>

#include "common/convert.hpp"
#include "worldgen_core/density.hpp"
#include "worldgen_core/eval_detail.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::worldgen {

namespace {
// Must be a power of two: slots are picked with capacity - 1 as a mask, and grow() only doubles.
constexpr std::size_t kInitialSlots = 64;
}

[[gnu::always_inline]] inline std::size_t CornerCache::hash(std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  // Corner coordinates are whole numbers, whose low mantissa bits are zero, so
  // the words are mixed thoroughly before their low bits pick a slot.
  std::uint64_t h = x ^ std::rotl(y, 21) ^ std::rotl(z, 42);
  // A multiplication carries bits only upwards, so each shift first folds the high bits down. The
  // pattern of 1.0, for one, has its low 52 bits all zero.
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

const double* CornerCache::find(double x, double y, double z) const {
  // An empty table has no usable mask, as 0 - 1 wraps to all ones. The pointer returned further
  // down aims into slots_, so a later insert() or release() can invalidate it.
  if (slots_.empty()) return nullptr;
  const std::uint64_t bx = double_bits(x), by = double_bits(y), bz = double_bits(z);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(bx, by, bz) & mask;; i = (i + 1) & mask) {
    // Entries are never removed singly, so a run has no holes and the first unused slot proves the
    // key absent.
    if (!used_[i]) return nullptr;
    const Slot& s = slots_[i];
    if (s.x == bx && s.y == by && s.z == bz) return &s.value;
  }
}

void CornerCache::insert(double x, double y, double z, double value) {
  // This comes before the key is looked up, so even overwriting a key empties a full table. Growth
  // is decided just as early: with 32 entries in 64 slots, (32 + 1) * 2 = 66 exceeds 64 and the
  // table goes to 128. The limit of 8192 entries fills half of 16384 slots, the largest capacity
  // reached.
  if (size_ >= kMaxEntries) clear();
  // Load stays at or below one half.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t bx = double_bits(x), by = double_bits(y), bz = double_bits(z);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(bx, by, bz) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!used_[i]) {
      used_[i] = 1;
      s = Slot{bx, by, bz, value};
      ++size_;
      return;
    }
    if (s.x == bx && s.y == by && s.z == bz) {
      // The key is already counted, so size_ stays as it is.
      s.value = value;
      return;
    }
  }
}

void CornerCache::grow() {
  std::vector<Slot> old_slots = std::move(slots_);
  std::vector<std::uint8_t> old_used = std::move(used_);
  const std::size_t capacity = old_slots.empty() ? kInitialSlots : old_slots.size() * 2;
  slots_.assign(capacity, Slot{});
  used_.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t j = 0; j < old_slots.size(); ++j) {
    if (!old_used[j]) continue;
    const Slot& s = old_slots[j];
    // The wider mask can move an entry's home slot, so each is hashed again. Keys are unique here,
    // so the first free slot will do without comparing.
    std::size_t i = hash(s.x, s.y, s.z) & mask;
    while (used_[i]) i = (i + 1) & mask;
    used_[i] = 1;
    slots_[i] = s;
  }
}

void CornerCache::clear() {
  if (size_ == 0) return;
  // The slots keep their old contents; used_ alone decides whether one counts.
  std::fill(used_.begin(), used_.end(), std::uint8_t{0});
  size_ = 0;
}

void CornerCache::release() {
  // Swapping with an empty temporary gives the memory back, which clearing the vector would not
  // do.
  std::vector<Slot>().swap(slots_);
  std::vector<std::uint8_t>().swap(used_);
  size_ = 0;
}

void Df::clear_transient_caches(const Df& node) {
  // Iterative and visiting each shared node once: bound graphs share
  // subgraphs, and walking every path could take exponential time.
  std::vector<const Df*> stack{&node};
  std::unordered_set<const Df*> seen{&node};
  while (!stack.empty()) {
    const Df* current = stack.back();
    stack.pop_back();
    if (const auto* interpolated = std::get_if<df::Interpolated>(&current->data)) interpolated->corners.release();
    Df::for_each_child(*current, [&](const DfPtr& child) {
      // Nodes are marked when pushed, not when popped, so a node with several parents is on the
      // stack at most once.
      if (child && seen.insert(child.get()).second) stack.push_back(child.get());
    });
  }
}

namespace detail {

// True means "may depend on y", so a null node or one nested too deep gets the cautious answer,
// which makes enable_column_caches() refuse.
bool YDependence::of(const Df* node, int depth) {
  if (!node || depth > kMaxGraphDepth) return true;
  if (auto found = known_.find(node); found != known_.end()) return found->second;
  known_[node] = true;  // in progress: a cycle depends on y
  const bool result = compute(*node, depth + 1);
  known_[node] = result;
  return result;
}

bool YDependence::compute(const Df& node, int depth) {
  switch (node.kind()) {
    case DfKind::Constant:
    case DfKind::EndIslands:
    case DfKind::ImageTessellation:
    case DfKind::Unsupported:
    case DfKind::FlatCache:  // evaluates its argument at y = 0
      return false;
    case DfKind::Reference: {
      auto found = registry_.functions.find(node.as<df::Reference>().id);
      // An id that is not registered counts as dependent, since nothing is known about what it
      // would evaluate.
      return found == registry_.functions.end() || of(found->second.get(), depth);
    }
    case DfKind::Shift:
      return node.as<df::Shift>().kind == ShiftKind::ShiftXyz;
    case DfKind::Coordinate:
      return node.as<df::Coordinate>().axis == Axis::Y;
    case DfKind::ClampedGradient:
      return node.as<df::ClampedGradient>().axis == Axis::Y;
    case DfKind::CacheAllInCell:
    case DfKind::Cache2d:
    case DfKind::CacheOnce:
    case DfKind::BlendDensity:
    case DfKind::Clamp:
    case DfKind::Mapped:
    case DfKind::TwoArgs:
    case DfKind::RangeChoice:
    case DfKind::MathUnary:
    case DfKind::MathDyadic:
    case DfKind::Distance:
    case DfKind::DotProduct:
    case DfKind::OrElse:
    case DfKind::GappedGridSquareSpiral: {
      bool any = false;
      // These kinds read y only through their children. Once one child depends on it, the
      // remaining ones are no longer examined.
      Df::for_each_child(node, [&](const DfPtr& child) { any = any || of(child.get(), depth); });
      return any;
    }
    case DfKind::SplineNode: {
      // A spline follows its coordinates, which are not children.
      std::vector<const Spline*> splines{node.as<df::SplineNode>().spline.get()};
      while (!splines.empty()) {
        const Spline* spline = splines.back();
        splines.pop_back();
        if (!spline) continue;
        // A constant spline evaluates no coordinate. For the others, one coordinate that depends
        // on y settles the answer for the whole nest.
        if (!spline->is_constant() && of(spline->coordinate.get(), depth)) return true;
        for (const auto& value : spline->values) splines.push_back(value.get());
      }
      return false;
    }
    default:
      // Noises, gradients in y, interpolation, searches and shifted or
      // differentiated arguments.
      return true;
  }
}

}  // namespace detail

// Returns false, with every flag left as it was, if one Cache2d cannot take several columns.
// Registered functions are starting points too, because a Reference names its target by id.
bool Df::enable_column_caches(const std::vector<const Df*>& roots, const DfRegistry& registry) {
  std::vector<const Df*> stack;
  std::unordered_set<const Df*> seen;
  auto push = [&](const Df* node) {
    if (node && seen.insert(node).second) stack.push_back(node);
  };
  for (const Df* root : roots) push(root);
  for (const auto& [id, node] : registry.functions) push(node.get());
  std::vector<const df::FlatCache*> flat;
  std::vector<const df::Cache2d*> two_d;
  detail::YDependence depends_on_y(registry);
  while (!stack.empty()) {
    const Df* current = stack.back();
    stack.pop_back();
    if (const auto* n = std::get_if<df::FlatCache>(&current->data)) flat.push_back(n);
    if (const auto* n = std::get_if<df::Cache2d>(&current->data)) {
      // A Cache2d is keyed by x and z alone. If its argument depends on y, it returns the value of
      // whichever y filled the entry, so keeping columns for longer would change results.
      if (depends_on_y.of(n->argument.get())) return false;
      two_d.push_back(n);
    }
    Df::for_each_child(*current, [&](const DfPtr& child) { push(child.get()); });
    // Spline coordinates are not children, but are evaluated all the same.
    if (const auto* n = std::get_if<df::SplineNode>(&current->data)) {
      std::vector<const Spline*> splines{n->spline.get()};
      while (!splines.empty()) {
        const Spline* spline = splines.back();
        splines.pop_back();
        if (!spline) continue;
        push(spline->coordinate.get());
        for (const auto& value : spline->values) splines.push_back(value.get());
      }
    }
  }
  // A FlatCache needs no such test, as it evaluates its argument at y = 0.
  for (const df::FlatCache* n : flat) n->column_slots = true;
  for (const df::Cache2d* n : two_d) n->column_slots = true;
  return true;
}

}  // namespace strandel::worldgen
