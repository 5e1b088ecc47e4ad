#pragma once
// The sampler service's shared maps of stack revisions and render runs, and
// the checks that command bodies and worker threads run against them. A
// revision label is free text, by convention a key, a colon and a decimal
// generation ("profile-a:17").

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.hpp"
#include "common/sync.hpp"
#include "worldgen_core/stack_document.hpp"

namespace strandel::worldgen {

struct TileRequest;

using StoredStack = std::shared_ptr<const StackDocument>;

// Held by the service and by every worker; each map has its own lock.
struct ServiceMaps {
  Guarded<std::unordered_map<std::string, StoredStack>> stack_map;      // label -> payload
  Guarded<std::unordered_map<std::string, std::string>> current_map;    // key -> current label
  Guarded<std::unordered_map<std::string, std::uint64_t>> render_runs;  // layer -> latest run
};

// The text before the last ':', or the whole label when it has none.
std::string_view revision_key(std::string_view label);
// The text after the last ':' as an unsigned 64-bit decimal: an optional
// '+', then ASCII digits only, no overflow. None otherwise.
std::optional<std::uint64_t> revision_generation(std::string_view label);

// "stale preview revision '<label>' (latest is '<current>')" when another
// label of the key is current. A broken current map lock skips the check.
std::optional<std::string> stale_revision_message(ServiceMaps& maps, std::string_view label);

// The stored payload of exactly this label. Messages: "stack map lock
// poisoned", "unknown preview stack revision '<label>'".
std::expected<StoredStack, std::string> stored_stack(ServiceMaps& maps, const std::string& label);

// Nothing when the request may go on: it names no layer or run, the layer
// has no run, or the layer's run is the request's. Otherwise "stale render
// run '<run>' for layer '<layer>' (latest is <latest>)", or "current render
// run lock poisoned".
std::optional<std::string> check_render_run_current(ServiceMaps& maps, const TileRequest& request);
std::optional<std::string> check_render_run_current(ServiceMaps& maps, const std::optional<std::string>& layer,
                                                    std::optional<std::uint64_t> run_id);

}  // namespace strandel::worldgen
