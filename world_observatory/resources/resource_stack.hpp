#pragma once
// Which layer provides an asset, and its bytes. Resource packs override by
// priority (ties: the greater label); below them mods, then the client jar,
// where two providers of one asset are reported, never picked between.
//
// ResourceStack (stack-form layers) may be shared between threads; its cache
// sits behind a poisonable lock. ResourceResolver (profile-form layers) is
// used by one thread and records the SHA-256 of every asset it finds.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/sync.hpp"
#include "world_observatory/resources/resource_layers.hpp"

namespace strandel {

struct MissingResourceAsset {
  bool operator==(const MissingResourceAsset&) const = default;
};
struct SamePriorityResourceAsset {
  std::vector<std::string> labels;  // ascending
  bool operator==(const SamePriorityResourceAsset&) const = default;
};
struct ResourceAssetError {
  std::string message;
  bool operator==(const ResourceAssetError&) const = default;
};

using ResourceLookup =
    std::variant<ResolvedResourceAsset, MissingResourceAsset, SamePriorityResourceAsset, ResourceAssetError>;
using AssetLookup = ResourceLookup;

// Layers ascending by priority, ties by label.
void sort_resource_layers(std::vector<ResourceLayer>& layers);

class ResourceStack {
 public:
  explicit ResourceStack(std::vector<ResourceLayer> layers);
  // Never fails as a whole: a refused path, an unreadable layer or a broken
  // cache lock is a ResourceAssetError.
  ResourceLookup lookup(std::string_view asset) const;
  const std::vector<ResourceLayer>& layers() const { return layers_; }
#ifdef STRANDEL_TEST_SEAMS
  // Breaks the cache lock as a failed holder would.
  void poison_cache() const { cache_->poison(); }
#endif

 private:
  using Cache = Guarded<std::map<std::string, ResourceLookup, std::less<>>>;
  std::vector<ResourceLayer> layers_;
  std::shared_ptr<Cache> cache_;
};

class ResourceResolver {
 public:
  explicit ResourceResolver(std::vector<ResourceLayer> layers);  // layers already sorted
  AssetLookup lookup(std::string_view asset);
  // label + ":" + asset path -> lower-case hex SHA-256 of the found bytes.
  const std::map<std::string, std::string>& digests() const { return digests_; }

 private:
  std::vector<ResourceLayer> layers_;
  std::map<std::string, AssetLookup, std::less<>> cache_;
  std::map<std::string, std::string> digests_;
};

}  // namespace strandel
