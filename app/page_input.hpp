#pragma once
// The keys that came before each press of the mouse on the web view. WebKit
// hands the page one key at a time, each once the page took the one before,
// while a mouse press goes its own way: on a busy machine a click reaches the
// page before keys typed ahead of it. The shell sees every key and press in
// the order they were made, so it notes them here; the page asks, for a press
// it holds, when the last keys before it went down, and lets the press act
// once they have landed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace strandel {

// The last keys before a press: how long before the press they went down,
// and how many went down in that same millisecond (a busy X server stamps
// the keys it takes together alike).
struct KeysAhead {
  std::uint32_t gap_ms = 0;
  std::uint32_t count = 0;
};

class KeysBeforePresses {
 public:
  // The times are the X server's, in milliseconds of the monotonic clock,
  // wrapping at 2^32; `keycode` tells keys of one millisecond apart.
  void note_key(std::uint32_t at, std::uint32_t keycode);  // a key press the web view took
  void note_press(std::uint32_t at);                       // a mouse button pressed on the web view

  // The last keys before a press the page saw. `page_presses` are the times
  // of the last presses it saw, on its own clock in milliseconds, the one
  // asked about last; the page's clock counts as the server's from an
  // offset of its own, found where the most of them line up with the
  // presses noted here. `pressed_at` is the press asked about on the epoch
  // clock, which tells presses apart when the others do not (WebKit's
  // epoch is off by some tens of milliseconds); `epoch_now` and
  // `server_now` are the same moment on both clocks. Nothing when no key
  // came before that press or no press noted is that one.
  std::optional<KeysAhead> keys_ahead(std::span<const double> page_presses, double pressed_at, double epoch_now,
                                      std::uint32_t server_now) const;

  // The same moment on both clocks, now.
  static double epoch_now();
  static std::uint32_t server_now();

 private:
  struct Press {
    std::uint32_t at = 0;
    std::optional<std::uint32_t> key;  // when the last keys before it went down
    std::uint32_t keys = 0;            // how many did then
  };
  static constexpr std::size_t kKept = 16;

  mutable std::mutex mutex_;
  std::optional<std::uint32_t> last_key_;
  std::vector<std::uint32_t> last_keycodes_;  // the keys of that millisecond
  std::array<Press, kKept> presses_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

}  // namespace strandel
