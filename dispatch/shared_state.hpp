#pragma once
// The process-wide values that commands receive by type. Each type is
// registered once at start-up; asking for one that was never registered is a
// programming error.

#include <any>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace strandel {

class SharedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) fail("shared value registered twice");
  }

  template <class T>
  T& get() const {
    auto* found = find<T>();
    if (!found) fail("shared value was never registered");
    return *found;
  }

  template <class T>
  std::shared_ptr<T> get_shared() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) fail("shared value was never registered");
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  template <class T>
  T* find() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<const std::shared_ptr<T>&>(it->second).get();
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "QRN %s\n", what);
    std::abort();
  }
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace strandel
