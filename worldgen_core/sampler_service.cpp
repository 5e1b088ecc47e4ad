/*
 * Stores preview stacks under their revision labels and hands tile requests as jobs to the worker
 * threads started here. A stack's text is parsed, merged over its base if one is named, and
 * normalized before the call changes a map. The workers share those maps and look up a job's
 * revision there, so a stack has to be stored before its tiles are asked for. Shared state sits
 * behind separate locks, and a poisoned lock comes back as an error text.
 */
#include "worldgen_core/sampler_service.hpp"

#include <algorithm>
#include <fstream>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/json.hpp"
#include "dispatch/pool_items.hpp"
#include "common/text.hpp"
#include "worldgen_core/sampler_workers.hpp"
#include "worldgen_core/stack_normalize.hpp"

namespace strandel::worldgen {

namespace {

constexpr std::string_view kAutotunePrefix = "autotune-";

}  // namespace

// The subtraction runs only from 2 on, so an unsigned 0 cannot wrap: 0 and 1 both give 1, 8 gives
// 7, and 16 gives 15, cut to 10.
std::size_t default_sampler_worker_count(std::optional<std::size_t> processors) {
  if (!processors) return 3;
  if (*processors >= 2) return std::min<std::size_t>(*processors - 1, 10);
  return 1;
}

// Closing comes before joining: a worker waiting on an empty queue wakes for good only when the
// sender is closed, so the joins would otherwise hang.
ServiceInner::~ServiceInner() {
  if (channel) channel->close_sender();
  for (auto& worker : workers) worker.join();
}

SamplerService SamplerService::create() { return with_threads(default_sampler_worker_count(available_processors())); }

SamplerService SamplerService::with_threads(std::size_t count) {
  auto inner = std::make_shared<ServiceInner>();
  inner->maps = std::make_shared<ServiceMaps>();
  auto channel = std::make_shared<JobChannel>();
  **inner->job_sender.lock() = channel;
  inner->channel = channel;
  // With no receiver the channel would refuse every job.
  count = std::max<std::size_t>(count, 1);
  inner->workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Counted before the thread starts, since the worker takes itself off the count when it leaves
    // and a job sent early must already find a receiver.
    channel->add_receiver();
    try {
      inner->workers.emplace_back(run_sampler_worker, i, channel, inner->maps);
    } catch (const std::system_error&) {
      // The workers already started end with `inner`.
      channel->remove_receiver();
      throw std::runtime_error("sampler thread spawns");
    }
  }
  return SamplerService(std::move(inner));
}

std::expected<void, std::string> SamplerService::set_stack(const std::string& revision, std::string_view payload_text,
                                                           const std::optional<std::string>& base_revision) const {
  auto parsed = parse_json(payload_text);
  if (!parsed) return std::unexpected("invalid stack payload JSON: " + parsed.error());

  StackDocument document;
  if (base_revision) {
    StoredStack base;
    {
      // The lock covers only the lookup. The merge runs after it on a shared base, which stays
      // alive even if its label is evicted meanwhile.
      auto stacks = maps().stack_map.lock();
      if (!stacks) return std::unexpected(std::string("stack map lock poisoned"));
      auto found = (*stacks)->find(*base_revision);
      if (found == (*stacks)->end()) {
        return std::unexpected("unknown base preview stack revision '" + *base_revision + "'");
      }
      base = found->second;
    }
    if (!base->is_object()) return std::unexpected(std::string("base preview stack is not a JSON object"));
    if (!parsed->is_object()) return std::unexpected(std::string("delta stack payload is not a JSON object"));
    // A shallow merge: a member of the delta replaces the whole member, and
    // the members kept are shared with the base, not copied.
    document = base->with_members(std::move(*parsed));
  } else {
    document = StackDocument(std::move(*parsed));
  }

  // Runs after the merge, so it sees the whole document and not just the delta.
  normalize_preview_stack(document);

  {
    auto current = maps().current_map.lock();
    if (!current) return std::unexpected(std::string("current map lock poisoned"));
    const std::string key(revision_key(revision));
    auto found = (*current)->find(key);
    const auto stored_generation = found != (*current)->end() ? revision_generation(found->second) : std::nullopt;
    const auto generation = revision_generation(revision);
    // A lower generation is stored below but does not become current.
    const bool older = stored_generation && generation && *generation < *stored_generation;
    if (!older) (**current)[key] = revision;
  }

  // Both locks are held to the end, so that the map and the order list the same labels.
  auto stacks = maps().stack_map.lock();
  if (!stacks) return std::unexpected(std::string("stack map lock poisoned"));
  auto order = inner_->stack_order.lock();
  if (!order) return std::unexpected(std::string("stack order lock poisoned"));
  // Storing a known label again replaces its stack but keeps its place in the order.
  if (!(*stacks)->contains(revision)) (*order)->push_back(revision);
  (**stacks)[revision] = std::make_shared<const StackDocument>(std::move(document));
  while ((*order)->size() > kMaxStoredRevisions) {
    auto victim = std::find_if((*order)->begin(), (*order)->end(), [&](const std::string& label) {
      return label.starts_with(kAutotunePrefix) && label != revision;
    });
    // The oldest label goes when no other autotune label is left. It cannot be the new one, which
    // was just put at the back.
    if (victim == (*order)->end()) victim = (*order)->begin();
    (*stacks)->erase(*victim);
    (*order)->erase(victim);
  }
  return {};
}

std::expected<StoredStack, std::string> SamplerService::stack_snapshot(std::string_view revision) const {
  // Trimming only detects a blank label; the lookup takes the label as given.
  if (trim_white_space(revision).empty()) return std::unexpected(std::string("preview stack revision is required"));
  return stored_stack(maps(), std::string(revision));
}

std::expected<bool, std::string> SamplerService::is_current_revision(std::string_view revision) const {
  if (trim_white_space(revision).empty()) return std::unexpected(std::string("preview stack revision is required"));
  auto current = maps().current_map.lock();
  if (!current) return std::unexpected(std::string("current map lock poisoned"));
  auto found = (*current)->find(std::string(revision_key(revision)));
  // An unknown key, or a key whose current label is another one, gives false and not an error.
  return found != (*current)->end() && found->second == revision;
}

std::expected<void, std::string> SamplerService::set_current_render_run(const std::string& layer,
                                                                        std::uint64_t run_id) const {
  auto runs = maps().render_runs.lock();
  if (!runs) return std::unexpected(std::string("current render run lock poisoned"));
  auto [entry, inserted] = (*runs)->try_emplace(layer, run_id);
  // Runs may arrive out of order: after 7, a late 5 leaves 7.
  if (!inserted) entry->second = std::max(entry->second, run_id);
  return {};
}

std::expected<TileResponse, std::string> SamplerService::sample_tile(TileRequest request) const {
  if (auto bad = check_tile_size(request.tile_size)) return std::unexpected(std::move(*bad));
  // Declared outside the block so that the wait happens with the sender lock released; other
  // callers can queue their tiles meanwhile.
  std::future<TileResult> answer;
  {
    auto sender = inner_->job_sender.lock();
    if (!sender) return std::unexpected(std::string("sampler service lock poisoned"));
    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    // The future is taken first, because the job is moved away by the send.
    answer = job->reply.get_future();
    if (!(**sender)->send(std::move(job))) return std::unexpected(std::string("sampler thread is gone"));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // A job destroyed with its promise unset makes get() throw; this turns that into an error
    // text.
    return std::unexpected(std::string("sampler thread dropped the request"));
  }
}

}  // namespace strandel::worldgen
