/*
 * Gives each target path one mutex shared by its current holders, so writers of one path wait for
 * each other while writers of different paths do not.
 */
#include "managed_world/path_lock.hpp"

#include <map>
#include <string>

namespace strandel::pregen {

namespace {

// Entries die with their last holder; the map only keeps weak references.
std::shared_ptr<std::mutex> mutex_for(const std::filesystem::path& target) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  const std::string key = target.lexically_normal().native();
  std::lock_guard guard(table_mutex);
  for (auto it = table.begin(); it != table.end();) {
    it = it->second.expired() ? table.erase(it) : std::next(it);
  }
  auto& slot = table[key];
  auto existing = slot.lock();
  if (existing) return existing;
  auto created = std::make_shared<std::mutex>();
  slot = created;
  return created;
}

}  // namespace

// The table's guard is already released when this wait begins. lock_ is declared after mutex_, so
// it unlocks before the mutex can be destroyed.
PathWriteLock::PathWriteLock(const std::filesystem::path& target)
    : mutex_(mutex_for(target)), lock_(*mutex_) {}

}  // namespace strandel::pregen
