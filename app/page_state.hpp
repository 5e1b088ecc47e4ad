#pragma once
// What the page keeps of itself in the program: the area it shows, the open
// world, the marks. A web process can die at any time; the page reloaded
// after that reads this record at start and comes back to where it was. It
// lives in memory only, so a new start of the program begins afresh.

#include <cstddef>
#include <expected>
#include <mutex>
#include <string>

#include "common/json.hpp"

namespace strandel {

inline constexpr std::size_t kMaxPageStateBytes = 64u << 10;

class PageStateSlot {
 public:
  // A JSON object of at most kMaxPageStateBytes as compact text.
  std::expected<void, std::string> save(json state);
  // The last saved object, or null.
  json load() const;

 private:
  mutable std::mutex mutex_;
  json state_;
};

}  // namespace strandel
