#pragma once
// The resource layers of a source profile: the client jar, the instance's mod
// jars and the resource packs its options.txt enables, each a folder or a ZIP
// whose asset names are indexed when the layer is opened.
//
// Two forms share the layer record. The profile form (the catalogue) indexes
// names under "assets/" and joins folder paths plainly; the stack form (model
// baking and meshes) indexes every safe name, keeps canonical archive paths
// and refuses folder assets that resolve outside their pack.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace strandel {

class SharedZipArchive;

// Largest asset read from any layer.
inline constexpr std::size_t kMaxResourceAssetBytes = 32u << 20;

enum class ResourceLayerKind : std::uint8_t { minecraft_client = 0, mod_assets = 1, resource_pack = 2 };

// "minecraft_client", "mod_assets" or "resource_pack".
std::string_view resource_layer_kind_name(ResourceLayerKind kind);

struct ResourceDirectory {
  std::filesystem::path root;  // the folder that holds "assets/"
};

struct ResourceArchive {
  std::filesystem::path path;
  std::set<std::string> entries;                 // indexed names, "\" turned into "/"
  // The archive as indexed; a read reopens the path only when it no longer
  // names that file unchanged (or when the layer was made without it).
  std::shared_ptr<const SharedZipArchive> opened;
};

struct ResourceLayer {
  std::string label;
  std::variant<ResourceDirectory, ResourceArchive> source;
  std::uint64_t priority = 0;
  ResourceLayerKind kind = ResourceLayerKind::resource_pack;

  // Profile form: indexes names under "assets/", skips unreadable entries.
  static std::expected<ResourceLayer, std::string> archive(std::string label, ResourceLayerKind kind,
                                                           std::uint64_t priority, const std::filesystem::path& path);
  // Stack form: canonical path, every safe name, an unreadable entry fails.
  static std::expected<ResourceLayer, std::string> stack_archive(std::string label, ResourceLayerKind kind,
                                                                 std::uint64_t priority,
                                                                 const std::filesystem::path& path);
};

// An asset a layer provided: the layer's label and the bytes.
struct ResolvedResourceAsset {
  std::string source;
  std::string bytes;
  bool operator==(const ResolvedResourceAsset&) const = default;
};

// Found, missing (none) or a message.
using LayerRead = std::expected<std::optional<ResolvedResourceAsset>, std::string>;

// Non-empty, relative, ordinary names only (empty parts and a later "." are
// ignored; a leading "." or any ".." is not).
bool is_safe_relative_path(std::string_view path);

// An entry of the instance's mods folder named like a jar that no layer
// could be made of: players keep stray files there (a half-downloaded jar,
// a text file, a folder), and the game leaves them out too.
struct SkippedResourceArchive {
  std::string file;    // "mods/" and the entry's name
  std::string reason;  // "it is not a ZIP archive, so it cannot be a mod."
  bool operator==(const SkippedResourceArchive&) const = default;
};

struct ProfileResourceLayers {
  std::vector<ResourceLayer> layers;
  std::vector<SkippedResourceArchive> skipped;
};

// The layers of a profile folder (client jar, mods, packs) or of a single
// archive file, in that order. A mods entry that cannot be read is skipped
// with its reason; a client jar or a pack that cannot be read fails the call.
std::expected<ProfileResourceLayers, std::string> build_profile_resource_layers(const std::filesystem::path& profile);

// The game version from mmc-pack.json beside or in the instance root; "1.21.1"
// when none names it.
std::string runtime_minecraft_version(const std::filesystem::path& root);

// Regular files in the folder with this extension (ASCII case ignored),
// sorted by path.
std::vector<std::filesystem::path> collect_extension_files(const std::filesystem::path& folder,
                                                           std::string_view extension);

// Reopens each archive in the stack form; folders carry over.
std::expected<std::vector<ResourceLayer>, std::string> layers_for_stack(const std::vector<ResourceLayer>& layers);

// Profile form.
bool layer_contains(const ResourceLayer& layer, std::string_view asset);
LayerRead read_layer_asset(const ResourceLayer& layer, std::string_view asset);

// Stack form.
std::expected<bool, std::string> stack_layer_contains(const ResourceLayer& layer, std::string_view asset);
LayerRead read_layer(const ResourceLayer& layer, std::string_view asset);

// The canonical path of the asset inside the root; none when it does not
// exist; a message when it is unsafe or escapes the root.
std::expected<std::optional<std::filesystem::path>, std::string> contained_asset_path(
    const std::filesystem::path& root, std::string_view asset);

}  // namespace strandel
