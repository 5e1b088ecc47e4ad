#pragma once
// Many small items of one command spread over the blocking pool: the calling
// thread works through them and hands helper jobs to the pool, each of which
// takes items one at a time until none are left. The call returns when every
// item has run; a helper that starts after that finds nothing and ends.

#include <cstddef>
#include <functional>
#include <optional>

namespace strandel {

// Hands a job to the blocking pool (CommandEnv::spawn_blocking).
using BlockingSpawn = std::function<void(std::function<void()>)>;

// Processors this process may run on (its CPU affinity and cgroup CPU
// quota), if known.
std::optional<std::size_t> available_processors();

// Runs work(i) once for every i below count, on the calling thread and on up
// to `helpers` jobs of `spawn` (none when spawn is empty). An exception
// escaping an item is rethrown here once every item has run.
void run_pool_items(std::size_t count, std::size_t helpers, const BlockingSpawn& spawn,
                    const std::function<void(std::size_t)>& work);

}  // namespace strandel
