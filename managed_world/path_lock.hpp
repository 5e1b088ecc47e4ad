#pragma once
// One writer per file at a time within the process: writers that reuse fixed
// ".tmp" and ".bak" names beside their target hold this while they write.

#include <filesystem>
#include <memory>
#include <mutex>

namespace strandel::pregen {

class PathWriteLock {
 public:
  explicit PathWriteLock(const std::filesystem::path& target);

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace strandel::pregen
