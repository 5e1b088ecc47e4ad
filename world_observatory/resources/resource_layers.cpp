/*
 * Turns a game profile into prioritised resource layers and reads single assets out of them. A
 * lone archive becomes one layer; a folder gives the client jar at priority 0, mod jars at 1 and
 * the packs enabled in options.txt from 2 upwards. Archives are indexed in one of two forms: the
 * profile form keeps names under "assets/" and passes over unreadable entries, while the stack
 * form, made by layers_for_stack, keeps safe relative names and fails on an unreadable one. Reads
 * give the asset, an empty optional when the layer lacks it, or an error message.
 */
#include "world_observatory/resources/resource_layers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/archives/mod_files.hpp"
#include "platform/archives/zip_archive.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/game_folder.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

// Caps mmc-pack.json as well as options.txt; a file that cannot be read within it is treated as
// absent.
constexpr std::size_t kMaxOptionsBytes = 4u << 20;
// Only the wording of the messages. The checks use kMaxResourceAssetBytes, so the two have to
// change together.
constexpr std::string_view kLimitMiB = "32";

std::string file_label(const fs::path& path) { return lossy_utf8(path.filename().native()); }

// Works on ASCII letters alone, independent of the locale, so the bytes of multi-byte UTF-8
// characters stay as they are.
std::string lower_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Resolves symbolic links and needs the path to exist, so a missing file is an error here too.
// lies_inside relies on paths that went through this.
std::expected<fs::path, std::string> canonical_path(const fs::path& path) {
  std::error_code error;
  auto out = fs::canonical(path, error);
  if (error) return std::unexpected(system_error_text(error));
  return out;
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be
// inspected counts as no folder.
bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Component-wise: "/a/bc" is not inside "/a/b".
bool lies_inside(const fs::path& inner, const fs::path& root) {
  // Both paths must be canonical: names are compared as they stand, and "/a/b/../c" would pass as
  // inside "/a/b". A path equal to the root counts as inside.
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

std::string normalized_entry(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Called on raw entry names, before normalized_entry has run, so both separators have to be
// recognised.
bool is_directory_entry(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Profile-form folder paths: relative and made of ordinary names only.
bool is_plain_relative(std::string_view asset) {
  // Stricter than is_safe_relative_path, which lets "a/./b" through: here a "." component is
  // refused wherever it stands. Empty components are tolerated, so "a//b" passes.
  if (asset.empty() || asset.front() == '/') return false;
  std::size_t start = 0;
  bool any = false;
  // The bound includes size() so that the last component is handled; after it start is size() + 1
  // and the loop ends.
  while (start <= asset.size()) {
    auto end = asset.find('/', start);
    if (end == std::string_view::npos) end = asset.size();
    auto part = asset.substr(start, end - start);
    if (part == "." || part == "..") return false;
    any = any || !part.empty();
    start = end + 1;
  }
  return any;
}

std::string too_large(const std::string& what) {
  return "Resource asset " + what + " exceeds the " + std::string(kLimitMiB) + " MiB safety limit.";
}

// A regular file (or, in the stack form, whatever the path names) read with
// the size cap.
LayerRead read_folder_file(const fs::path& path, const std::string& label) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("Could not inspect " + path_text(path) + ": " + system_error_text(errno));
  // Checked from the stat result so that an oversized file gets its own message without being
  // read. The read below carries the cap again, since the file may grow in between.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxResourceAssetBytes) return std::unexpected(too_large(path_text(path)));
  auto bytes = read_file_bytes(path, kMaxResourceAssetBytes);
  if (!bytes) return std::unexpected("Could not read " + path_text(path) + ": " + system_error_text(bytes.error()));
  return ResolvedResourceAsset{label, std::move(*bytes)};
}

// The profile and stack readers share one procedure but word their failures differently. `reopen`
// is used when the archive file could not be opened, `inspect` when it opened but could not be
// taken as an archive.
struct ArchiveMessages {
  std::string reopen, inspect, locate, too_large, read;
};

LayerRead read_archive_entry(const ResourceLayer& layer, const ResourceArchive& archive, std::string_view asset,
                             const ArchiveMessages& say) {
  // The index answers for absent names without touching the archive file, which keeps a search
  // through many layers cheap.
  if (!archive.entries.contains(std::string(asset))) return std::nullopt;
  std::shared_ptr<const SharedZipArchive> zip = archive.opened;
  // The archive opened for indexing is reused while it still matches the path. Otherwise a fresh
  // one is opened for this read alone: the layer is const and keeps its old handle and its old
  // name index.
  if (!zip || !zip->still_at(archive.path)) {
    auto reopened = SharedZipArchive::open(archive.path);
    if (!reopened)
      return std::unexpected((reopened.error().file_opened ? say.inspect : say.reopen) + reopened.error().message);
    zip = std::move(*reopened);
  }
  return zip->use([&](const ZipArchive& reader) -> LayerRead {
    auto index = reader.find_entry(asset);
    if (!index) return std::unexpected(say.locate + "no entry of that name");
    auto declared = reader.declared_size(*index);
    if (!declared) return std::unexpected(say.locate + "the entry declares no size");
    // The declared size is refused before anything is unpacked, and read_bytes gets the same cap
    // for the data itself.
    if (*declared > kMaxResourceAssetBytes) return std::unexpected(say.too_large);
    auto bytes = reader.read_bytes(*index, kMaxResourceAssetBytes);
    if (!bytes) return std::unexpected(say.read + bytes.error().message);
    return ResolvedResourceAsset{layer.label, std::move(*bytes)};
  });
}

// The layer of an opened archive, its names indexed in the profile or the
// stack form.
std::expected<ResourceLayer, std::string> indexed_layer(std::string label, ResourceLayerKind kind,
                                                        std::uint64_t priority, const fs::path& path,
                                                        std::shared_ptr<const SharedZipArchive> zip, bool stack) {
  // The layer shares ownership of the opened archive, so later reads can go on using it after the
  // caller has let go.
  ResourceArchive archive{path, {}, zip};
  auto indexed = zip->use([&](const ZipArchive& reader) -> std::expected<void, std::string> {
    for (std::uint64_t i = 0; i < reader.entry_count(); ++i) {
      auto name = reader.entry_name(i);
      if (!name) {
        // One unreadable name fails the whole layer in the stack form; the profile form leaves
        // that entry out and goes on.
        if (stack) return std::unexpected("Could not inspect resource archive " + path_text(path) + ": unreadable entry " + std::to_string(i));
        continue;
      }
      if (is_directory_entry(*name)) continue;
      auto normal = normalized_entry(std::move(*name));
      // The test runs on the normalized name, so "assets\minecraft\a.png" is indexed as
      // "assets/minecraft/a.png" in both forms. A top-level "pack.mcmeta" enters the stack index
      // but not the profile one.
      if (stack ? is_safe_relative_path(normal) : normal.starts_with("assets/")) archive.entries.insert(std::move(normal));
    }
    return {};
  });
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  return ResourceLayer{std::move(label), std::move(archive), priority, kind};
}

std::expected<ResourceLayer, std::string> archive_layer(std::string label, ResourceLayerKind kind,
                                                        std::uint64_t priority, const fs::path& path, bool stack) {
  auto zip = SharedZipArchive::open(path);
  if (!zip) {
    const auto& error = zip.error();
    return std::unexpected((error.file_opened ? "Could not inspect resource archive " : "Could not open resource archive ") +
                           path_text(path) + ": " + error.message);
  }
  return indexed_layer(std::move(label), kind, priority, path, std::move(*zip), stack);
}

// The packs options.txt enables, as written; none when it cannot be read.
std::vector<std::string> enabled_pack_entries(const fs::path& root) {
  auto text = read_file_bytes(root / "options.txt", kMaxOptionsBytes);
  if (!text) return {};
  // A view into `text`, as are the lines cut from it; the entries returned are copies.
  const std::string_view all = *text;
  for (std::size_t start = 0; start <= all.size();) {
    auto end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    auto line = all.substr(start, end - start);
    start = end + 1;
    // Accepts files with Windows line endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first matching line decides: every path below returns, so a later one is not looked at.
    // For example, resourcePacks:["vanilla","file/A.zip"] gives those two strings in that order.
    if (!line.starts_with("resourcePacks:")) continue;
    while (line.starts_with("resourcePacks:")) line.remove_prefix(14);
    auto parsed = parse_json(trim_white_space(line));
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : *parsed) {
      // One element that is not a string discards the whole list rather than leaving a partial
      // one, as the position of an entry sets its priority.
      if (!item.is_string()) return {};
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  return {};
}

// Every entry of the folder with this extension (ASCII case ignored),
// whatever it is, sorted by path.
std::vector<fs::path> extension_entries(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> out;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A missing or unreadable folder is the same as an empty one.
  if (error) return out;
  const auto wanted = lower_ascii(std::string(extension));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto path = it->path();
    const auto name = path.filename().native();
    const auto dot = name.rfind('.');
    // Names without a dot, or with only a leading one such as ".jar", have no extension here.
    if (dot == std::string::npos || dot == 0) continue;
    const auto ext = name.substr(dot + 1);
    if (is_valid_utf8(ext) && lower_ascii(ext) == wanted) out.push_back(path);
  }
  // Directory order is unspecified; sorting makes the order of the results repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Looks through the launcher's libraries for the "-extra.jar" of the instance's game version. No
// launcher folder, no libraries folder and no match all give an empty optional, not an error.
std::optional<fs::path> client_jar(const GameFolder& folders) {
  const auto launcher = launcher_folder_of(folders);
  if (!launcher) return std::nullopt;
  const auto version = runtime_minecraft_version(folders.game);
  std::error_code error;
  fs::directory_iterator it(*launcher / "libraries" / "net" / "minecraft" / "client", error);
  if (error) return std::nullopt;
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto folder = it->path();
    const auto folder_name = folder.filename().native();
    if (!is_valid_utf8(folder_name) || !is_folder(folder)) continue;
    // The hyphen matters: for version "1.21.1" the folders "1.21.1" and "1.21.1-x" match, while
    // "1.21.10" does not.
    if (folder_name != version && !folder_name.starts_with(version + "-")) continue;
    for (auto& jar : collect_extension_files(folder, "jar")) {
      const auto jar_name = jar.filename().native();
      if (jar_name.size() >= 10 && jar_name.ends_with("-extra.jar")) candidates.push_back(jar);
    }
  }
  if (candidates.empty()) return std::nullopt;
  // Of several matches the greatest path wins, so the choice does not depend on directory order.
  return *std::max_element(candidates.begin(), candidates.end());
}

}  // namespace

std::string_view resource_layer_kind_name(ResourceLayerKind kind) {
  switch (kind) {
    case ResourceLayerKind::minecraft_client: return "minecraft_client";
    case ResourceLayerKind::mod_assets: return "mod_assets";
    // Leaves the switch for the shared return, which also gives the function a result for a value
    // outside the enumerators.
    case ResourceLayerKind::resource_pack: break;
  }
  return "resource_pack";
}

// Refuses ".." anywhere and "." as the first component, so "../a", "a/../b" and "./a" fail while
// "a/./b" and "a//b" pass. This looks at the spelling only; links on disk are dealt with by
// contained_asset_path.
bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  bool first = true, any = false;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == ".." || (first && part == ".")) return false;
    if (!part.empty() && part != ".") any = true;
    first = false;
    start = end + 1;
  }
  return any;
}

std::expected<ResourceLayer, std::string> ResourceLayer::archive(std::string label, ResourceLayerKind kind,
                                                                 std::uint64_t priority, const fs::path& path) {
  return archive_layer(std::move(label), kind, priority, path, false);
}

std::expected<ResourceLayer, std::string> ResourceLayer::stack_archive(std::string label, ResourceLayerKind kind,
                                                                       std::uint64_t priority, const fs::path& path) {
  // Resolved first, so the stored path, later reopenings and messages all refer to the real file
  // and not to a link.
  auto real = canonical_path(path);
  if (!real) return std::unexpected("Could not resolve resource archive " + path_text(path) + ": " + real.error());
  return archive_layer(std::move(label), kind, priority, *real, true);
}

// Takes the version of the "net.minecraft" component from mmc-pack.json, trying the folder above
// the game folder before the game folder itself. A file that is missing, malformed or without that
// component just passes the search on.
std::string runtime_minecraft_version(const fs::path& root) {
  std::vector<fs::path> candidates;
  // A bare filesystem root is its own parent, and a single relative name has an empty one; neither
  // adds a candidate.
  if (root.has_relative_path() && root.has_parent_path()) candidates.push_back(root.parent_path() / "mmc-pack.json");
  candidates.push_back(root / "mmc-pack.json");
  for (const auto& candidate : candidates) {
    auto text = read_file_bytes(candidate, kMaxOptionsBytes);
    if (!text) continue;
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) continue;
    auto components = parsed->find("components");
    if (components == parsed->end() || !components->is_array()) continue;
    for (const auto& component : *components) {
      if (!component.is_object()) continue;
      auto uid = component.find("uid");
      auto version = component.find("version");
      if (uid != component.end() && *uid == "net.minecraft" && version != component.end() && version->is_string())
        return version->get<std::string>();
    }
  }
  // Used when no candidate names a version, so both the client jar search and its layer label
  // always have one to work with.
  return "1.21.1";
}

std::vector<fs::path> collect_extension_files(const fs::path& folder, std::string_view extension) {
  auto out = extension_entries(folder, extension);
  // extension_entries goes by name alone, so a folder called "x.jar" is still in the list until
  // here.
  std::erase_if(out, [](const fs::path& path) { return !is_file(path); });
  return out;
}

std::expected<ProfileResourceLayers, std::string> build_profile_resource_layers(const fs::path& profile) {
  // An unresolvable path is kept as given, so that the stat below can report it by the caller's
  // own spelling.
  const fs::path path = canonical_path(profile).value_or(profile);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("Resource profile path does not exist: " + path_text(path));
  ProfileResourceLayers out;
  auto& layers = out.layers;
  // A single file is a complete profile: it gets the kind and priority that it would have as a mod
  // (jar, 1) or as the first pack (2), and nothing around it is searched.
  if (S_ISREG(st.st_mode)) {
    const auto name = path.filename().native();
    const auto dot = name.rfind('.');
    const bool jar = dot != std::string::npos && dot != 0 && lower_ascii(name.substr(dot + 1)) == "jar";
    auto layer = ResourceLayer::archive("source:" + file_label(path),
                                        jar ? ResourceLayerKind::mod_assets : ResourceLayerKind::resource_pack,
                                        jar ? 1 : 2, path);
    if (!layer) return std::unexpected(std::move(layer.error()));
    layers.push_back(std::move(*layer));
    return out;
  }

  // The instance's game folder as every area finds it.
  const GameFolder folders = find_game_folder(path);
  const fs::path& root = folders.game;

  // A client jar that is not found only leaves out the layer, but one that is found and cannot be
  // read fails the whole call.
  if (auto jar = client_jar(folders)) {
    auto layer = ResourceLayer::archive("minecraft-client:" + runtime_minecraft_version(root),
                                        ResourceLayerKind::minecraft_client, 0, *jar);
    if (!layer) return std::unexpected("The Minecraft client jar could not be read: " + layer.error());
    layers.push_back(std::move(*layer));
  }
  auto mods = read_mods_folder(root / "mods", [&](const fs::path& jar, const std::shared_ptr<const SharedZipArchive>& zip) {
    // The profile form passes over unreadable entries: indexing cannot fail.
    if (auto layer = indexed_layer("mod:" + file_label(jar), ResourceLayerKind::mod_assets, 1, jar, zip, false))
      layers.push_back(std::move(*layer));
  });
  // Mods that could not be used are reported beside the layers and do not fail the profile. When
  // the mods folder as a whole gives an error, this list stays empty.
  for (auto& skipped : mods.value_or(ModsFolder{}).skipped)
    out.skipped.push_back({"mods/" + skipped.name, std::move(skipped.reason)});

  const auto packs_root = canonical_path(root / "resourcepacks");
  const auto entries = enabled_pack_entries(root);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    std::string_view name = entry;
    // Entries for packs on disk carry a "file/" prefix that is no part of the file name:
    // "file/A.zip" is looked up as "A.zip". The label keeps the entry as written.
    if (name.size() >= 5 && (name.starts_with("file/") || name.starts_with("file\\"))) name.remove_prefix(5);
    if (!packs_root) continue;
    auto candidate = canonical_path(*packs_root / fs::path(std::string(name)));
    // Names come from a user-editable file, so the resolved location is checked: "file/../mods" or
    // a link leading out of resourcepacks is passed over, as is a pack that no longer exists.
    if (!candidate || !lies_inside(*candidate, *packs_root)) continue;
    // Counted by position in the option list, including entries passed over: with "vanilla",
    // "file/A.zip" and "file/B", A gets 3 and B gets 4. A later entry thus has a higher priority.
    const auto priority = 2 + static_cast<std::uint64_t>(i);
    if (is_folder(*candidate)) {
      // Folders are not indexed; each query looks at the disk, so changes made after this call are
      // seen.
      layers.push_back(ResourceLayer{"resourcepack:" + entry, ResourceDirectory{*candidate}, priority, ResourceLayerKind::resource_pack});
      continue;
    }
    auto layer = ResourceLayer::archive("resourcepack:" + entry, ResourceLayerKind::resource_pack, priority, *candidate);
    // Unlike a missing pack, an enabled one that exists but cannot be opened as an archive fails
    // the call.
    if (!layer) return std::unexpected(std::move(layer.error()));
    layers.push_back(std::move(*layer));
  }
  return out;
}

// Archives are opened and indexed again, since the profile index lacks names outside "assets/".
// Folder layers hold no index and are copied. Order, labels and priorities stay the same, and the
// first archive that fails ends the call without a partial result.
std::expected<std::vector<ResourceLayer>, std::string> layers_for_stack(const std::vector<ResourceLayer>& layers) {
  std::vector<ResourceLayer> out;
  out.reserve(layers.size());
  for (const auto& layer : layers) {
    if (std::holds_alternative<ResourceDirectory>(layer.source)) {
      out.push_back(layer);
      continue;
    }
    auto opened = ResourceLayer::stack_archive(layer.label, layer.kind, layer.priority,
                                               std::get<ResourceArchive>(layer.source).path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    out.push_back(std::move(*opened));
  }
  return out;
}

std::expected<std::optional<fs::path>, std::string> contained_asset_path(const fs::path& root, std::string_view asset) {
  if (!is_safe_relative_path(asset)) return std::unexpected("Unsafe resource asset path: " + std::string(asset));
  auto real_root = canonical_path(root);
  if (!real_root) return std::unexpected("Could not resolve resource root " + path_text(root) + ": " + real_root.error());
  const auto candidate = *real_root / fs::path(std::string(asset));
  struct stat st;
  // Tested before canonical_path, which would turn a merely absent asset into an error. A link
  // whose target is gone also counts as absent.
  if (::stat(candidate.c_str(), &st) != 0) return std::nullopt;
  auto real = canonical_path(candidate);
  if (!real) return std::unexpected("Could not resolve resource asset " + path_text(candidate) + ": " + real.error());
  // The spelling was checked above, but a link within the root may still lead elsewhere; only the
  // resolved path shows that.
  if (!lies_inside(*real, *real_root))
    return std::unexpected("Resource asset escapes configured resource root: " + std::string(asset));
  return *real;
}

bool layer_contains(const ResourceLayer& layer, std::string_view asset) {
  if (const auto* archive = std::get_if<ResourceArchive>(&layer.source)) return archive->entries.contains(std::string(asset));
  // An unsafe name is simply not contained here, whereas stack_layer_contains and read_layer_asset
  // report it as an error for folder layers.
  if (!is_plain_relative(asset)) return false;
  return is_file(std::get<ResourceDirectory>(layer.source).root / fs::path(std::string(asset)));
}

std::expected<bool, std::string> stack_layer_contains(const ResourceLayer& layer, std::string_view asset) {
  if (const auto* archive = std::get_if<ResourceArchive>(&layer.source)) return archive->entries.contains(std::string(asset));
  auto path = contained_asset_path(std::get<ResourceDirectory>(layer.source).root, asset);
  if (!path) return std::unexpected(std::move(path.error()));
  // Existence is enough in the stack form: a directory of that name counts too, while
  // layer_contains asks for a regular file.
  return path->has_value();
}

// The profile-form read. An unsafe name is an error for a folder layer; for an archive it is just
// looked up in the index like any other name.
LayerRead read_layer_asset(const ResourceLayer& layer, std::string_view asset) {
  if (const auto* archive = std::get_if<ResourceArchive>(&layer.source)) {
    const auto at = path_text(archive->path);
    const auto named = std::string(asset) + " from " + at + ": ";
    // The messages follow the field order of ArchiveMessages: reopen, inspect, locate, too_large,
    // read.
    return read_archive_entry(layer, *archive, asset,
                              {"Could not reopen " + at + ": ", "Could not reopen ZIP " + at + ": ", "Could not read " + named,
                               too_large(std::string(asset) + " in " + at), "Could not read " + named});
  }
  if (!is_plain_relative(asset)) return std::unexpected("Unsafe resource asset path: " + std::string(asset));
  const auto path = std::get<ResourceDirectory>(layer.source).root / fs::path(std::string(asset));
  if (!is_file(path)) return std::nullopt;
  return read_folder_file(path, layer.label);
}

// The stack-form read, which finds folder assets through contained_asset_path and so also checks
// where links lead.
LayerRead read_layer(const ResourceLayer& layer, std::string_view asset) {
  if (const auto* archive = std::get_if<ResourceArchive>(&layer.source)) {
    const auto at = path_text(archive->path);
    return read_archive_entry(layer, *archive, asset,
                              {"Could not open resource archive " + at + ": ", "Could not inspect resource archive " + at + ": ",
                               "Could not read " + std::string(asset) + " from resource archive " + at + ": ",
                               too_large(std::string(asset)), "Could not read " + std::string(asset) + ": "});
  }
  auto path = contained_asset_path(std::get<ResourceDirectory>(layer.source).root, asset);
  if (!path) return std::unexpected(std::move(path.error()));
  // Two levels are unwrapped: the outer one held an error, the inner one says whether the asset
  // exists.
  if (!*path) return std::nullopt;
  return read_folder_file(**path, layer.label);
}

}  // namespace strandel
