#pragma once
// Evaluation state of the cache kinds. It lives inside the graph nodes, so a
// graph belongs to one thread at a time.

#include <bit>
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

// Several columns of a flat or 2D cache at once: the corners of an
// interpolation cell lie in neighbouring columns, which a single entry would
// evict from each other at every step of a column scan. Slot s holds the
// columns whose parities (in quarts, or cells of the End's island grid) are s.
inline constexpr std::size_t kColumnSlots = 4;
template <class Entry>
struct ColumnSlots {
  Entry slots[kColumnSlots];
};

// The last value of the End's island function per island grid column.
struct EndIslandsEntry {
  bool present = false;
  std::int32_t bx = 0, bz = 0;
  double value = 0.0;
};

struct CacheOnceState {
  bool present = false;
  double x = 0.0, y = 0.0, z = 0.0;
  double value = 0.0;
};

// The last value of a noise node and the point it was sampled at, by the bit
// patterns of the point's doubles. One graph often asks a noise twice at a
// point (a choice's input and then its branch), and a noise without a y
// scale once per height of a column. A copy of the node starts empty: its
// noise may be bound anew.
class PointMemo {
 public:
  PointMemo() = default;
  PointMemo(const PointMemo&) noexcept {}
  PointMemo& operator=(const PointMemo&) noexcept {
    present_ = false;
    return *this;
  }

  const double* find(double x, double y, double z) const {
    return present_ && x_ == std::bit_cast<std::uint64_t>(x) && y_ == std::bit_cast<std::uint64_t>(y) &&
                   z_ == std::bit_cast<std::uint64_t>(z)
               ? &value_
               : nullptr;
  }
  double store(double x, double y, double z, double value) {
    present_ = true;
    x_ = std::bit_cast<std::uint64_t>(x);
    y_ = std::bit_cast<std::uint64_t>(y);
    z_ = std::bit_cast<std::uint64_t>(z);
    value_ = value;
    return value;
  }

 private:
  bool present_ = false;
  std::uint64_t x_ = 0, y_ = 0, z_ = 0;
  double value_ = 0.0;
};

// Corner values of one interpolation node, keyed by the bit patterns of the
// corner's three doubles (so 0.0 and -0.0 are different corners). Open
// addressing with linear probing; at most kMaxEntries are kept, and inserting
// into a full cache empties it first. Neighbouring samples share corners
// only with the last few rows, so a small table serves as well as a large
// one, and its storage (about half a megabyte) can stay from tile to tile
// instead of being allocated and grown again for each.
class CornerCache {
 public:
  static constexpr std::size_t kMaxEntries = 8192;

  // The stored value, or nullptr.
  const double* find(double x, double y, double z) const;
  void insert(double x, double y, double z, double value);
  // Drops every entry, keeping the storage.
  void clear();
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
