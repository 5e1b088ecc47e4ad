#pragma once
// Keys and mouse presses on their way into the web view, kept in the order
// they were made. WebKit hands the page one key at a time, each once the
// page took the one before, while a press of the mouse goes its own way: on
// a busy machine a click would reach the page before keys typed ahead of it,
// and the button would act on part of the value, or count as disabled
// because the keys that enable it had not landed yet. So a press waits here
// until the page has taken every key the web view was handed before it, and
// whatever comes after a waiting press waits behind it. The page says each
// key it takes (key down and key up alike) and the shell counts the keys it
// hands over: counting, not clocks, so it holds however late the page takes
// the first key.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace strandel {

enum class InputKind { key, press, other };

// A key event as the window system stamps it: the same event handed to the
// web view a second time (WebKit gives a key the page left alone back to
// GTK, which passes it through the view again) has the same stamp.
struct KeyStamp {
  bool down = false;
  std::uint32_t time = 0;
  std::uint32_t keycode = 0;
  bool operator==(const KeyStamp&) const = default;
};

template <class Event>
class InputOrder {
 public:
  // An event from the window system. Answers true when it goes on to the
  // web view at once: nothing waits and, for a press, every key handed
  // before it has landed. Else `keep()` makes the event to keep, which goes
  // on later through the `hand` of key_landed or settle.
  template <class Keep>
  bool arrive(InputKind kind, Keep&& keep) {
    if (kept_.empty() && (kind != InputKind::press || landed_ == handed_)) {
      if (kind == InputKind::key) ++handed_;
      return true;
    }
    kept_.emplace_back(kind, keep());
    return false;
  }

  // The page took a key: what waited for it goes on.
  template <class Hand>
  void key_landed(Hand&& hand) {
    // Never more than were handed: a key the page saw that the shell did
    // not count must not let a later press overtake its own keys.
    landed_ = std::min(landed_ + 1, handed_);
    release(hand);
  }

  // Counts every key handed as landed and lets what waits go on: a new page
  // starts counting afresh, and keys that never reach the page (an input
  // method kept them) must not hold a press for ever.
  template <class Hand>
  void settle(Hand&& hand) {
    landed_ = handed_;
    release(hand);
  }

  // The page is gone: what waits for it is given to `drop`, and counting
  // starts afresh.
  template <class Drop>
  void forget(Drop&& drop) {
    for (auto& [kind, event] : kept_) drop(std::move(event));
    kept_.clear();
    handed_ = landed_ = 0;
  }

  bool waiting() const { return !kept_.empty(); }
  std::uint64_t landed() const { return landed_; }
  std::uint64_t handed() const { return handed_; }

  // True for a key event handed to the web view a moment ago, seen again as
  // WebKit passes it back; such a key goes on at once and counts once.
  bool seen_again(const KeyStamp& stamp) const {
    return std::find(stamps_.begin(), stamps_.end(), stamp) != stamps_.end();
  }
  // A key event that went to the web view, to know it again.
  void note_handed(const KeyStamp& stamp) {
    stamps_[next_stamp_] = stamp;
    next_stamp_ = (next_stamp_ + 1) % stamps_.size();
  }

 private:
  template <class Hand>
  void release(Hand& hand) {
    while (!kept_.empty()) {
      auto& [kind, event] = kept_.front();
      if (kind == InputKind::press && landed_ != handed_) return;
      if (kind == InputKind::key) ++handed_;
      Event going = std::move(event);
      kept_.pop_front();
      hand(std::move(going));
    }
  }

  std::deque<std::pair<InputKind, Event>> kept_;
  std::uint64_t handed_ = 0;  // keys handed to the web view
  std::uint64_t landed_ = 0;  // of those, the ones the page took
  std::array<KeyStamp, 64> stamps_{};
  std::size_t next_stamp_ = 0;
};

}  // namespace strandel
