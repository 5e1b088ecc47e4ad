#pragma once
// What the page keeps of itself in the program: the area it shows, the open
// world, the marks. A web process can die at any time; the page reloaded
// after that reads this record at start and comes back to where it was. It
// lives in memory only, so a new start of the program begins afresh.

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// The areas of the page that hold changes not yet saved or applied, as the
// page last said. Closing the window then keeps it open once, for the page
// to ask whether to save them, quit without them or stay; a second close
// while it asks quits. The page saying its areas again (after "Stay") makes
// the next close ask again.
class UnsavedWork {
 public:
  void set(std::vector<std::string> areas);
  // The areas to ask about when the window should stay for the page to
  // ask (once per time the page said them); nothing when it may close.
  std::optional<std::vector<std::string>> ask_before_closing();

 private:
  std::mutex mutex_;
  std::vector<std::string> areas_;
  bool asked_ = false;
};

}  // namespace strandel
