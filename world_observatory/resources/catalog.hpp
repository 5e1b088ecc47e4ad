#pragma once
// The resource catalogue: for exact block states of a profile, which
// blockstate variant, model and top texture apply, the texture's average
// colour, transparency and biome tint, or a coded reason why the state is
// not a plain static cube. The revision digests every input, asset bytes
// included, so a page can tell when its colours are stale.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "world_observatory/resources/resource_layers.hpp"

namespace strandel {

inline constexpr std::size_t kMaxCatalogBlockStates = 4096;

enum class ResolutionStatus : std::uint8_t { resolved, fallback, missing };
enum class ResolutionFidelity : std::uint8_t { static_full_cube, static_first_frame, diagnostic_fallback };
enum class AlphaClass : std::uint8_t { opaque, cutout, translucent };
enum class TintClass : std::uint8_t { none, grass, foliage, water, unsupported };

struct AverageColor {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const AverageColor&) const = default;
};

struct ResourceDiagnostic {
  std::string code;
  std::string severity;  // "warning" or "error"
  std::string message;
  std::optional<std::string> source;  // layer label(s)
};

struct CatalogEntry {
  std::string block_state;
  std::string block_id;
  ResolutionStatus status = ResolutionStatus::resolved;
  ResolutionFidelity fidelity = ResolutionFidelity::static_full_cube;
  std::optional<std::string> model_id;
  std::optional<std::string> texture_id;
  std::optional<std::string> model_source;
  std::optional<std::string> texture_source;
  std::optional<AverageColor> average_color;
  std::optional<AlphaClass> alpha_class;
  TintClass tint = TintClass::none;
  std::vector<ResourceDiagnostic> diagnostics;
};

struct CatalogLayerSummary {
  std::string id;
  ResourceLayerKind kind = ResourceLayerKind::resource_pack;
  std::uint64_t priority = 0;
};

struct ResourceCatalogRequest {
  std::string profile_path;
  std::string profile_fingerprint;
  std::vector<std::string> block_states;
};

struct ResourceCatalog {
  std::string profile_fingerprint;
  std::string revision;  // "sha256:" + hex
  std::vector<CatalogLayerSummary> resource_stack;
  std::vector<CatalogEntry> entries;
  std::uint64_t requested = 0, resolved = 0, fallbacks = 0, missing = 0;
  std::vector<std::string> limitations;
};

// Builds the layers of the request's profile, then resolves.
std::expected<ResourceCatalog, std::string> load_resource_catalog(const ResourceCatalogRequest& request);

// The request's profile path is not read: the layers are given, with the
// archives left out of them, which the limitations name.
std::expected<ResourceCatalog, std::string> resolve_catalog_from_layers(
    const ResourceCatalogRequest& request, std::vector<ResourceLayer> layers,
    const std::vector<SkippedResourceArchive>& skipped = {});

}  // namespace strandel
