/*
 * Decides which layer answers for an asset path and caches the outcome, misses and layer errors
 * included. Both lookup classes run the same policy, resolve_provider, and differ in the pair of
 * functions they hand it: stack-form or profile-form. The policy goes by position in the vector,
 * so the layers must be ascending before it runs; ResourceStack sorts its own, while
 * ResourceResolver relies on its caller.
 */
#include "world_observatory/resources/resource_stack.hpp"

#include <algorithm>

#include "common/hash.hpp"

namespace strandel {

namespace {

ResourceLookup from_read(LayerRead read) {
  if (!read) return ResourceAssetError{std::move(read.error())};
  if (!*read) return MissingResourceAsset{};
  return std::move(**read);
}

// The provider policy over layers held ascending by priority and label.
// `contains` answers bool or a message; `read` a LayerRead.
template <class Contains, class Read>
ResourceLookup resolve_provider(const std::vector<ResourceLayer>& layers, std::string_view asset, Contains contains,
                                Read read) {
  // Walking from the back meets the highest priority first. With packs "a" and "b" both at
  // priority 5, "b" sits later and wins. A failed check ends the lookup, so a lower pack does not
  // stand in for an unreadable one.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->kind != ResourceLayerKind::resource_pack) continue;
    std::expected<bool, std::string> has = contains(*it, asset);
    if (!has) return ResourceAssetError{std::move(has.error())};
    if (*has) return from_read(read(*it, asset));
  }
  // Mods are settled before the client jar is asked, so one mod with the asset hides the jar's
  // copy whatever their priority numbers. Two providers count as a tie even when their priorities
  // differ.
  for (auto kind : {ResourceLayerKind::mod_assets, ResourceLayerKind::minecraft_client}) {
    std::vector<const ResourceLayer*> providers;
    for (const auto& layer : layers) {
      if (layer.kind != kind) continue;
      std::expected<bool, std::string> has = contains(layer, asset);
      if (!has) return ResourceAssetError{std::move(has.error())};
      if (*has) providers.push_back(&layer);
    }
    if (providers.size() == 1) return from_read(read(*providers.front(), asset));
    if (providers.size() > 1) {
      SamePriorityResourceAsset same;
      for (const auto* layer : providers) same.labels.push_back(layer->label);
      return same;
    }
  }
  return MissingResourceAsset{};
}

constexpr std::string_view kCacheUnavailable = "Resource lookup cache is unavailable.";

}  // namespace

void sort_resource_layers(std::vector<ResourceLayer>& layers) {
  std::stable_sort(layers.begin(), layers.end(), [](const ResourceLayer& a, const ResourceLayer& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.label < b.label;
  });
}

ResourceStack::ResourceStack(std::vector<ResourceLayer> layers)
    : layers_(std::move(layers)), cache_(std::make_shared<Cache>()) {
  sort_resource_layers(layers_);
}

ResourceLookup ResourceStack::lookup(std::string_view asset) const {
  // A refused path is answered before the cache is touched, so it leaves no entry.
  if (!is_safe_relative_path(asset)) return ResourceAssetError{"Unsafe resource asset path: " + std::string(asset)};
  {
    auto cache = cache_->lock();
    if (!cache) return ResourceAssetError{std::string(kCacheUnavailable)};
    if (auto found = (*cache)->find(asset); found != (*cache)->end()) return found->second;
  }
  // Layers are checked and read without the lock held.
  auto answer = resolve_provider(layers_, asset, stack_layer_contains, read_layer);
  // The lock was released during the read, so two threads can miss on one path and both resolve
  // it; the later one overwrites the earlier entry.
  auto cache = cache_->lock();
  if (!cache) return ResourceAssetError{std::string(kCacheUnavailable)};
  (**cache).insert_or_assign(std::string(asset), answer);
  return answer;
}

ResourceResolver::ResourceResolver(std::vector<ResourceLayer> layers) : layers_(std::move(layers)) {}

AssetLookup ResourceResolver::lookup(std::string_view asset) {
  if (auto found = cache_.find(asset); found != cache_.end()) return found->second;
  auto contains = [](const ResourceLayer& layer, std::string_view path) -> std::expected<bool, std::string> {
    return layer_contains(layer, path);
  };
  auto answer = resolve_provider(layers_, asset, contains, read_layer_asset);
  // Reached on the first lookup of a path only, so each found asset is hashed once.
  if (const auto* found = std::get_if<ResolvedResourceAsset>(&answer)) {
    const auto digest = sha256(found->bytes);
    digests_.insert_or_assign(found->source + ":" + std::string(asset), to_hex(digest));
  }
  cache_.emplace(std::string(asset), answer);
  return answer;
}

}  // namespace strandel
