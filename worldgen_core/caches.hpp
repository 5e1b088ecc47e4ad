#pragma once
// Evaluation state of the cache kinds. It lives inside the graph nodes, so a
// graph belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace strandel::worldgen {

struct FlatCacheState {
  bool present = false;
  std::int32_t qx = 0, qz = 0;  // quart column
  double value = 0.0;
};

struct Cache2dState {
  bool present = false;
  double x = 0.0, z = 0.0;
  double value = 0.0;
};

struct CacheOnceState {
  bool present = false;
  double x = 0.0, y = 0.0, z = 0.0;
  double value = 0.0;
};

// Corner values of one interpolation node, keyed by the bit patterns of the
// corner's three doubles (so 0.0 and -0.0 are different corners). Open
// addressing with linear probing; at most kMaxEntries are kept, and inserting
// into a full cache empties it first.
class CornerCache {
 public:
  static constexpr std::size_t kMaxEntries = 262144;

  // The stored value, or nullptr.
  const double* find(double x, double y, double z) const;
  void insert(double x, double y, double z, double value);
  // Drops every entry and the storage.
  void release();
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t x, y, z;
    double value;
  };
  static std::size_t hash(std::uint64_t x, std::uint64_t y, std::uint64_t z);
  void grow();

  std::vector<Slot> slots_;
  std::vector<std::uint8_t> used_;
  std::size_t size_ = 0;
};

}  // namespace strandel::worldgen
