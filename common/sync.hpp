#pragma once
// A value behind a mutex that remembers a holder that failed: when an
// exception unwinds through a guard, the lock is poisoned and later lockers
// are refused, so half-updated state is never trusted.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace strandel {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::move(other.lock_)), owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    Guard(std::unique_lock<std::mutex> lock, Guarded* owner)
        : lock_(std::move(lock)), owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Nothing when the lock is poisoned.
  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::nullopt;
    return Guard(std::move(lock), this);
  }

  // Marks the lock poisoned while holding it (for tests and for holders that
  // detect broken state without an exception).
  void poison() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace strandel
