#pragma once
// Keys and mouse presses on their way into the web view, kept in the order
// they were made. WebKit hands the page keys and presses through queues of
// their own, each event once the page took the one before it in its queue:
// on a busy machine a click would reach the page before keys typed ahead of
// it, and the button would act on part of the value, or count as disabled
// because the keys that enable it had not landed yet; and keys typed right
// after a click into a field would reach the page before the click, so they
// would land wherever the focus was. So a press waits here until the page
// has taken every key the web view was handed before it, a key waits until
// the page has taken every press handed before it, and whatever comes after
// a waiting event waits behind it. The page says each key (key down and key
// up alike) and each press it takes, and the shell counts what it hands
// over: counting, not clocks, so it holds however late the page takes them.
// A key the input method keeps never reaches the page, and counts as landed
// once the input method has shown it kept it. Keys are counted exactly,
// however long the page takes; only a press that never reaches the page
// (WebKit takes the one that closes a drop-down's list for itself) is
// settled, once the web process has answered in a row with nothing taken.
//
// WebKit gives a key the page left alone back to GTK, which passes it
// through the view a second time: that one was counted when it was first
// handed. A key is told from such a second pass by where it comes from (the
// window system's event queue), never by its stamp: a loaded X server stamps
// a burst of keys typed ahead of it with one millisecond, so one key typed
// ten times may carry ten equal stamps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace strandel {

enum class InputKind { key, press, other };

// A key event as the window system stamps it: a second pass of the same
// event through the view has the same stamp, and so may a key typed again in
// the same millisecond.
struct KeyStamp {
  bool down = false;
  std::uint32_t time = 0;
  std::uint32_t keycode = 0;
  bool operator==(const KeyStamp&) const = default;
};

// Which key events the view sees were typed now: those the window system is
// delivering from its queue while `deliver` runs. Any other key event (not
// one the shell hands on itself) is WebKit passing one the page left alone
// through the view again.
class KeyOrigins {
 public:
  template <class Deliver>
  void deliver(const void* event, std::optional<KeyStamp> stamp, Deliver&& go) {
    const Delivering outer = delivering_;
    delivering_ = Delivering{event, stamp};
    go();
    delivering_ = outer;
  }
  // The event the window system delivers, or one GTK made of it on its way
  // (it has the same stamp): typed now, however it is stamped.
  bool typed_now(const void* event, const KeyStamp& stamp) const {
    return delivering_.event && (event == delivering_.event || delivering_.stamp == stamp);
  }

 private:
  struct Delivering {
    const void* event = nullptr;
    std::optional<KeyStamp> stamp;
  };
  Delivering delivering_;
};

template <class Event>
class InputOrder {
 public:
  // An event from the window system. Answers true when it goes on to the
  // web view at once: nothing waits and, for a press, every key handed
  // before it has landed, for a key, every press. Else `keep()` makes the
  // event to keep, which goes on later through the `hand` of landed or
  // settle.
  template <class Keep>
  bool arrive(InputKind kind, Keep&& keep) {
    if (kept_.empty() && ready(kind)) {
      count_handed(kind);
      return true;
    }
    kept_.emplace_back(kind, keep());
    return false;
  }

  // The page took a key or a press (`kind`): what waited for it goes on.
  template <class Hand>
  void landed(InputKind kind, Hand&& hand) {
    // Never more than were handed: one the page saw that the shell did not
    // count must not let a later event overtake those it must follow.
    if (kind != InputKind::other) count_landed(kind);
    release(hand);
  }

  // The input method kept the key just handed: it never reaches the page.
  template <class Hand>
  void kept_by_input_method(Hand&& hand) {
    count_landed(InputKind::key);
    release(hand);
  }

  // Counts every press handed as landed: WebKit takes some presses without
  // telling the page (one that closes a drop-down's list), and keys typed
  // after such a press must not wait for it for ever. Keys are never
  // settled so: each one the page does not take is known from what kept it.
  template <class Hand>
  void settle_presses(Hand&& hand) {
    counts_[index(InputKind::press)].landed = counts_[index(InputKind::press)].handed;
    release(hand);
  }

  // Presses the page has yet to take.
  bool presses_in_flight() const { return counts_[1].landed != counts_[1].handed; }

  // Counts everything handed as landed and lets what waits go on: a new
  // page starts counting afresh.
  template <class Hand>
  void settle(Hand&& hand) {
    for (Count& count : counts_) count.landed = count.handed;
    release(hand);
  }

  // The page is gone: what waits for it is given to `drop`, and counting
  // starts afresh.
  template <class Drop>
  void forget(Drop&& drop) {
    for (auto& [kind, event] : kept_) drop(std::move(event));
    kept_.clear();
    counts_ = {};
    keys_at_press_ = 0;
  }

  bool waiting() const { return !kept_.empty(); }
  // Keys and presses the page took, and those handed to it.
  std::uint64_t landed() const { return counts_[0].landed + counts_[1].landed; }
  std::uint64_t handed() const { return counts_[0].handed + counts_[1].handed; }
  // Keys went to the web view since the last press did: a press made now
  // may have been stamped before they landed.
  bool keys_since_press() const { return counts_[0].handed != keys_at_press_; }

 private:
  struct Count {
    std::uint64_t handed = 0;  // handed to the web view
    std::uint64_t landed = 0;  // of those, the ones the page took
  };
  static std::size_t index(InputKind kind) { return kind == InputKind::key ? 0 : 1; }

  // A press follows the keys before it, a key the presses before it.
  bool ready(InputKind kind) const {
    if (kind == InputKind::other) return true;
    const Count& other = counts_[kind == InputKind::key ? 1 : 0];
    return other.landed == other.handed;
  }
  // False when the page says it took more than it was handed.
  bool count_landed(InputKind kind) {
    Count& count = counts_[index(kind)];
    if (count.landed == count.handed) return false;
    ++count.landed;
    return true;
  }
  void count_handed(InputKind kind) {
    if (kind != InputKind::other) ++counts_[index(kind)].handed;
    if (kind == InputKind::press) keys_at_press_ = counts_[0].handed;
  }

  template <class Hand>
  void release(Hand& hand) {
    while (!kept_.empty()) {
      auto& [kind, event] = kept_.front();
      if (!ready(kind)) return;
      count_handed(kind);
      Event going = std::move(event);
      kept_.pop_front();
      hand(std::move(going));
    }
  }

  std::deque<std::pair<InputKind, Event>> kept_;
  std::array<Count, 2> counts_{};  // keys, presses
  std::uint64_t keys_at_press_ = 0;  // keys handed when the last press went on
};

}  // namespace strandel
