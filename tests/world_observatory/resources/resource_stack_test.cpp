/*
 * Checks which layer answers for an asset that several of them hold, and what ResourceStack and
 * ResourceResolver remember between lookups. Both are built from the same folder layers, and
 * describe turns either one's answer into text, so a single expected string serves for both. They
 * agree on priorities and ties but part on unsafe paths and vanished folders, where the stack
 * reports an error and the resolver carries on. Wherever the resolver gets several layers they are
 * sorted first, while the stack takes them in any order.
 */
#include "world_observatory/resources/resource_stack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hash.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using strandel::testing::TempDir;
using strandel::testing::write_file;

constexpr std::string_view kAsset = "assets/minecraft/textures/block/stone.png";

struct Provider {
  std::string label;
  ResourceLayerKind kind;
  std::uint64_t priority;
};

// Folder layers, each holding the asset with its own label as bytes.
std::vector<ResourceLayer> folder_layers(const TempDir& dir, const std::vector<Provider>& providers) {
  std::vector<ResourceLayer> layers;
  int n = 0;
  for (const auto& p : providers) {
    // Folders are numbered by the provider's place in the list, and later tests rely on that when
    // they change layer0 or remove layer1.
    const auto root = dir / ("layer" + std::to_string(n++));
    write_file(root / kAsset, p.label);
    layers.push_back({p.label, ResourceDirectory{root}, p.priority, p.kind});
  }
  return layers;
}

// Labels of a tie are printed in the order the lookup gives them, so the expected strings also
// check that order.
std::string describe(const ResourceLookup& lookup) {
  if (const auto* found = std::get_if<ResolvedResourceAsset>(&lookup)) return "found " + found->source;
  if (const auto* same = std::get_if<SamePriorityResourceAsset>(&lookup)) {
    std::string out = "same";
    for (const auto& label : same->labels) out += " " + label;
    return out;
  }
  if (const auto* error = std::get_if<ResourceAssetError>(&lookup)) return "error " + error->message;
  return "missing";
}

constexpr auto kPack = ResourceLayerKind::resource_pack;
constexpr auto kMod = ResourceLayerKind::mod_assets;
constexpr auto kClient = ResourceLayerKind::minecraft_client;

TEST(ResourceStack, ProviderPolicyIsTheSameForBothLookups) {
  struct Case {
    std::vector<Provider> providers;
    std::string expected;
  };
  // Of two packs with equal priority the first one given wins, even against the alphabet, as
  // pack:b does over pack:a. Mods or clients that tie give no winner; their labels come back
  // sorted, and the client below the mods is not used instead. A pack above tied mods hides the
  // tie.
  const std::vector<Case> cases{
      {{{"pack:three", kPack, 3}, {"pack:four", kPack, 4}, {"client", kClient, 0}}, "found pack:four"},
      {{{"pack:b", kPack, 3}, {"pack:a", kPack, 3}}, "found pack:b"},
      {{{"mod:x.jar", kMod, 1}, {"pack:p", kPack, 2}, {"mod:y.jar", kMod, 1}}, "found pack:p"},
      {{{"mod:y.jar", kMod, 1}, {"client", kClient, 0}, {"mod:x.jar", kMod, 1}}, "same mod:x.jar mod:y.jar"},
      {{{"client", kClient, 0}, {"mod:x.jar", kMod, 1}}, "found mod:x.jar"},
      {{{"client", kClient, 0}}, "found client"},
      {{{"client:a", kClient, 0}, {"client:b", kClient, 0}}, "same client:a client:b"},
      {{}, "missing"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto layers = folder_layers(dir, c.providers);
    // The stack is built before the sort, from the order given in the case; the resolver gets the
    // sorted layers.
    ResourceStack stack(layers);
    sort_resource_layers(layers);
    ResourceResolver resolver(layers);
    EXPECT_EQ(describe(stack.lookup(kAsset)), c.expected);
    EXPECT_EQ(describe(resolver.lookup(kAsset)), c.expected);
  }
}

TEST(ResourceStack, UnsafePathsAreRefusedAndNeverCached) {
  TempDir dir;
  ResourceStack stack(folder_layers(dir, {{"client", kClient, 0}}));
  for (std::string_view path : {"", "assets/../secret", "/etc/passwd"}) {
    EXPECT_EQ(describe(stack.lookup(path)), "error Unsafe resource asset path: " + std::string(path));
    // Asking again must give the same error, not a remembered miss.
    EXPECT_EQ(describe(stack.lookup(path)), "error Unsafe resource asset path: " + std::string(path));
  }
  ResourceResolver resolver(folder_layers(dir, {{"client", kClient, 0}}));
  EXPECT_EQ(describe(resolver.lookup("assets/../secret")), "missing");
}

TEST(ResourceStack, AChangedFileIsAnsweredFromTheCacheAndDigestedOnce) {
  TempDir dir;
  auto layers = folder_layers(dir, {{"minecraft-client:1.21.1", kClient, 0}});
  ResourceStack stack(layers);
  ResourceResolver resolver(layers);
  const auto file = dir / "layer0" / kAsset;
  // These lookups have to come before the file changes, since they fill both caches.
  const auto first_stack = stack.lookup(kAsset);
  const auto first = resolver.lookup(kAsset);
  write_file(file, "changed");
  EXPECT_EQ(stack.lookup(kAsset), first_stack);
  EXPECT_EQ(resolver.lookup(kAsset), first);
  ASSERT_EQ(resolver.digests().size(), 1u);
  const auto& [key, digest] = *resolver.digests().begin();
  EXPECT_EQ(key, "minecraft-client:1.21.1:" + std::string(kAsset));
  // The file first held its layer's label, so this is the digest of the original bytes; reading
  // the file again would have given the digest of "changed".
  EXPECT_EQ(digest, to_hex(sha256(std::string_view("minecraft-client:1.21.1"))));
}

TEST(ResourceStack, AVanishedPackIsAnErrorForTheStackAndAMissForTheResolver) {
  TempDir dir;
  auto layers = folder_layers(dir, {{"client", kClient, 0}, {"pack", kPack, 2}});
  ResourceStack stack(layers);
  sort_resource_layers(layers);
  ResourceResolver resolver(layers);
  // The pack has the higher priority and goes only after both objects exist. The stack doesn't
  // fall back to the client, whereas the resolver does.
  fs::remove_all(dir / "layer1");
  EXPECT_THAT(describe(stack.lookup(kAsset)), ::testing::StartsWith("error Could not resolve resource root "));
  EXPECT_EQ(describe(resolver.lookup(kAsset)), "found client");
}

#ifdef STRANDEL_TEST_SEAMS
TEST(ResourceStack, ABrokenCacheLockAnswersEveryLaterLookupWithItsMessage) {
  TempDir dir;
  ResourceStack stack(folder_layers(dir, {{"client", kClient, 0}}));
  EXPECT_EQ(describe(stack.lookup(kAsset)), "found client");
  stack.poison_cache();
  // This path was answered just before, so even a cached result is withheld once the lock is
  // broken.
  EXPECT_EQ(describe(stack.lookup(kAsset)), "error Resource lookup cache is unavailable.");
  EXPECT_EQ(describe(stack.lookup("assets/other.png")), "error Resource lookup cache is unavailable.");
  // The path is checked before the cache is touched, so an unsafe one still gets its own message.
  EXPECT_EQ(describe(stack.lookup("../unsafe")), "error Unsafe resource asset path: ../unsafe");
}
#endif

}  // namespace
}  // namespace strandel
