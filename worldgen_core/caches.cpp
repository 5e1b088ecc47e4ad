#include "worldgen_core/caches.hpp"

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "common/convert.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen {

namespace {
constexpr std::size_t kInitialSlots = 64;
}

std::size_t CornerCache::hash(std::uint64_t x, std::uint64_t y, std::uint64_t z) {
  // Corner coordinates are whole numbers, whose low mantissa bits are zero, so
  // the words are mixed thoroughly before their low bits pick a slot.
  std::uint64_t h = x ^ std::rotl(y, 21) ^ std::rotl(z, 42);
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

const double* CornerCache::find(double x, double y, double z) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t bx = double_bits(x), by = double_bits(y), bz = double_bits(z);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(bx, by, bz) & mask;; i = (i + 1) & mask) {
    if (!used_[i]) return nullptr;
    const Slot& s = slots_[i];
    if (s.x == bx && s.y == by && s.z == bz) return &s.value;
  }
}

void CornerCache::insert(double x, double y, double z, double value) {
  if (size_ >= kMaxEntries) {
    std::fill(used_.begin(), used_.end(), std::uint8_t{0});
    size_ = 0;
  }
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
    std::size_t i = hash(s.x, s.y, s.z) & mask;
    while (used_[i]) i = (i + 1) & mask;
    used_[i] = 1;
    slots_[i] = s;
  }
}

void CornerCache::release() {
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
      if (child && seen.insert(child.get()).second) stack.push_back(child.get());
    });
  }
}

}  // namespace strandel::worldgen
