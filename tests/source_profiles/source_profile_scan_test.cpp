/*
 * Builds small profiles on disk, runs build_source_profile_summary on them and checks the whole
 * result: names, counts, runtime, colours, preview archives and warnings. The first test pins
 * every count for one generated instance, and later ones vary the profile's shape, its component
 * file and the loader files inside its jars. The last two tests cover the approved Vantrel plan,
 * first through the warnings of a full scan and then through resolve_approved_vantrel_plan_source
 * on hand-made archive lists. Each test writes into its own temporary folder, so expected paths
 * are put together at run time.
 */
#include "source_profiles/source_profile_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "source_profiles/approved_plan_source.hpp"
#include "tests/support/generated_profile.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The identity expected when neither a component file nor an archive tells anything about the
// runtime.
const NativeRuntimeIdentity kUnknown{"unknown", "unknown", "unknown"};

// Keeps the order of the summary, so comparing with ElementsAre checks the order of the archives
// as well as their keys.
std::vector<std::string> keys_of(const NativeSourceProfileSummary& s) {
  std::vector<std::string> out;
  for (const auto& p : s.preview_sources) out.push_back(p.key);
  return out;
}

TEST(SourceProfileScan, GeneratedInstanceGivesTheWholeSummary) {
  testing::TempDir tmp;
  auto p = testing::write_generated_profile(tmp.path(), 2);
  auto summary = build_source_profile_summary(p.game.native());
  ASSERT_TRUE(summary.has_value()) << summary.error();
  const auto& s = *summary;
  EXPECT_EQ(s.schema, "orven-strandel-next.source-profile-summary.v1");
  EXPECT_EQ(s.profile_name, "minecraft");
  EXPECT_EQ(s.source_path, p.game.string());
  EXPECT_EQ(s.source_kind, NativeSourceProfileKind::directory);
  // Read from the generated component file, which is found one level above the opened game folder.
  EXPECT_EQ(s.runtime_identity, (NativeRuntimeIdentity{"1.20.1", "neoforge", "47.1.0"}));
  const auto& c = s.inventory;
  EXPECT_EQ(c.mods, 2u);
  EXPECT_EQ(c.datapacks, 2u);
  EXPECT_EQ(c.resourcepacks, 2u);  // Extra.ZIP counts, the unpacked pack does not
  EXPECT_EQ(c.configs, 3u);        // the sub-folder does not count
  EXPECT_EQ(c.namespaces, 3u);     // minecraft, mod000, mod001
  EXPECT_EQ(c.dimensions, 3u);
  EXPECT_EQ(c.structures, 2u);
  EXPECT_EQ(c.structure_sets, 3u);
  EXPECT_EQ(c.density_functions, 3u);
  EXPECT_EQ(c.noises, 2u);
  EXPECT_EQ(c.biomes, 2u);
  EXPECT_EQ(c.template_pools, 2u);
  // The two mods and the two datapacks. Resource packs are counted above but are not preview
  // sources.
  EXPECT_EQ(c.preview_sources, 4u);
  EXPECT_EQ(c.warnings, 0u);
  // Made of the path and the counts, so two states of a profile with equal counts share it. The
  // version in it is 1.21.1 although the profile runs 1.20.1, so it does not follow the runtime
  // identity.
  EXPECT_EQ(s.fingerprint, "profile-summary:1.21.1:" + p.game.string() +
                               ":mods=2:datapacks=2:resourcepacks=2:configs=3:namespaces=3:dimensions=3:structures=2"
                               ":structure_sets=3:density_functions=3:noises=2:biomes=2:template_pools=2");
  // Mods come before datapacks, sorted by name within each group, and the paths are relative to
  // the game folder. The indexes used below rely on this order.
  EXPECT_THAT(keys_of(s), ElementsAre("mod_jar:mods/mod000.jar", "mod_jar:mods/mod001.jar",
                                      "datapack_zip:datapacks/terrain.zip", "datapack_zip:datapacks/villages.zip"));
  const auto& mod = s.preview_sources[1];
  EXPECT_EQ(mod.version, "1.1");
  EXPECT_THAT(mod.namespaces, ElementsAre("mod001"));
  EXPECT_THAT(mod.custom_dimensions, ElementsAre("mod001:sky"));
  EXPECT_EQ(mod.worldgen_entries, 7u);
  EXPECT_EQ(mod.structure_entries, 3u);
  EXPECT_THAT(mod.content_fingerprint, StartsWith("md5:"));
  // This datapack's version is its file name without the extension.
  EXPECT_EQ(s.preview_sources[2].version, "terrain");

  EXPECT_THAT(s.worldgen.structures, ElementsAre("mod000:tower", "mod001:tower"));
  EXPECT_THAT(s.worldgen.structure_sets, ElementsAre("minecraft:villages", "mod000:towers", "mod001:towers"));
  EXPECT_THAT(s.worldgen.template_pools, ElementsAre("mod000:tower/start", "mod001:tower/start"));
  // One rule for each of the three structure sets, in the same order as the sorted set ids above.
  ASSERT_EQ(s.worldgen.placement_rules.size(), 3u);
  const auto& villages = s.worldgen.placement_rules[0];
  EXPECT_EQ(villages.set_id, "minecraft:villages");
  EXPECT_EQ(villages.spread_type, "triangular");
  EXPECT_EQ(villages.frequency, 0.5);
  EXPECT_EQ(villages.frequency_method, "legacy_type_1");
  // Just the archive's file name, unlike the preview key, which includes the datapacks folder.
  EXPECT_EQ(villages.source, "villages.zip");
  EXPECT_EQ(s.worldgen.placement_rules[1].salt, 1234);

  EXPECT_EQ(s.biome_colors.at("minecraft:plains"), "#ff0010");
  EXPECT_EQ(s.biome_colors.at("mod000:glade"), "#7fb238");
  EXPECT_EQ(s.biome_color_modes.foliage.at("mod000:glade"), "#77ab2f");
  // The plain colour map and the surface mode are the same data, while foliage may differ, as it
  // does for the glade.
  EXPECT_EQ(s.biome_color_modes.surface, s.biome_colors);
  EXPECT_THAT(s.warnings, IsEmpty());
}

// A launcher instance is named as its launcher names it, opened from the
// instance folder or from its game folder; a blank name keeps the folder's.
TEST(SourceProfileScan, AnInstanceGoesByItsLauncherName) {
  testing::TempDir tmp;
  const fs::path instance = tmp / "instances" / "pack-1";
  fs::create_directories(instance / ".minecraft" / "mods");
  // The carriage returns check that a Windows line ending does not end up in the name.
  testing::write_file(instance / "instance.cfg", "InstanceType=OneSix\r\nname=Main Pack\r\n");
  for (const fs::path& opened : {instance, instance / ".minecraft"}) {
    auto summary = build_source_profile_summary(opened.native());
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->profile_name, "Main Pack") << opened;
    // Opening the instance folder leads to the game folder inside it, so both ways report the same
    // source path.
    EXPECT_EQ(summary->source_path, (instance / ".minecraft").string());
  }
  // A name of nothing but a space counts as blank. The fallback is then the game folder's name,
  // not pack-1, even when the instance folder was opened.
  testing::write_file(instance / "instance.cfg", "name= \n");
  EXPECT_EQ(build_source_profile_summary(instance.native())->profile_name, ".minecraft");
  EXPECT_EQ(build_source_profile_summary((instance / ".minecraft" / "mods").native())->profile_name, "mods");
}

TEST(SourceProfileScan, ProfileShapes) {
  testing::TempDir tmp;
  auto missing = build_source_profile_summary((tmp / "nope").native());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Profile path does not exist: " + (tmp / "nope").string());
  // The message repeats the path as it was given and does not turn it into an absolute one.
  auto relative = build_source_profile_summary("no/such/relative/profile");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "Profile path does not exist: no/such/relative/profile");
  // A loop of links is there but leads nowhere: said so, not as missing.
  fs::create_symlink("loop-b", tmp / "loop-a");
  fs::create_symlink("loop-a", tmp / "loop-b");
  auto loop = build_source_profile_summary((tmp / "loop-a").native());
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error(), "Profile path is a link loop (too many levels of links): " + (tmp / "loop-a").string());

  // An empty folder is a valid profile: it gives zero counts and no warning, not an error.
  fs::create_directories(tmp / "empty");
  auto empty = build_source_profile_summary((tmp / "empty").native());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->inventory, NativeSourceProfileInventoryCounts{});
  EXPECT_THAT(empty->fingerprint, ::testing::EndsWith(":biomes=0:template_pools=0"));
  EXPECT_THAT(empty->warnings, IsEmpty());

  // Here the opened folder is itself the mods folder, recognised in spite of its capital letter.
  // Its jars are keyed from that folder, so the key is a.jar and not mods/a.jar, and a datapacks
  // folder inside it is read too.
  testing::write_zip(tmp / "Mods" / "a.jar", {{"data/a/worldgen/noise/n.json", "{}"}});
  testing::write_zip(tmp / "Mods" / "datapacks" / "d.zip", {{"data/d/worldgen/noise/n.json", "{}"}});
  auto mods = build_source_profile_summary((tmp / "Mods").native());
  EXPECT_THAT(keys_of(*mods), ElementsAre("mod_jar:a.jar", "datapack_zip:datapacks/d.zip"));

  // The upper-case extension must be accepted, and the key keeps the spelling used on disk.
  testing::write_zip(tmp / "files" / "pack.JAR", {{"data/a/worldgen/biome/b.json", "{}"}});
  auto jar = build_source_profile_summary((tmp / "files" / "pack.JAR").native());
  EXPECT_EQ(jar->source_kind, NativeSourceProfileKind::file);
  EXPECT_EQ(jar->inventory.mods, 1u);
  EXPECT_EQ(jar->inventory.biomes, 1u);
  EXPECT_THAT(keys_of(*jar), ElementsAre("mod_jar:pack.JAR"));
  EXPECT_EQ(jar->preview_sources[0].relative_path, "pack.JAR");

  // A file of another type gives an empty summary without a warning, whereas a .jar that is no
  // archive is reported as skipped.
  testing::write_file(tmp / "files" / "pack.txt", "x");
  auto text = build_source_profile_summary((tmp / "files" / "pack.txt").native());
  EXPECT_EQ(text->inventory, NativeSourceProfileInventoryCounts{});
  EXPECT_THAT(text->warnings, IsEmpty());

  // The root path has no last component to take a name from, so the fixed fallback name is used.
  // The scan runs on the real root of the machine, so nothing is checked about its counts.
  auto root = build_source_profile_summary("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->profile_name, "Imported source profile");
}

TEST(SourceProfileScan, RuntimeIdentity) {
  // One component file and what must be read from it. Without a value no file is written. A file
  // that lacks usable data is silent, and warned is set just for content that cannot be parsed.
  struct Case {
    std::string name;
    std::optional<std::string> component_file;
    NativeRuntimeIdentity identity;
    bool warned;
  };
  // In the second component case the first entry's version is a number, so it is passed over and
  // the later string 1.19.2 is used; with no loader listed, that reads as vanilla. An empty array
  // is valid JSON and stays quiet, while a lone brace or a byte that is not UTF-8 gives a warning.
  const Case cases[] = {
      {"none", std::nullopt, kUnknown, false},
      {"listed", testing::mmc_pack_json("1.20.1", "47.1.0"), {"1.20.1", "neoforge", "47.1.0"}, false},
      {"numeric then string",
       R"({"components":[{"uid":"net.minecraft","version":1},{"uid":"net.minecraft","version":"1.19.2"}]})",
       {"1.19.2", "vanilla", "unknown"}, false},
      {"fabric", R"({"components":[{"uid":"net.minecraft","version":"1.21.1"},)"
                 R"({"uid":"net.fabricmc.fabric-loader","version":"0.16.5"}]})",
       {"1.21.1", "fabric", "0.16.5"}, false},
      {"numeric only", R"({"components":[{"uid":"net.minecraft","version":1}]})", kUnknown, false},
      {"empty array", "[]", kUnknown, false},
      {"brace only", "{", kUnknown, true},
      {"not utf-8", "{\"components\":\"\xFF\"}", kUnknown, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path game = tmp / "instance" / "minecraft";
    // The jars hold a meaningless entry, so no loader file inside them can affect the identity.
    testing::write_zip(game / "mods" / "a.jar", {{"x", "y"}});
    testing::write_zip(game / "mods" / "deeper" / "b.jar", {{"x", "y"}});
    if (c.component_file) testing::write_file(tmp / "instance" / "mmc-pack.json", *c.component_file);
    auto s = build_source_profile_summary(game.native());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->runtime_identity, c.identity);
    if (c.warned) {
      EXPECT_THAT(s->warnings, ElementsAre("Could not parse runtime identity from " +
                                           (tmp / "instance" / "mmc-pack.json").string() + "."));
    } else {
      EXPECT_THAT(s->warnings, IsEmpty());
    }
    // Three levels up from a jar in the mods folder, not four.
    EXPECT_EQ(runtime_identity_path(game / "mods" / "a.jar").has_value(), c.component_file.has_value());
    EXPECT_EQ(runtime_identity_path(game / "mods" / "deeper" / "b.jar"), std::nullopt);
  }
}

// What each kind of profile a user may pick reads as: its runtime (never a
// default that looks like a finding), its counts and its archives' versions.
TEST(SourceProfileScan, ProfileKinds) {
  testing::TempDir tmp;
  // Makes a single biome entry, which lets the cases below expect one biome for each archive that
  // includes it.
  const auto biome = [](const std::string& ns) {
    return testing::ZipEntrySpec{"data/" + ns + "/worldgen/biome/b.json", R"({"effects":{"water_color":255}})"};
  };
  testing::write_zip(tmp / "pack.zip", {{"pack.mcmeta", R"({"pack":{"pack_format":48}})"}, biome("d")});
  testing::write_zip(tmp / "neo.jar", {{"META-INF/neoforge.mods.toml", "modLoader=\"javafml\"\n[[mods]]\nmodId=\"neo\"\n"
                                                                        "version=\"2.1.0\"\n"},
                                       biome("neo")});
  // The file name mods.toml does not settle the loader. This jar depends on neoforge and must read
  // as NeoForge, while the next one depends on forge and reads as Forge.
  testing::write_zip(tmp / "neo-1.20.1.jar", {{"META-INF/mods.toml", "[[mods]]\nmodId=\"old\"\nversion=\"1.4\"\n"
                                                                      "[[dependencies.old]]\nmodId=\"neoforge\"\n"}});
  // The version is a placeholder that has to be filled from the jar's manifest, which gives 3.0.
  testing::write_zip(tmp / "forge.jar", {{"META-INF/MANIFEST.MF", testing::manifest("3.0")},
                                         {"META-INF/mods.toml", "[[mods]]\nmodId=\"f\"\nversion=\"${file.jarVersion}\"\n"
                                                                "[[dependencies.f]]\nmodId=\"forge\"\n"}});
  testing::write_zip(tmp / "fabric-mod.jar", {{"fabric.mod.json", R"({"id":"fab","version":"0.5.0"})"}, biome("fab")});
  // Carries the files of both loaders with different versions. Quilt's must win, so the expected
  // version is 1.0.0 and not 0.0.1.
  testing::write_zip(tmp / "quilt-mod.jar", {{"quilt.mod.json", R"({"quilt_loader":{"id":"q","version":"1.0.0"}})"},
                                             {"fabric.mod.json", R"({"id":"q","version":"0.0.1"})"}});
  testing::write_file(tmp / "corrupt.jar", "these bytes are no zip archive");
  fs::create_directories(tmp / "empty");
  // A launcher instance folder, picked as the folder that holds instance.cfg.
  const fs::path instance = tmp / "instances" / "Pack";
  testing::write_file(instance / "instance.cfg", "InstanceType=OneSix\n");
  testing::write_file(instance / "mmc-pack.json", testing::mmc_pack_json("1.21.1", "21.1.77"));
  // The mod table states no version, so the file name gives "neo". The loader's version comes from
  // the component file.
  testing::write_zip(instance / ".minecraft" / "mods" / "neo.jar", {{"META-INF/neoforge.mods.toml", "[[mods]]\n"}});
  testing::write_zip(instance / ".minecraft" / "datapacks" / "d.zip", {biome("d")});
  // One without the dot, with mod jars of one loader and no component file.
  testing::write_file(tmp / "other" / "instance.cfg", "");
  testing::write_zip(tmp / "other" / "minecraft" / "mods" / "a.jar", {{"fabric.mod.json", "{}"}});
  testing::write_zip(tmp / "other" / "minecraft" / "mods" / "b.jar", {{"fabric.mod.json", "{}"}});
  // Comes from the shared fixtures folder and is not generated here. It is counted as a mod like
  // any other single jar, but supplies its own game version.
  const fs::path client = testing::shared_dir() / "fixtures" / "client-1.21.1.jar";

  struct Case {
    fs::path profile;
    NativeRuntimeIdentity runtime;
    std::uint64_t mods, datapacks, biomes, warnings;
    std::vector<std::string> versions;
    fs::path source_path;  // empty: the profile itself
  };
  // Among single archives just the client jar yields a game version; mod jars reveal their loader
  // and leave both version fields unknown. In the last case two Fabric jars without a component
  // file are enough to name the loader, and their versions fall back to the file names.
  const Case cases[] = {
      {tmp / "pack.zip", kUnknown, 0, 1, 1, 0, {"pack"}},
      {tmp / "neo.jar", {"unknown", "neoforge", "unknown"}, 1, 0, 1, 0, {"2.1.0"}},
      {tmp / "neo-1.20.1.jar", {"unknown", "neoforge", "unknown"}, 1, 0, 0, 0, {"1.4"}},
      {tmp / "forge.jar", {"unknown", "forge", "unknown"}, 1, 0, 0, 0, {"3.0"}},
      {tmp / "fabric-mod.jar", {"unknown", "fabric", "unknown"}, 1, 0, 1, 0, {"0.5.0"}},
      {tmp / "quilt-mod.jar", {"unknown", "quilt", "unknown"}, 1, 0, 0, 0, {"1.0.0"}},
      {client, {"1.21.1", "vanilla", "unknown"}, 1, 0, 64, 0, {"1.21.1"}},
      {tmp / "empty", kUnknown, 0, 0, 0, 0, {}},
      {tmp / "corrupt.jar", kUnknown, 0, 0, 0, 1, {}},  // no mod, as in a mods folder
      {instance, {"1.21.1", "neoforge", "21.1.77"}, 1, 1, 1, 0, {"neo", "d"}, instance / ".minecraft"},
      {tmp / "other", {"unknown", "fabric", "unknown"}, 2, 0, 0, 0, {"a", "b"}, tmp / "other" / "minecraft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.string());
    auto s = build_source_profile_summary(c.profile.native());
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->runtime_identity, c.runtime);
    EXPECT_EQ(s->inventory.mods, c.mods);
    EXPECT_EQ(s->inventory.datapacks, c.datapacks);
    EXPECT_EQ(s->inventory.biomes, c.biomes);
    // Prints the first warning on a mismatch, since the number alone would not tell what went
    // wrong.
    EXPECT_EQ(s->inventory.warnings, c.warnings) << (s->warnings.empty() ? "" : s->warnings.front());
    std::vector<std::string> versions;
    for (const auto& source : s->preview_sources) versions.push_back(source.version);
    // Compares whole lists, so the number and order of the preview archives are checked too. The
    // corrupt jar must leave its list empty.
    EXPECT_EQ(versions, c.versions);
    EXPECT_EQ(s->source_path, (c.source_path.empty() ? c.profile : c.source_path).string());
  }
  auto corrupt = build_source_profile_summary((tmp / "corrupt.jar").native());
  EXPECT_EQ(corrupt->warnings.front(), "Skipped corrupt.jar: it is not a ZIP archive, so it cannot be a mod.");
}

TEST(SourceProfileScan, ApprovedPlanNeedsTheVantrelColourCatalogue) {
  testing::TempDir tmp;
  // The three entries that together make up an approved plan. Their bodies are empty objects, so
  // it is their presence that counts here.
  const std::vector<testing::ZipEntrySpec> plan{{std::string(kVantrelPresetEntry), "{}"},
                                                {std::string(kVantrelApprovedPlanEntry), "{}"},
                                                {std::string(kVantrelTerrainFacadeEntry), "{}"}};
  testing::write_zip(tmp / "pack" / "mods" / "orven.jar", plan);
  // A biome from another namespace, which must not pass for the missing catalogue.
  testing::write_zip(tmp / "pack" / "mods" / "other.jar", {{"data/x/worldgen/biome/b.json", "{}"}});
  auto s = build_source_profile_summary((tmp / "pack").native());
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->warnings.size(), 1u);
  EXPECT_EQ(s->warnings.back(),
            "ORVEN_VANTREL_SOURCE_INVALID: Approved Vantrel preview requires the orven_vantrel biome colour "
            "catalogue; catalogue colours are missing.");
  EXPECT_EQ(s->inventory.warnings, 1u);
  // Index 0 is orven.jar, as it sorts before other.jar. The overworld is listed although the
  // entries hold nothing but empty objects.
  EXPECT_THAT(s->preview_sources[0].dimensions, ElementsAre("minecraft:overworld"));

  // The same plan plus one biome with a colour in the orven_vantrel namespace. It replaces the
  // first jar, so the missing colours are the only difference between the two scans.
  auto with_colours = plan;
  with_colours.push_back({"data/orven_vantrel/worldgen/biome/highlands.json", R"({"effects":{"grass_color":1}})"});
  testing::write_zip(tmp / "pack" / "mods" / "orven.jar", with_colours);
  EXPECT_THAT(build_source_profile_summary((tmp / "pack").native())->warnings, IsEmpty());
}

TEST(ApprovedPlanSource, SelectionRules) {
  testing::TempDir tmp;
  // Writes an archive with the given entries and returns it as a selectable source, keyed as if it
  // lay in the mods folder.
  auto archive = [&](const std::string& name, std::vector<std::string_view> entries) {
    std::vector<testing::ZipEntrySpec> specs;
    for (auto e : entries) specs.push_back({std::string(e), "{}"});
    // A filler entry, so that an archive without any of the three parts still has content.
    if (specs.empty()) specs.push_back({"other.json", "{}"});
    testing::write_zip(tmp / name, specs);
    return PreviewArchiveSource{"mod_jar:mods/" + name, tmp / name};
  };
  const auto preset = kVantrelPresetEntry, plan = kVantrelApprovedPlanEntry, facade = kVantrelTerrainFacadeEntry;
  const auto all = archive("all.jar", {preset, plan, facade});
  const auto plain = archive("plain.jar", {});
  const auto only_preset = archive("preset.jar", {preset});
  const auto plan_and_facade = archive("planfacade.jar", {plan, facade});
  const auto only_plan = archive("plan.jar", {plan});
  const auto only_facade = archive("facade.jar", {facade});
  const auto preset_and_facade = archive("presetfacade.jar", {preset, facade});
  const auto preset_and_plan = archive("presetplan.jar", {preset, plan});
  const std::string code = "ORVEN_VANTREL_SOURCE_INVALID: ORVEN Vantrel ";
  struct Case {
    std::vector<PreviewArchiveSource> selected;
    std::string message;  // empty: accepted
  };
  // No part at all is accepted, as are all three in one archive or a preset beside an archive
  // holding plan and facade. A missing part is incomplete and a second preset is ambiguous. When
  // each part exists once but plan and facade lie in different archives, the selection is refused
  // as well.
  const Case cases[] = {
      {{plain}, ""},
      {{all, plain}, ""},
      {{only_preset, plan_and_facade}, ""},
      {{plan_and_facade}, code + "source selection is incomplete: the regional preset is missing."},
      {{preset_and_facade}, code + "source selection is incomplete: the approved WorldGen plan is missing."},
      {{preset_and_plan}, code + "source selection is incomplete: the required terrain facade is missing."},
      {{all, only_preset},
       code + "source selection is ambiguous: exactly one regional preset, one approved WorldGen plan, and exactly "
              "one terrain facade are required. Regional preset sources: [mod_jar:mods/all.jar, "
              "mod_jar:mods/preset.jar]. Approved plan sources: [mod_jar:mods/all.jar]. Terrain facade sources: "
              "[mod_jar:mods/all.jar]."},
      {{only_preset, only_plan, only_facade}, code + "terrain facade must be bundled with the approved WorldGen plan."},
  };
  for (const auto& c : cases) {
    auto result = resolve_approved_vantrel_plan_source(c.selected);
    if (c.message.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.message);
    }
  }
  // Three outcomes are kept apart: an error, success with a source, and success with an empty
  // optional when no archive takes part.
  EXPECT_FALSE(resolve_approved_vantrel_plan_source(std::vector{plain})->has_value());
  // The preset and the plan may come from different archives, so the result names a source for
  // each.
  auto pair = resolve_approved_vantrel_plan_source(std::vector{only_preset, plan_and_facade});
  EXPECT_EQ((*pair)->preset.key, "mod_jar:mods/preset.jar");
  EXPECT_EQ((*pair)->plan.key, "mod_jar:mods/planfacade.jar");
  EXPECT_TRUE(archive_contains_entry(all.path, kVantrelPresetEntry));
  // Differs in the capital O: entry names are compared with regard to case.
  EXPECT_FALSE(archive_contains_entry(all.path, "data/Orven_vantrel/worldgen/world_preset/vantrel.json"));
  // An archive that does not exist counts as not containing the entry and is not reported as an
  // error.
  EXPECT_FALSE(archive_contains_entry(tmp / "missing.jar", kVantrelPresetEntry));
}

}  // namespace
}  // namespace strandel
