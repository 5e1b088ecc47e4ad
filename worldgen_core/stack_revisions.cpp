/*
 * Compares labels and render runs with the service's shared maps, so that work for a superseded
 * stack or run can be turned away with a message. Each lookup takes the lock of one map and
 * releases it on return, so no order between the locks has to be kept. A key or layer without an
 * entry passes its check, whereas a stack label without one is an error.
 */
#include "worldgen_core/stack_revisions.hpp"

#include "worldgen_core/preview_tile.hpp"

namespace strandel::worldgen {

std::string_view revision_key(std::string_view label) {
  const auto colon = label.rfind(':');
  // Only the last colon separates the generation, so "a:b:17" has the key "a:b".
  return colon == std::string_view::npos ? label : label.substr(0, colon);
}

std::optional<std::uint64_t> revision_generation(std::string_view label) {
  const auto colon = label.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = label.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks that value * 10 + digit still fits before computing it: 18446744073709551615 passes,
    // but with a final 6 the result is none.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> stale_revision_message(ServiceMaps& maps, std::string_view label) {
  auto current = maps.current_map.lock();
  if (!current) return std::nullopt;
  auto found = (*current)->find(std::string(revision_key(label)));
  if (found == (*current)->end() || found->second == label) return std::nullopt;
  return "stale preview revision '" + std::string(label) + "' (latest is '" + found->second + "')";
}

std::expected<StoredStack, std::string> stored_stack(ServiceMaps& maps, const std::string& label) {
  auto stacks = maps.stack_map.lock();
  if (!stacks) return std::unexpected(std::string("stack map lock poisoned"));
  auto found = (*stacks)->find(label);
  if (found == (*stacks)->end()) return std::unexpected("unknown preview stack revision '" + label + "'");
  // Returns a shared pointer, so the caller's stack stays alive after the lock is released, even
  // if its label is removed or replaced.
  return found->second;
}

std::optional<std::string> check_render_run_current(ServiceMaps& maps, const TileRequest& request) {
  return check_render_run_current(maps, request.render_layer, request.render_run_id);
}

std::optional<std::string> check_render_run_current(ServiceMaps& maps, const std::optional<std::string>& layer,
                                                    std::optional<std::uint64_t> run_id) {
  if (!layer || !run_id) return std::nullopt;
  auto runs = maps.render_runs.lock();
  if (!runs) return std::string("current render run lock poisoned");
  auto found = (*runs)->find(*layer);
  if (found == (*runs)->end() || found->second == *run_id) return std::nullopt;
  return "stale render run '" + std::to_string(*run_id) + "' for layer '" + *layer + "' (latest is " +
         std::to_string(found->second) + ")";
}

}  // namespace strandel::worldgen
