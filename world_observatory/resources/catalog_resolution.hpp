#pragma once
// One catalogue entry from one requested block-state text, and the helpers
// its steps share. Everything here reads assets only through the resolver
// and never fails: each refusal is an entry with a coded diagnostic.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "world_observatory/resources/catalog.hpp"
#include "world_observatory/resources/resource_stack.hpp"

namespace strandel {

// The blockstate and model files of one catalogue call, each looked up and
// parsed once: a blockstate file serves every state of its block, a parent
// model many blocks. Answers live as long as this does.
class CatalogJsonAssets {
 public:
  struct Parsed {
    json value;
    std::string source;
  };
  explicit CatalogJsonAssets(ResourceResolver& resolver) : resolver_(resolver) {}
  ResourceResolver& resolver() { return resolver_; }
  // The parsed asset, or the failed lookup (a parse failure as its message).
  const std::expected<Parsed, AssetLookup>& lookup(const std::string& path);

 private:
  ResourceResolver& resolver_;
  std::map<std::string, std::expected<Parsed, AssetLookup>, std::less<>> parsed_;
};

CatalogEntry resolve_block_state(CatalogJsonAssets& assets, std::string_view requested);

// (namespace, path); the default namespace applies without a colon.
std::expected<std::pair<std::string, std::string>, std::string> split_resource_id(std::string_view text,
                                                                                  std::string_view default_namespace);

// Follows "#variable" references through the merged model textures.
std::expected<std::string, std::string> resolve_texture_id(std::string_view reference,
                                                           const std::map<std::string, std::string>& textures,
                                                           std::string_view default_namespace);

TintClass tint_for_block(std::string_view block_id, bool tinted_face);

struct PngAverage {
  AverageColor color;
  AlphaClass alpha = AlphaClass::opaque;
};
// Averaged over visible pixels (alpha over all); an animated strip over its
// first square frame only.
std::expected<PngAverage, std::string> decode_png_average(std::string_view png, bool animated);

std::string_view status_name(ResolutionStatus status);
std::string_view fidelity_name(ResolutionFidelity fidelity);
std::string_view alpha_class_name(AlphaClass alpha);
std::string_view tint_name(TintClass tint);

}  // namespace strandel
