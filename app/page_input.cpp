#include "app/page_input.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace strandel {

namespace {

// Two times of one event on the page's clock and the server's, once the
// offset between them is taken off: whole milliseconds on both, so one
// apart at most, and a little room.
constexpr double kSameEventMs = 2;

// With no other press to line it up by, how far the epoch times of the
// press asked about and of a press noted may lie apart and still be one
// press: WebKit's epoch is tens of milliseconds off, a user's presses are
// further apart.
constexpr double kSamePressEpochMs = 250;

// `a` after `b` on the wrapping server clock.
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

void KeysBeforePresses::note_key(std::uint32_t at, std::uint32_t keycode) {
  std::lock_guard lock(mutex_);
  if (!last_key_ || later(at, *last_key_)) {
    last_key_ = at;
    last_keycodes_.assign(1, keycode);
  } else if (at == *last_key_ && std::find(last_keycodes_.begin(), last_keycodes_.end(), keycode) == last_keycodes_.end()) {
    last_keycodes_.push_back(keycode);
  }
  // Else an earlier key again, or the same: WebKit hands a key the page left
  // alone back to GTK, which passes it through the view once more.
}

void KeysBeforePresses::note_press(std::uint32_t at) {
  std::lock_guard lock(mutex_);
  presses_[next_] = Press{at, last_key_, static_cast<std::uint32_t>(last_keycodes_.size())};
  next_ = (next_ + 1) % kKept;
  if (count_ < kKept) ++count_;
}

std::optional<KeysAhead> KeysBeforePresses::keys_ahead(std::span<const double> page_presses, double pressed_at,
                                                        double epoch_now, std::uint32_t server_now) const {
  if (page_presses.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  // The presses noted, as milliseconds before now (the server's clock wraps).
  std::vector<double> ages;
  for (std::size_t i = 0; i < count_; ++i) ages.push_back(static_cast<std::int32_t>(server_now - presses_[i].at));
  const double asked = page_presses.back();
  const Press* best = nullptr;
  int best_score = -1;
  double best_off = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (ages[i] < 0) continue;
    // Were press i the one asked about, the page's clock would run this far
    // from the server's ages.
    const double offset = asked + ages[i];
    int score = 0;
    for (std::size_t k = 0; k + 1 < page_presses.size(); ++k) {
      const double age = offset - page_presses[k];
      score += std::any_of(ages.begin(), ages.end(), [&](double a) { return std::fabs(a - age) <= kSameEventMs; });
    }
    const double off = std::fabs(epoch_now - ages[i] - pressed_at);
    if (score > best_score || (score == best_score && off < best_off)) {
      best = &presses_[i];
      best_score = score;
      best_off = off;
    }
  }
  if (!best || (best_score == 0 && best_off > kSamePressEpochMs) || !best->key) return std::nullopt;
  return KeysAhead{best->at - *best->key, best->keys};
}

double KeysBeforePresses::epoch_now() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The X server stamps its events with the monotonic clock in milliseconds,
// as WebKit assumes when it turns them into the page's times.
std::uint32_t KeysBeforePresses::server_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

}  // namespace strandel
