/*
 * Lays out launcher instances, mods and packs in temporary folders, then checks which resource
 * layers come out of them and how assets are read from a layer. Layers run from the client through
 * the mods to the packs, with priority rising from client to pack. Two forms of the functions are
 * compared: the profile form (archive, read_layer_asset, layer_contains) and the stack form
 * (stack_archive, read_layer, stack_layer_contains). They differ in what they index, in what they
 * refuse and in the wording of their errors, so an expectation for one can't be carried over to
 * the other.
 */
#include "world_observatory/resources/resource_layers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/generated_profile.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"

namespace strandel::resource_layers_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using strandel::testing::TempDir;
using strandel::testing::write_file;
using strandel::testing::write_zip;

fs::path client_fixture() { return strandel::testing::shared_dir() / "fixtures" / "client-1.21.1.jar"; }

// launcher/instances/inst/.minecraft with the client jar in the launcher's
// library folder under the given version folders.
fs::path make_instance(const TempDir& dir, std::initializer_list<std::string_view> version_folders) {
  const auto client = dir / "launcher/libraries/net/minecraft/client";
  for (auto folder : version_folders) {
    fs::create_directories(client / folder);
    fs::copy_file(client_fixture(), client / folder / "client-1.21.1-extra.jar");
    // A decoy beside the real jar in each version folder: a search that took this name would give
    // a layer without the vanilla assets.
    write_zip(client / folder / "client-1.21.1.jar", {{"assets/minecraft/x.txt", "not the assets jar"}});
  }
  const auto root = dir / "launcher/instances/inst/.minecraft";
  fs::create_directories(root);
  return root;
}

// Only for archive layers: std::get throws on a folder layer, which fails the test.
std::string archive_path(const ResourceLayer& layer) { return std::get<ResourceArchive>(layer.source).path.string(); }

TEST(ResourceLayers, ClientJarFromTheLauncherLayout) {
  TempDir dir;
  // A bare prefix match on 1.21.1 would accept all three folders, and the greatest name would then
  // be 1.21.10, because '0' sorts after both '-' and '.'. Only the folder with the dash counts as
  // version 1.21.1.
  const auto root = make_instance(dir, {"1.21.1-suffix", "1.21.10", "1.21.1.5"});
  // The first component has a number where a version string is expected; it must be passed over
  // and the search go on to the second.
  write_file(root.parent_path() / "mmc-pack.json",
             R"({"components":[{"uid":"net.minecraft","version":7},{"uid":"net.minecraft","version":"1.21.1"}]})");
  auto layers = build_profile_resource_layers(root.parent_path());
  ASSERT_TRUE(layers) << layers.error();
  ASSERT_EQ(layers->layers.size(), 1u);
  const auto& client = layers->layers.front();
  EXPECT_EQ(client.label, "minecraft-client:1.21.1");
  EXPECT_EQ(client.priority, 0u);
  EXPECT_EQ(client.kind, ResourceLayerKind::minecraft_client);
  EXPECT_THAT(archive_path(client), HasSubstr("/1.21.1-suffix/client-1.21.1-extra.jar"));
  const auto& entries = std::get<ResourceArchive>(client.source).entries;
  EXPECT_TRUE(entries.contains("assets/minecraft/blockstates/stone.json"));
  EXPECT_FALSE(entries.contains("version.json"));  // outside assets/
}

TEST(ResourceLayers, TheGreatestVersionFolderWinsAndVersionDefaults) {
  TempDir dir;
  // Both folders fit the version, so the choice falls to the greater name.
  const auto root = make_instance(dir, {"1.21.1-a", "1.21.1-b"});
  auto layers = build_profile_resource_layers(root);  // no mmc-pack.json: 1.21.1
  ASSERT_TRUE(layers) << layers.error();
  ASSERT_EQ(layers->layers.size(), 1u);
  EXPECT_THAT(archive_path(layers->layers.front()), HasSubstr("/1.21.1-b/"));
  EXPECT_EQ(runtime_minecraft_version(root), "1.21.1");
}

TEST(ResourceLayers, PacksFromOptionsModsAndEscapes) {
  TempDir dir;
  const auto root = make_instance(dir, {"1.21.1"});
  write_zip(root / "resourcepacks/pack.zip", {{"assets/minecraft/a.json", "{}"}, {"pack.mcmeta", "{}"}});
  write_file(root / "resourcepacks/folder/assets/minecraft/b.json", "{}");
  write_file(dir / "launcher/outside.zip", "");
  // The link leads out of resourcepacks to the launcher folder, so file/linked/outside.zip holds
  // no ".." and yet ends up outside. Only resolving the link shows that.
  fs::create_directory_symlink(dir / "launcher", root / "resourcepacks/linked");
  // The upper-case extension still counts as a jar, and b is written before a so that the expected
  // order can't come from the order of creation.
  write_zip(root / "mods/b.JAR", {{"assets/b/x.json", "{}"}});
  write_zip(root / "mods/a.jar", {{"assets/a/x.json", "{}"}});
  write_file(root / "mods/readme.txt", "");
  // The value repeats its own key, the lines end in CRLF, and a second resourcePacks line holds an
  // empty list. The packs expected below appear only if the repeated key is dropped and the first
  // line wins.
  write_file(root / "options.txt",
             "lang:en_us\r\nresourcePacks:resourcePacks:[\"vanilla\",\"file/pack.zip\",\"file/folder\","
             "\"file/../../outside.zip\",\"file/linked/outside.zip\",\"file/pack.zip\"]\r\nresourcePacks:[]\n");
  auto layers = build_profile_resource_layers(root.parent_path());
  ASSERT_TRUE(layers) << layers.error();
  std::vector<std::tuple<std::string, std::uint64_t, ResourceLayerKind>> seen;
  for (const auto& layer : layers->layers) seen.emplace_back(layer.label, layer.priority, layer.kind);
  // A pack's priority is 2 plus its place in the options list, and entries that give no layer
  // still use up their place. pack.zip at index 1 gets 3 and folder at index 2 gets 4; the two
  // escaping paths take 5 and 6, so the second pack.zip at index 5 gets 7. The repeated pack is
  // kept as a layer of its own. Both mods share priority 1 and are ordered by name.
  EXPECT_THAT(seen, ::testing::ElementsAre(
                        std::tuple{"minecraft-client:1.21.1", 0u, ResourceLayerKind::minecraft_client},
                        std::tuple{"mod:a.jar", 1u, ResourceLayerKind::mod_assets},
                        std::tuple{"mod:b.JAR", 1u, ResourceLayerKind::mod_assets},
                        std::tuple{"resourcepack:file/pack.zip", 3u, ResourceLayerKind::resource_pack},
                        std::tuple{"resourcepack:file/folder", 4u, ResourceLayerKind::resource_pack},
                        std::tuple{"resourcepack:file/pack.zip", 7u, ResourceLayerKind::resource_pack}));
  EXPECT_TRUE(std::holds_alternative<ResourceDirectory>(layers->layers[4].source));
  // The profile form indexes names under assets/ only; the stack form keeps pack.mcmeta, as
  // StackFormIndexesSafeNamesOnly shows.
  EXPECT_FALSE(std::get<ResourceArchive>(layers->layers[3].source).entries.contains("pack.mcmeta"));
}

TEST(ResourceLayers, NoLauncherLayoutStillReadsModsAndAnEmptyFolderGivesNothing) {
  TempDir dir;
  // The game folder may be called minecraft without the dot. No client jar can be found from here,
  // which leaves out the client layer but is no error.
  write_zip(dir / "inst/minecraft/mods/m.jar", {{"assets/m/x.json", "{}"}});
  auto layers = build_profile_resource_layers(dir / "inst");
  ASSERT_TRUE(layers) << layers.error();
  ASSERT_EQ(layers->layers.size(), 1u);
  EXPECT_EQ(layers->layers.front().label, "mod:m.jar");
  // A folder that exists but holds nothing succeeds with no layers; only a path that does not
  // exist fails.
  fs::create_directory(dir / "empty");
  auto empty = build_profile_resource_layers(dir / "empty");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->layers.empty());
  EXPECT_TRUE(empty->skipped.empty());
  auto absent = build_profile_resource_layers(dir / "absent");
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error(), StartsWith("Resource profile path does not exist: "));
}

// Players keep stray files in mods/; the game leaves them out, and so does
// the stack, naming each with its reason.
TEST(ResourceLayers, ModsEntriesThatCannotBeReadAreSkippedWithTheirReason) {
  TempDir dir;
  const auto player = strandel::testing::write_player_instance(dir.path(), client_fixture());
  const auto mods = player.profile.game / "mods";
  // The link's target is never created, so the entry is listed in the folder but can't be opened.
  fs::create_symlink(dir / "nowhere.jar", mods / "gone.jar");
  write_file(mods / "readme.txt", "not named like a jar: not listed");
  auto layers = build_profile_resource_layers(player.profile.instance);
  ASSERT_TRUE(layers) << layers.error();
  std::vector<std::string> labels;
  for (const auto& layer : layers->layers) labels.push_back(layer.label);
  EXPECT_THAT(labels, ::testing::ElementsAre("minecraft-client:1.21.1", "mod:real-mod.jar"));
  const std::string no_zip = "it is not a ZIP archive, so it cannot be a mod.";
  // The order matters here: skipped entries come sorted by name. readme.txt is in neither list,
  // since a name that doesn't end in .jar is not considered at all.
  EXPECT_THAT(layers->skipped, ::testing::ElementsAre(
                                   SkippedResourceArchive{"mods/broken.jar", no_zip},
                                   SkippedResourceArchive{"mods/folder.jar", "it is a folder, not a mod file."},
                                   SkippedResourceArchive{"mods/gone.jar", "it is a link that leads nowhere."},
                                   SkippedResourceArchive{"mods/notes.jar", no_zip}));
}

// Without the client jar no vanilla block has a colour: that alone fails
// the call, and the message says which file it was.
TEST(ResourceLayers, AClientJarThatCannotBeReadFailsTheCallAndSaysSo) {
  TempDir dir;
  const auto player = strandel::testing::write_player_instance(dir.path(), dir / "client.jar");
  write_file(dir / "client.jar", "half a download");
  auto layers = build_profile_resource_layers(player.profile.instance);
  ASSERT_FALSE(layers);
  // The message wraps the archive error and names the jar at its place in the library folder, not
  // the client.jar written above.
  EXPECT_EQ(layers.error(), "The Minecraft client jar could not be read: Could not inspect resource archive " +
                                (dir / "libraries/net/minecraft/client/1.21.1/client-1.21.1-extra.jar").string() +
                                ": Not a zip archive");
}

// A pack chosen in options.txt is treated more strictly than a file in mods/: when it can't be
// opened the call fails, instead of adding it to the skipped list. The instance folder itself
// serves as the game folder here.
TEST(ResourceLayers, APackThatIsNoZipFailsTheWholeCall) {
  TempDir dir;
  write_file(dir / "inst/resourcepacks/broken.zip", "not a zip at all");
  write_file(dir / "inst/options.txt", "resourcePacks:[\"file/broken.zip\"]\n");
  auto layers = build_profile_resource_layers(dir / "inst");
  ASSERT_FALSE(layers);
  EXPECT_THAT(layers.error(), StartsWith("Could not inspect resource archive "));
}

TEST(ResourceLayers, SingleFileProfiles) {
  struct Case {
    std::string name;
    ResourceLayerKind kind;
    std::uint64_t priority;
  };
  // The file name alone decides the kind: .jar in any case makes a mod with priority 1, while .zip
  // or no extension makes a pack with priority 2.
  for (const auto& c : {Case{"pack.zip", ResourceLayerKind::resource_pack, 2}, Case{"Mod.JaR", ResourceLayerKind::mod_assets, 1},
                        Case{"noextension", ResourceLayerKind::resource_pack, 2}}) {
    TempDir dir;
    // Backslashes in entry names become slashes, so b.json is found under its usual path, and the
    // folder entry ending in a slash is left out of the index.
    write_zip(dir / c.name, {{"assets/minecraft/a.json", "{}"}, {"assets\\minecraft\\b.json", "{}"}, {"assets/dir/", ""}});
    auto layers = build_profile_resource_layers(dir / c.name);
    ASSERT_TRUE(layers) << layers.error();
    ASSERT_EQ(layers->layers.size(), 1u);
    EXPECT_EQ(layers->layers.front().label, "source:" + c.name);
    EXPECT_EQ(layers->layers.front().kind, c.kind) << c.name;
    EXPECT_EQ(layers->layers.front().priority, c.priority) << c.name;
    EXPECT_EQ(std::get<ResourceArchive>(layers->layers.front().source).entries,
              (std::set<std::string>{"assets/minecraft/a.json", "assets/minecraft/b.json"}));
  }
}

TEST(ResourceLayers, StackFormIndexesSafeNamesOnly) {
  TempDir dir;
  // The stack form keeps names outside assets/ but drops those that climb up, start at the root or
  // begin with "./".
  write_zip(dir / "p.zip", {{"pack.mcmeta", "{}"}, {"../evil.json", "{}"}, {"/abs.json", "{}"}, {"./a.json", "{}"},
                            {"assets/ok.json", "{}"}});
  auto layer = ResourceLayer::stack_archive("p", ResourceLayerKind::resource_pack, 2, dir / "p.zip");
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_EQ(std::get<ResourceArchive>(layer->source).entries, (std::set<std::string>{"assets/ok.json", "pack.mcmeta"}));
  auto missing = ResourceLayer::stack_archive("p", ResourceLayerKind::resource_pack, 2, dir / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("Could not resolve resource archive "));
}

TEST(ResourceLayers, SafeRelativePaths) {
  for (std::string_view safe : {"a", "a/b", "a//b/", "a/./b"}) EXPECT_TRUE(is_safe_relative_path(safe)) << safe;
  // A "." is harmless inside a path but refused at its start, and "//" is refused although "a//b/"
  // passes, since it begins with a slash.
  for (std::string_view unsafe : {"", "/a", "./a", "a/../b", "..", "//"}) EXPECT_FALSE(is_safe_relative_path(unsafe)) << unsafe;
}

TEST(ResourceLayers, ALinkOutOfAFolderPackIsRefusedByTheStackFormOnly) {
  TempDir dir;
  write_file(dir / "secret.json", "{\"x\":1}");
  write_file(dir / "pack/assets/minecraft/real.json", "{}");
  fs::create_symlink(dir / "secret.json", dir / "pack/assets/minecraft/linked.json");
  fs::create_directories(dir / "pack/assets/minecraft/folder.json");
  const ResourceLayer layer{"resourcepack:pack", ResourceDirectory{dir / "pack"}, 2, ResourceLayerKind::resource_pack};

  // The profile form follows the link and returns the bytes from outside the pack; the stack form
  // below refuses the same path. A read has two levels: the outer one says whether it failed, the
  // inner one whether the asset exists.
  auto profile = read_layer_asset(layer, "assets/minecraft/linked.json");
  ASSERT_TRUE(profile && *profile);
  EXPECT_EQ((*profile)->bytes, "{\"x\":1}");
  EXPECT_EQ((*profile)->source, "resourcepack:pack");
  auto stack = read_layer(layer, "assets/minecraft/linked.json");
  ASSERT_FALSE(stack);
  EXPECT_EQ(stack.error(), "Resource asset escapes configured resource root: assets/minecraft/linked.json");
  EXPECT_FALSE(stack_layer_contains(layer, "assets/minecraft/linked.json"));

  // A folder where a file is expected: present to the stack form, unreadable.
  EXPECT_FALSE(layer_contains(layer, "assets/minecraft/folder.json"));
  EXPECT_EQ(stack_layer_contains(layer, "assets/minecraft/folder.json"), true);
  auto folder = read_layer(layer, "assets/minecraft/folder.json");
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error(), StartsWith("Could not read "));
  // Once its ".." is resolved this path names real.json, which exists, so the refusal comes from
  // the spelling of the path and not from a missing file.
  EXPECT_FALSE(layer_contains(layer, "assets/minecraft/../minecraft/real.json"));
  EXPECT_TRUE(layer_contains(layer, "assets/minecraft/real.json"));
}

TEST(ResourceLayers, AssetsAreCappedAt32MiB) {
  TempDir dir;
  // The limit is inclusive: 33554432 bytes can still be read, and one byte more is an error rather
  // than a cut-off result.
  write_file(dir / "pack/assets/exact.bin", std::string(kMaxResourceAssetBytes, 'x'));
  write_file(dir / "pack/assets/over.bin", std::string(kMaxResourceAssetBytes + 1, 'x'));
  const ResourceLayer folder{"p", ResourceDirectory{dir / "pack"}, 2, ResourceLayerKind::resource_pack};
  auto exact = read_layer(folder, "assets/exact.bin");
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->bytes.size(), kMaxResourceAssetBytes);
  auto over = read_layer_asset(folder, "assets/over.bin");
  ASSERT_FALSE(over);
  EXPECT_THAT(over.error(), ::testing::EndsWith("over.bin exceeds the 32 MiB safety limit."));

  write_zip(dir / "p.zip", {{"assets/over.bin", std::string(kMaxResourceAssetBytes + 1, 'x')}});
  // Indexing accepts the oversized entry; the limit is applied only when the asset is read.
  auto archive = ResourceLayer::archive("p", ResourceLayerKind::resource_pack, 2, dir / "p.zip");
  ASSERT_TRUE(archive) << archive.error();
  auto read = read_layer_asset(*archive, "assets/over.bin");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Resource asset assets/over.bin in " + (dir / "p.zip").string() +
                              " exceeds the 32 MiB safety limit.");
  // A name that isn't in the archive gives an empty result, not an error, so a caller can go on to
  // the next layer.
  EXPECT_EQ(read_layer_asset(*archive, "assets/absent.bin"), LayerRead(std::nullopt));
}

TEST(ResourceLayers, AnArchiveGoneAfterIndexingIsAReadError) {
  TempDir dir;
  write_zip(dir / "p.zip", {{"assets/a.json", "{}"}});
  auto profile = ResourceLayer::archive("p", ResourceLayerKind::resource_pack, 2, dir / "p.zip");
  // Both layers must be made while the archive is still there. Their indexes go on listing a.json
  // after it is gone, so the reads get as far as opening the file and fail there, each form with
  // its own message.
  auto stack = layers_for_stack({*profile});
  ASSERT_TRUE(stack) << stack.error();
  fs::remove(dir / "p.zip");
  fs::create_directory(dir / "p.zip");  // a folder where the archive was
  EXPECT_THAT(read_layer_asset(*profile, "assets/a.json").error(), StartsWith("Could not reopen "));
  EXPECT_THAT(read_layer(stack->front(), "assets/a.json").error(), StartsWith("Could not open resource archive "));
}

}  // namespace
}  // namespace strandel::resource_layers_test
