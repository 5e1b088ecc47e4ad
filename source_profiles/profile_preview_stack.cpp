/*
 * Builds a profile's preview stack by layering resources into one record and handing it to the
 * assembly step. Cheap checks and the approved plan come first, so a bad path, an empty selection
 * or a broken plan costs no resource reading. Layer order decides which definition wins, so the
 * reads must keep their sequence.
 */
#include "source_profiles/profile_preview_stack.hpp"

#include <optional>
#include <vector>

#include "common/text.hpp"
#include "source_profiles/approved_plan_source.hpp"
#include "vanilla_data/file_access.hpp"
#include "source_profiles/preview_archive_resources.hpp"
#include "source_profiles/preview_stack_assembly.hpp"
#include "source_profiles/profile_paths.hpp"
#include "source_profiles/vanilla_preview_stack.hpp"

namespace strandel {

std::expected<NativeSourceProfilePreviewStack, std::string> build_source_profile_preview_stack_for_version_with_options(
    std::string_view profile_path, std::span<const std::string> selected_source_keys, std::string_view seed,
    std::string_view dimension, std::string_view version_key, bool include_client_extras) {
  const std::filesystem::path resolved = resolve_profile_path(profile_path);
  const std::string resolved_text = path_text(resolved);
  // The collector does not report a missing path: a missing folder would look like an empty
  // selection, and a missing .zip would still be listed.
  if (!path_exists(resolved)) return std::unexpected(missing_profile_text(resolved));

  auto sources = collect_preview_archive_sources(resolved);
  if (!sources) return std::unexpected(std::move(sources.error()));
  // Without keys every source is selected, so an empty result means no archives were found or no
  // key matched.
  const std::vector<PreviewArchiveSource> selected = select_preview_archive_sources(*sources, selected_source_keys);
  if (selected.empty()) return std::unexpected(std::string("No selected profile preview sources are available."));

  // A broken plan fails the build before any resource is read.
  std::optional<json> approved_plan;
  auto plan_sources = resolve_approved_vantrel_plan_source(selected);
  if (!plan_sources) return std::unexpected(std::move(plan_sources.error()));
  // Having no plan is normal and leaves approved_plan empty.
  if (*plan_sources) {
    auto plan = read_orven_vantrel_approved_plan(**plan_sources);
    if (!plan) return std::unexpected(std::move(plan.error()));
    approved_plan = std::move(*plan);
  }

  PreviewStackResources stack;
  if (auto merged = merge_internal_vanilla_preview_resources(stack, version_key); !merged)
    return std::unexpected(std::move(merged.error()));
  // One budget object is handed to all archive reads, extras included, instead of a fresh one for
  // each.
  ResourceReadBudget budget;
  if (include_client_extras) {
    for (const auto& extra : collect_external_preview_archive_sources(resolved))
      read_preview_resources_from_archive(extra.path, extra.origin_label, stack, budget);
  }
  for (const auto& source : selected) read_preview_resources_from_archive(source.path, source.key, stack, budget);

  PreviewStackIdentity identity;
  std::string keys;
  for (const auto& source : selected) {
    // Comparing addresses spots the first element, which works only while the loop takes
    // references. Two sources give "mod_jar:mods/a.jar,datapack_zip:datapacks/b.zip".
    if (&source != &selected.front()) keys += ',';
    keys += source.key;
    identity.selected_source_keys.push_back(source.key);
  }
  // Keys enter in discovery order, so the order in which the caller lists them does not alter the
  // fingerprint.
  identity.fingerprint = "profile:" + dotted_version(version_key) + ":" + std::string(dimension) + ":" +
                         std::string(seed) + ":" + resolved_text + ":" + keys;
  identity.source_profile_path = resolved_text;
  identity.approved_plan = std::move(approved_plan);
  return assemble_preview_stack(std::move(stack), std::move(identity), seed, dimension, version_key);
}

}  // namespace strandel
