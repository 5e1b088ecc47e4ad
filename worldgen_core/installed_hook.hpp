#pragma once
// A process-wide function that another library installs (the GPU evaluator,
// the approved-plan sampler) and that every sampler build reads.

#include <mutex>
#include <utility>

namespace strandel::worldgen {

template <class F>
class InstalledHook {
 public:
  void install(F fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    fn_ = std::move(fn);
  }
  F get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fn_;
  }

 private:
  mutable std::mutex mutex_;
  F fn_;
};

}  // namespace strandel::worldgen
