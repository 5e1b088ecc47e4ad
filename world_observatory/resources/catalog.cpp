/*
 * Builds a catalogue in one pass: layers come from the profile or from the caller, are put in
 * order and summarised, and then answer the asset lookups of the requested states. One resolver
 * and one cache of parsed JSON serve all states of a request, so a model used by many blocks is
 * parsed once. The revision is hashed last, because it covers the entries, the limitations and the
 * digests of the assets. Bad requests come back as an error text, while a state that can't be
 * resolved still gets an entry.
 */
#include "world_observatory/resources/catalog.hpp"

#include <algorithm>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/archives/mod_files.hpp"
#include "world_observatory/resources/catalog_record.hpp"
#include "world_observatory/resources/catalog_resolution.hpp"
#include "world_observatory/resources/resource_stack.hpp"

namespace strandel {

namespace {

constexpr std::array<std::string_view, 5> kLimitations{
    "Only static full-cube block models are resolved, and only where the blockstate names one deterministic answer.",
    "Weighted/random variants resolve only when every option shares the same top-face evidence; y rotations keep "
    "that evidence, x rotations do not.",
    "Multipart, x-rotated, disagreeing weighted, composited-top, and non-full-cube models remain explicit diagnostic "
    "fallbacks.",
    "Animated textures use a labelled first frame; emissive channels and custom mod renderers are not simulated.",
    "Minecraft client and pack assets are read locally for evidence and are never bundled into catalogue output.",
};
constexpr std::string_view kNoClientLimitation =
    "No selected local Minecraft client resource archive was discoverable; unresolved vanilla assets remain explicit.";

// The page lists these apart from the fixed statements by their first word.
std::string skipped_archive_limitation(const SkippedResourceArchive& archive) {
  return skipped_mod_text(archive.file, archive.reason);
}

// No indentation, and bytes that are not valid UTF-8 are replaced rather than making the dump
// throw, so odd text in a label or message can't abort the hashing.
std::string compact(const ordered_json& value) { return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// Hashes a JSON array of five items in fixed order: fingerprint, layers, entries, asset digests,
// limitations. Reordering them or changing how entries are written changes the revision of
// otherwise equal catalogues. The counters are left out, as they follow from the entries.
std::string catalog_revision(const ResourceCatalog& catalog, const std::map<std::string, std::string>& digests) {
  ordered_json assets = ordered_json::object();
  for (const auto& [key, digest] : digests) assets[key] = digest;  // already in byte order
  std::string text = "[";
  text += compact(ordered_json(catalog.profile_fingerprint));
  text += "," + compact(write_catalog_layers(catalog.resource_stack));
  text += "," + compact(write_catalog_entries(catalog.entries));
  text += "," + compact(assets);
  text += "," + compact(ordered_json(catalog.limitations));
  text += "]";
  return "sha256:" + to_hex(sha256(text));
}

}  // namespace

std::expected<ResourceCatalog, std::string> load_resource_catalog(const ResourceCatalogRequest& request) {
  auto profile = build_profile_resource_layers(request.profile_path);
  if (!profile) return std::unexpected(std::move(profile.error()));
  return resolve_catalog_from_layers(request, std::move(profile->layers), profile->skipped);
}

std::expected<ResourceCatalog, std::string> resolve_catalog_from_layers(
    const ResourceCatalogRequest& request, std::vector<ResourceLayer> layers,
    const std::vector<SkippedResourceArchive>& skipped) {
  if (trim_white_space(request.profile_fingerprint).empty())
    return std::unexpected(std::string("World Observatory resource profile fingerprint must not be empty."));
  std::vector<std::string> states = request.block_states;
  // Sorting makes the result independent of the request's order and brings duplicates together for
  // unique. The limit below therefore counts distinct states: 5000 strings naming 4000 states are
  // accepted.
  std::sort(states.begin(), states.end());
  states.erase(std::unique(states.begin(), states.end()), states.end());
  if (states.size() > kMaxCatalogBlockStates)
    return std::unexpected("World Observatory resource requests are limited to " +
                           std::to_string(kMaxCatalogBlockStates) + " exact block states.");

  ResourceCatalog catalog;
  catalog.profile_fingerprint = request.profile_fingerprint;
  sort_resource_layers(layers);
  bool client = false;
  for (const auto& layer : layers) {
    // Copied after the sort, so the summary shows the final order, and before the layers are moved
    // into the resolver.
    catalog.resource_stack.push_back({layer.label, layer.kind, layer.priority});
    client = client || layer.kind == ResourceLayerKind::minecraft_client;
  }
  ResourceResolver resolver(std::move(layers));
  CatalogJsonAssets assets(resolver);
  for (const auto& state : states) {
    catalog.entries.push_back(resolve_block_state(assets, state));
    // Each entry raises exactly one counter, so the three add up to the requested total.
    switch (catalog.entries.back().status) {
      case ResolutionStatus::resolved: ++catalog.resolved; break;
      case ResolutionStatus::fallback: ++catalog.fallbacks; break;
      case ResolutionStatus::missing: ++catalog.missing; break;
    }
  }
  catalog.requested = catalog.entries.size();
  catalog.limitations.assign(kLimitations.begin(), kLimitations.end());
  if (!client) catalog.limitations.emplace_back(kNoClientLimitation);
  for (const auto& archive : skipped) catalog.limitations.push_back(skipped_archive_limitation(archive));
  catalog.revision = catalog_revision(catalog, resolver.digests());
  return catalog;
}

}  // namespace strandel
