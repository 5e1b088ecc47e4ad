/*
 * Checks the catalogue that maps block states to one texture, an average colour, an alpha class
 * and a tint. Most tests hand layers straight to resolve_catalog_from_layers through small
 * builders, and one loads a whole player instance from disk. Expected colours come from the real
 * client jar or from solid images written on the spot, so they can be compared exactly. Each entry
 * reports its own trouble by status and diagnostic code; only a request that breaks the limits is
 * refused as a whole. The revision is tested as a digest that has to move whenever the inputs do.
 */
#include "world_observatory/resources/catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "world_observatory/resources/catalog_record.hpp"
#include "world_observatory/resources/catalog_resolution.hpp"
#include "tests/support/generated_profile.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using strandel::testing::make_rgba_png;
using strandel::testing::TempDir;
using strandel::testing::write_file;

fs::path client_fixture() { return strandel::testing::shared_dir() / "fixtures" / "client-1.21.1.jar"; }

// The label goes into texture_source and the revision, so tests compare against this exact text.
// Priority 0 puts the client below the packs and mods used here.
ResourceLayer client_layer() {
  auto layer = ResourceLayer::archive("minecraft-client:1.21.1", ResourceLayerKind::minecraft_client, 0, client_fixture());
  EXPECT_TRUE(layer) << layer.error();
  return *layer;
}

// The defaults describe a resource pack with priority 2, which overrides the client's files. The
// mod test changes label, kind and priority.
ResourceLayer folder_layer(const fs::path& root, std::string label = "resourcepack:test",
                           ResourceLayerKind kind = ResourceLayerKind::resource_pack, std::uint64_t priority = 2) {
  return {std::move(label), ResourceDirectory{root}, priority, kind};
}

// The profile path stays empty because the layers are given directly and nothing has to be found
// on disk. A refused request is reported and yields an empty catalogue, so this suits only
// requests that must succeed; tests of refusals call the resolver themselves.
ResourceCatalog catalog_of(std::vector<std::string> states, std::vector<ResourceLayer> layers,
                           std::string fingerprint = "fp") {
  auto catalog = resolve_catalog_from_layers({"", std::move(fingerprint), std::move(states)}, std::move(layers));
  EXPECT_TRUE(catalog) << catalog.error();
  return catalog.value_or(ResourceCatalog{});
}

// Returns a reference into the catalogue, so the catalogue has to outlive it; a caller that passes
// a temporary must copy the entry. An unknown state throws, which ends the test with the state's
// name instead of reading a wrong entry.
const CatalogEntry& entry_for(const ResourceCatalog& catalog, std::string_view state) {
  for (const auto& entry : catalog.entries)
    if (entry.block_state == state) return entry;
  throw std::runtime_error("no entry for " + std::string(state));
}

// Keeps the order in which the diagnostics were added, which the comparisons rely on.
std::vector<std::string> codes(const CatalogEntry& entry) {
  std::vector<std::string> out;
  for (const auto& d : entry.diagnostics) out.push_back(d.code);
  return out;
}

TEST(ResourceCatalog, RealClientJar) {
  const std::string leaves = "minecraft:oak_leaves[distance=1,persistent=false,waterlogged=false]";
  const std::string stairs = "minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=false]";
  const std::string fence = "minecraft:oak_fence[east=false,north=false,south=false,waterlogged=false,west=false]";
  // The states cover the main outcomes: plain cubes, a turned log, tinted and cutout blocks, an
  // animated texture, a liquid, and two shapes that are no full cube.
  auto catalog = catalog_of({"minecraft:stone", "minecraft:oak_log[axis=y]", "minecraft:oak_log[axis=x]",
                             "minecraft:grass_block[snowy=false]", leaves, "minecraft:magma_block", "minecraft:water",
                             stairs, fence},
                            {client_layer()});
  ASSERT_EQ(catalog.entries.size(), 9u);

  // Colours computed once with an independent decoder from the jar's textures.
  struct Expect {
    std::string state;
    ResolutionStatus status;
    ResolutionFidelity fidelity;
    std::optional<AverageColor> color;
    std::optional<AlphaClass> alpha;
    TintClass tint;
    std::vector<std::string> codes;
  };
  using S = ResolutionStatus;
  using F = ResolutionFidelity;
  // Status and fidelity are separate questions. Magma has a colour but counts as a fallback
  // because only its first frame is used, while water is resolved although it too is a first
  // frame. An entry without a usable top face has neither colour nor alpha. The grass and leaves
  // colours are the grey of the files, with the tint only named and not mixed in.
  const std::vector<Expect> expected{
      {"minecraft:stone", S::resolved, F::static_full_cube, AverageColor{125, 125, 125, 255}, AlphaClass::opaque,
       TintClass::none, {"equivalent_weighted_variants"}},
      {"minecraft:oak_log[axis=y]", S::resolved, F::static_full_cube, AverageColor{151, 121, 73, 255}, AlphaClass::opaque,
       TintClass::none, {}},
      {"minecraft:oak_log[axis=x]", S::fallback, F::diagnostic_fallback, std::nullopt, std::nullopt, TintClass::none,
       {"rotated_variant"}},
      {"minecraft:grass_block[snowy=false]", S::resolved, F::static_full_cube, AverageColor{147, 147, 147, 255},
       AlphaClass::opaque, TintClass::grass, {}},
      {leaves, S::resolved, F::static_full_cube, AverageColor{144, 144, 144, 171}, AlphaClass::cutout, TintClass::foliage, {}},
      {"minecraft:magma_block", S::fallback, F::static_first_frame, AverageColor{141, 62, 30, 255}, AlphaClass::opaque,
       TintClass::none, {"animated_texture_first_frame"}},
      {"minecraft:water", S::resolved, F::static_first_frame, AverageColor{177, 177, 177, 180}, AlphaClass::translucent,
       TintClass::water, {"liquid_still_texture"}},
      {stairs, S::fallback, F::diagnostic_fallback, std::nullopt, std::nullopt, TintClass::none, {"non_full_cube_model"}},
      {fence, S::fallback, F::diagnostic_fallback, std::nullopt, std::nullopt, TintClass::none, {"multipart_blockstate"}},
  };
  for (const auto& e : expected) {
    // Entries are looked up by state, so this table doesn't depend on the order of the catalogue.
    const auto& entry = entry_for(catalog, e.state);
    EXPECT_EQ(entry.status, e.status) << e.state;
    EXPECT_EQ(entry.fidelity, e.fidelity) << e.state;
    EXPECT_EQ(entry.average_color, e.color) << e.state;
    EXPECT_EQ(entry.alpha_class, e.alpha) << e.state;
    EXPECT_EQ(entry.tint, e.tint) << e.state;
    EXPECT_EQ(codes(entry), e.codes) << e.state;
  }
  const auto& stone = entry_for(catalog, "minecraft:stone");
  EXPECT_EQ(stone.texture_id, "minecraft:block/stone");
  EXPECT_EQ(stone.texture_source, "minecraft-client:1.21.1");
  // Stone has several weighted options, which are acceptable here because they all show the same
  // top face. The diagnostic records that the choice made no difference.
  EXPECT_EQ(stone.diagnostics.front().message,
            "4 weighted options share this top-face evidence: minecraft:block/stone, minecraft:block/stone_mirrored.");
  EXPECT_EQ(entry_for(catalog, "minecraft:oak_log[axis=y]").texture_id, "minecraft:block/oak_log_top");
  EXPECT_EQ(catalog.requested, 9u);
  // Stone, the upright log, grass, leaves and water are resolved. The turned log, magma, stairs
  // and fence are fallbacks, and together they make up the 9 requested.
  EXPECT_EQ(catalog.resolved, 5u);
  EXPECT_EQ(catalog.fallbacks, 4u);
  EXPECT_EQ(catalog.limitations.size(), 5u);  // a client layer is present
}

TEST(ResourceCatalog, APackTextureChangesTheColourAndTheRevision) {
  TempDir dir;
  const std::vector<std::string> states{"minecraft:stone", "minecraft:dirt"};
  const auto plain = catalog_of(states, {client_layer()});
  // Building the same catalogue twice must give the same revision, or the comparisons below would
  // prove nothing.
  EXPECT_EQ(catalog_of(states, {client_layer()}).revision, plain.revision);
  EXPECT_THAT(plain.revision, ::testing::MatchesRegex("sha256:[0-9a-f]{64}"));

  // A solid image has its own colour as average, so no rounding enters the check.
  write_file(dir / "pack/assets/minecraft/textures/block/stone.png", make_rgba_png(16, 16, 10, 20, 30, 255));
  const auto packed = catalog_of(states, {client_layer(), folder_layer(dir / "pack")});
  EXPECT_NE(packed.revision, plain.revision);
  const auto& stone = entry_for(packed, "minecraft:stone");
  EXPECT_EQ(stone.average_color, (AverageColor{10, 20, 30, 255}));
  EXPECT_EQ(stone.texture_source, "resourcepack:test");
  // The pack holds no dirt texture, so dirt still comes from the client layer below it.
  EXPECT_EQ(entry_for(packed, "minecraft:dirt").average_color, entry_for(plain, "minecraft:dirt").average_color);

  // One byte of the pack's texture differs: a new revision, same evidence.
  write_file(dir / "pack/assets/minecraft/textures/block/stone.png", make_rgba_png(16, 16, 10, 20, 31, 255));
  // The blue value goes from 30 to 31 while path, size and layer label stay the same, so the
  // digest has to cover the content of the file.
  EXPECT_NE(catalog_of(states, {client_layer(), folder_layer(dir / "pack")}).revision, packed.revision);
  // The fingerprint enters the digest with its blanks, so " fp " and "fp" give different
  // revisions.
  EXPECT_NE(catalog_of(states, {client_layer()}, " fp ").revision, plain.revision);
}

// The game draws liquids from their still textures, water tinted by the
// biome; the blockstate's model names only a particle texture.
TEST(ResourceCatalog, WaterAndLavaAtEveryLevelTakeTheirStillTexture) {
  struct Liquid {
    std::string block;
    std::string texture;
    AverageColor color;  // computed once with an independent decoder
    AlphaClass alpha;
    TintClass tint;
  };
  // Lava comes without a tint because its texture already has its final colour, while water's grey
  // needs the biome.
  const Liquid liquids[] = {
      {"minecraft:water", "minecraft:block/water_still", {177, 177, 177, 180}, AlphaClass::translucent,
       TintClass::water},
      {"minecraft:lava", "minecraft:block/lava_still", {216, 104, 26, 255}, AlphaClass::opaque, TintClass::none},
  };
  std::vector<std::string> states;
  for (const auto& liquid : liquids) {
    states.push_back(liquid.block);
    // Each liquid is asked for once without properties and once for each level from 0 to 15, which
    // makes 17 states and 34 for both.
    for (int level = 0; level < 16; ++level) states.push_back(liquid.block + "[level=" + std::to_string(level) + "]");
  }
  const auto catalog = catalog_of(states, {client_layer()});
  ASSERT_EQ(catalog.entries.size(), 34u);
  EXPECT_EQ(catalog.resolved, 34u);
  for (const auto& liquid : liquids) {
    for (const auto& entry : catalog.entries) {
      // Matching by block id takes in the bare name and the sixteen levels alike.
      if (entry.block_id != liquid.block) continue;
      EXPECT_EQ(entry.status, ResolutionStatus::resolved) << entry.block_state;
      EXPECT_EQ(entry.fidelity, ResolutionFidelity::static_first_frame) << entry.block_state;  // both are animated
      // The texture is chosen without going through a model, so no model id may be claimed.
      EXPECT_EQ(entry.model_id, std::nullopt) << entry.block_state;
      EXPECT_EQ(entry.texture_id, liquid.texture) << entry.block_state;
      EXPECT_EQ(entry.texture_source, "minecraft-client:1.21.1") << entry.block_state;
      EXPECT_EQ(entry.average_color, liquid.color) << entry.block_state;
      EXPECT_EQ(entry.alpha_class, liquid.alpha) << entry.block_state;
      EXPECT_EQ(entry.tint, liquid.tint) << entry.block_state;
      // An ASSERT, because the next lines read the first diagnostic and need it to be there.
      ASSERT_EQ(codes(entry), std::vector<std::string>{"liquid_still_texture"}) << entry.block_state;
      EXPECT_EQ(entry.diagnostics.front().severity, "warning");
      EXPECT_EQ(entry.diagnostics.front().source, "minecraft-client:1.21.1");
    }
  }
  // Only minecraft's own liquids: a cauldron of water keeps its model's answer.
  const auto cauldron = catalog_of({"minecraft:water_cauldron[level=3]"}, {client_layer()});
  EXPECT_EQ(cauldron.entries.front().texture_id, std::nullopt);
}

TEST(ResourceCatalog, APackThatReplacesTheWaterTextureChangesTheWater) {
  TempDir dir;
  const std::vector<std::string> states{"minecraft:water[level=0]", "minecraft:lava[level=0]"};
  const auto plain = catalog_of(states, {client_layer()});
  // The image is twice as high as wide, so it holds two square frames. Both have the same colour,
  // and the average doesn't depend on how many are read.
  write_file(dir / "pack/assets/minecraft/textures/block/water_still.png", make_rgba_png(16, 32, 20, 60, 200, 255));
  const auto packed = catalog_of(states, {client_layer(), folder_layer(dir / "pack")});
  EXPECT_NE(packed.revision, plain.revision);
  const auto& water = entry_for(packed, "minecraft:water[level=0]");
  EXPECT_EQ(water.average_color, (AverageColor{20, 60, 200, 255}));
  // The new image has alpha 255 throughout, so the class follows the pack's pixels and not the
  // block, while the tint below still follows the block.
  EXPECT_EQ(water.alpha_class, AlphaClass::opaque);
  EXPECT_EQ(water.texture_source, "resourcepack:test");
  EXPECT_EQ(water.tint, TintClass::water);
  EXPECT_EQ(water.fidelity, ResolutionFidelity::static_first_frame);  // the jar's .mcmeta still animates it
  // Only the water file was replaced, so lava has to keep its colour from the jar.
  EXPECT_EQ(entry_for(packed, "minecraft:lava[level=0]").average_color,
            entry_for(plain, "minecraft:lava[level=0]").average_color);

  // A replacement that is no PNG is a coded fallback, not a failure.
  write_file(dir / "pack/assets/minecraft/textures/block/water_still.png", "not a png");
  const auto broken_pack = catalog_of(states, {client_layer(), folder_layer(dir / "pack")});
  const auto& broken = entry_for(broken_pack, "minecraft:water[level=0]");
  // The broken file still wins over the jar's good one: layers are chosen by presence, and a
  // failed decode doesn't fall through to the next. The entry names texture and source, so the
  // user can find the file at fault.
  EXPECT_EQ(broken.status, ResolutionStatus::fallback);
  EXPECT_EQ(codes(broken), std::vector<std::string>{"texture_decode_error"});
  EXPECT_EQ(broken.texture_id, "minecraft:block/water_still");
  EXPECT_EQ(broken.texture_source, "resourcepack:test");
  // Without any layer that holds it, the texture is missing.
  const auto missing = entry_for(catalog_of(states, {}), "minecraft:lava[level=0]");
  // Missing means that no layer has the file, in contrast to the fallback above, where a file was
  // found but couldn't be used.
  EXPECT_EQ(missing.status, ResolutionStatus::missing);
  EXPECT_EQ(codes(missing), std::vector<std::string>{"missing_texture_asset"});
}

// A player's instance with stray files in mods/: the catalogue of the rest
// answers and its limitations name each file left out, after the fixed ones.
TEST(ResourceCatalog, AnInstanceWithStrayModsFilesStillAnswers) {
  TempDir dir;
  const auto player = strandel::testing::write_player_instance(dir.path(), client_fixture());
  // This request carries the path of the instance, and load_resource_catalog finds the layers
  // itself, unlike the other tests.
  const ResourceCatalogRequest request{player.profile.instance.string(), "fp", {"minecraft:stone", "minecraft:water[level=0]"}};
  auto catalog = load_resource_catalog(request);
  ASSERT_TRUE(catalog) << catalog.error();
  // The client and the one real mod make up the stack; the stray files must not become layers.
  ASSERT_EQ(catalog->resource_stack.size(), 2u);
  EXPECT_EQ(catalog->resource_stack[0].id, "minecraft-client:1.21.1");
  EXPECT_EQ(catalog->resource_stack[1].id, "mod:real-mod.jar");
  EXPECT_EQ(catalog->resolved, 2u);
  EXPECT_EQ(entry_for(*catalog, "minecraft:water[level=0]").tint, TintClass::water);
  // Five fixed limitations and one for each of the three stray files. The count is asserted first
  // because the slice below starts at the sixth.
  ASSERT_EQ(catalog->limitations.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(catalog->limitations.begin() + 5, catalog->limitations.end()),
            strandel::testing::player_stray_notes());

  // The files left out enter the revision through the limitations.
  fs::remove(player.profile.game / "mods/notes.jar");
  // One stray file is gone, so one note fewer is left: 7 in place of 8.
  auto fewer = load_resource_catalog(request);
  ASSERT_TRUE(fewer) << fewer.error();
  EXPECT_EQ(fewer->limitations.size(), 7u);
  EXPECT_NE(fewer->revision, catalog->revision);
  // The entries must be identical, which shows that the change of revision came from the
  // limitations and not from another answer.
  EXPECT_EQ(write_catalog_entries(fewer->entries), write_catalog_entries(catalog->entries));
}

TEST(ResourceCatalog, RequestLimitsOrderAndFingerprint) {
  std::vector<std::string> states;
  // Fills the request exactly to the limit with distinct states. The extra "t:s0" after it is a
  // repeat and must not count.
  for (int i = 0; i < 4096; ++i) states.push_back("t:s" + std::to_string(i));
  states.push_back("t:s0");
  // There are no layers, so each state is missing, but the request as a whole is still accepted.
  auto accepted = resolve_catalog_from_layers({"", "fp", states}, {});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->requested, 4096u);
  EXPECT_EQ(accepted->missing, 4096u);
  // One more than with a client layer, since its absence is itself a limitation.
  EXPECT_EQ(accepted->limitations.size(), 6u);
  // The first distinct state beyond 4096 tips the request over the limit, and it is refused whole
  // instead of being cut short.
  states.push_back("t:s4096");
  auto refused = resolve_catalog_from_layers({"", "fp", states}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "World Observatory resource requests are limited to 4096 exact block states.");

  // Repeats are removed by comparing the raw text. The second "t:a" disappears, while " t:a" stays
  // as an entry of its own and is trimmed only in its answer. The fingerprint is handed back with
  // its blanks.
  auto blanks = catalog_of({"t:a", " t:a", "t:a"}, {}, " fp ");
  ASSERT_EQ(blanks.entries.size(), 2u);
  EXPECT_EQ(blanks.entries[0].block_state, "t:a");
  EXPECT_EQ(blanks.entries[1].block_state, "t:a");
  EXPECT_EQ(blanks.profile_fingerprint, " fp ");

  // A fingerprint of nothing but blanks counts as empty, although the one above keeps its blanks
  // when there is something between them.
  auto empty = resolve_catalog_from_layers({"", " \t", {}}, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "World Observatory resource profile fingerprint must not be empty.");
}

// Builds a model with one full-size element that has only a top face, the one the catalogue looks
// at. The arguments replace the face, the textures or add fields to the element. One coordinate is
// written as 0.0 so that whole and decimal numbers are both accepted as a full cube.
std::string cube(std::string up = R"({"texture":"#top"})", std::string textures = R"({"top":"t:block/red"})",
                 std::string element_extra = "") {
  return R"({"textures":)" + textures + R"(,"elements":[{"from":[0,0,0.0],"to":[16,16,16])" + element_extra +
         R"(,"faces":{"up":)" + up + "}}]}";
}

// A blockstate with the single key "", which matches a state whatever its properties are.
std::string variant(std::string model) { return R"({"variants":{"":{"model":")" + model + R"("}}})"; }

// Each case adds files to a small pack and expects one outcome for one state. Cases with an empty
// code must resolve to the red texture without a diagnostic.
TEST(ResourceCatalog, DiagnosticsOfSmallPacks) {
  struct Case {
    std::string state;
    std::map<std::string, std::string> files;  // below assets/t/
    ResolutionStatus status;
    std::string code;   // empty: no diagnostic
    std::string message;  // the first diagnostic's message starts with this
  };
  using S = ResolutionStatus;
  // The rows follow the steps of resolution: state text, blockstate, variant, model, texture. A
  // later step is reached only if the earlier ones pass, so each row breaks just one. On rotation,
  // x=90 is a fallback and -720 resolves because it is two whole turns; 90.0 resolves too. The
  // cube_all rows work without a client layer, so that parent is known without its file.
  const std::vector<Case> cases{
      {"", {}, S::missing, "invalid_block_state", "Block state must be a non-empty bounded resource identifier."},
      {"t:a\\b", {}, S::missing, "invalid_block_state", "Block state must be a non-empty bounded resource identifier."},
      {std::string(513, 'a'), {}, S::missing, "invalid_block_state", "Block state must be"},
      {"t:a[", {}, S::missing, "invalid_block_state", "Invalid block-state property suffix: t:a["},
      {"t:a[x=1,]", {}, S::missing, "invalid_block_state", "Invalid block-state property ''."},
      {"t:a[x=1,x=2]", {}, S::missing, "invalid_block_state", "Invalid or duplicate block-state property 'x=2'."},
      {"Minecraft:stone[a=b]", {}, S::missing, "invalid_block_state", "Invalid resource identifier 'Minecraft:stone'."},
      {"t:../a", {}, S::missing, "invalid_block_state", "Invalid resource identifier 't:../a'."},
      {"t:a", {}, S::missing, "missing_blockstate_asset",
       "blockstate asset assets/t/blockstates/a.json is unavailable in the selected resource stack."},
      {"t:a", {{"blockstates/a.json", "{"}}, S::fallback, "resource_asset_error",
       "Could not parse JSON resource assets/t/blockstates/a.json: "},
      {"t:a", {{"blockstates/a.json", R"({"variants":{},"multipart":[]})"}}, S::fallback, "multipart_blockstate", "Multipart"},
      {"t:a", {{"blockstates/a.json", R"({"variants":[]})"}}, S::fallback, "unsupported_blockstate_shape", "Blockstate has"},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"facing=north":{"model":"t:block/red"}}})"}}, S::fallback,
       "variant_not_found", "No deterministic"},
      {"t:a[facing=north]",
       {{"blockstates/a.json", R"({"variants":{"facing=south":{"model":"t:block/blue"},"facing=north":{"model":"t:block/red"}}})"}},
       S::resolved, "", ""},
      {"t:a[facing=north]", {{"blockstates/a.json", R"({"variants":{"":{"model":"t:block/red"},"facing=north":{"model":"t:block/red"}}})"}},
       S::fallback, "ambiguous_variant", "2 blockstate variant selectors match the observed property set; QRN will not invent a winner."},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":5}})"}}, S::fallback, "invalid_variant", "Matched blockstate variant is not an object."},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":[]}})"}}, S::fallback, "weighted_variant", "Weighted blockstate variant list is empty."},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":[{"model":"t:block/red"},3]}})"}}, S::fallback, "weighted_variant",
       "A weighted blockstate option is not an object"},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":[{"model":"t:block/red"},{"model":"t:block/blue"}]}})"}},
       S::fallback, "weighted_variant", "Weighted/random blockstate variants resolve to different top-face evidence"},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":{}}})"}}, S::fallback, "missing_model_reference", "Matched blockstate variant has no model identifier."},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":{"x":0}}})"}}, S::fallback, "missing_model_reference", "Matched"},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":{"model":"t:block/red","x":90}}})"}}, S::fallback, "rotated_variant", "Blockstate variants rotated around x"},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":{"model":"t:block/red","x":-720}}})"}}, S::resolved, "", ""},
      {"t:a", {{"blockstates/a.json", R"({"variants":{"":{"model":"t:block/red","x":90.0}}})"}}, S::resolved, "", ""},
      {"t:a", {{"blockstates/a.json", variant("Bad:Model")}}, S::fallback, "invalid_model_reference", "Invalid resource identifier 'Bad:Model'."},
      {"t:a", {{"blockstates/a.json", variant("t:block/gone")}}, S::missing, "missing_model_asset",
       "model asset assets/t/models/block/gone.json is unavailable in the selected resource stack."},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", R"({"loader":"x:y"})"}}, S::fallback,
       "custom_model_loader", "Model t:block/m uses custom loader x:y;"},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", R"({"parent":"t:block/red","emissivity":1})"}},
       S::fallback, "emissive_model", "Model t:block/m declares emissive rendering"},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", R"({"elements":{}})"}}, S::fallback,
       "invalid_model_elements", "Model t:block/m has a non-array elements declaration."},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", R"({"elements":[{"faces":{"down":{}}}]})"}},
       S::fallback, "non_full_cube_model", "Model t:block/m has no explicit top face."},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")},
               {"models/block/m.json", R"({"elements":[{"from":[0,0,0],"to":[16,16],"faces":{"up":{"texture":"#top"}}}]})"}},
       S::fallback, "non_full_cube_model", "Model t:block/m is not an unrotated 16x16x16 cube."},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", cube(R"({"texture":"#missing"})")}},
       S::fallback, "missing_texture_reference", "Texture variable '#missing' is unresolved."},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", cube(R"({"texture":"#top"})", R"({"top":"t:block/gone"})")}},
       S::missing, "missing_texture_asset", "texture asset assets/t/textures/block/gone.png is unavailable"},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", cube(R"({"texture":"#top"})", R"({"top":"t:block/bad"})")},
               {"textures/block/bad.png", "not a png"}},
       S::fallback, "texture_decode_error", "Could not decode PNG header: "},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", cube(R"({"texture":"#top","tintindex":0})")}},
       S::fallback, "unsupported_tint_provider", "Model requests a runtime tint provider"},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", cube(R"({"texture":"#top"})", R"({"top":"t:block/red_e"})")}},
       S::fallback, "emissive_texture", "Texture name indicates an emissive channel"},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", R"({"parent":"t:block/n"})"},
               {"models/block/n.json", R"({"parent":"t:block/m"})"}},
       S::fallback, "resource_asset_error", "Model parent cycle detected at t:block/m."},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")},
               {"models/block/m.json", R"({"parent":"minecraft:block/cube_all","textures":{"all":"t:block/red"}})"}},
       S::resolved, "", ""},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", R"({"parent":"minecraft:block/cube_all"})"}},
       S::fallback, "missing_texture_reference", "Texture variable '#all' is unresolved."},
      {"t:a", {{"blockstates/a.json", variant("t:block/m")}, {"models/block/m.json", R"({"textures":{}})"}},
       S::fallback, "non_full_cube_model", "Model does not resolve to a supported static full-cube geometry."},
  };
  // Each case gets its own folder, so files of an earlier case can't answer for this one.
  for (const auto& c : cases) {
    TempDir dir;
    const auto root = dir / "pack";
    // These models and textures are common to the cases, which is why a row can name t:block/red
    // without writing it.
    write_file(root / "assets/t/models/block/red.json", cube());
    write_file(root / "assets/t/models/block/blue.json", cube(R"({"texture":"#top"})", R"({"top":"t:block/blue"})"));
    // Two by two pixels of one colour are enough, as the average is then that colour exactly.
    write_file(root / "assets/t/textures/block/red.png", make_rgba_png(2, 2, 200, 10, 10, 255));
    // The same pixels as red.png under a name that ends in _e, so only the name can cause the
    // emissive diagnostic.
    write_file(root / "assets/t/textures/block/red_e.png", make_rgba_png(2, 2, 200, 10, 10, 255));
    write_file(root / "assets/t/textures/block/blue.png", make_rgba_png(2, 2, 10, 10, 200, 255));
    // Written last, so a case could also replace one of the common files.
    for (const auto& [path, bytes] : c.files) write_file(root / "assets/t" / path, bytes);
    auto catalog = catalog_of({c.state}, {folder_layer(root)});
    ASSERT_EQ(catalog.entries.size(), 1u) << c.state;
    const auto& entry = catalog.entries.front();
    EXPECT_EQ(entry.status, c.status) << c.state << " " << c.code;
    if (c.code.empty()) {
      // The message is evaluated only when the check fails, and then the list has a first element
      // to read.
      EXPECT_TRUE(entry.diagnostics.empty()) << c.state << " " << entry.diagnostics.front().message;
      EXPECT_EQ(entry.average_color, (AverageColor{200, 10, 10, 255})) << c.state;
      continue;
    }
    ASSERT_FALSE(entry.diagnostics.empty()) << c.code;
    EXPECT_EQ(entry.diagnostics.front().code, c.code) << c.state;
    // Compares only the beginning, because some messages go on with the parser's or decoder's own
    // text or with a longer explanation.
    EXPECT_THAT(entry.diagnostics.front().message, StartsWith(c.message)) << c.code;
    // The severity follows the status: something missing is an error, something present but
    // unusable a warning.
    EXPECT_EQ(entry.diagnostics.front().severity, c.status == S::missing ? "error" : "warning") << c.code;
  }
}

TEST(ResourceCatalog, TwoModsProvidingABlockstateAreAmbiguous) {
  TempDir dir;
  // Both mods hold the same bytes at the same path. They are still ambiguous, since the clash is
  // judged by who provides the file and not by what it says.
  write_file(dir / "a/assets/t/blockstates/a.json", variant("t:block/red"));
  write_file(dir / "b/assets/t/blockstates/a.json", variant("t:block/red"));
  // Both layers have priority 1, so neither overrides the other. b.jar is passed first on purpose,
  // to show below that the sources are named in sorted order.
  auto catalog = catalog_of({"t:a"}, {folder_layer(dir / "b", "mod:b.jar", ResourceLayerKind::mod_assets, 1),
                                      folder_layer(dir / "a", "mod:a.jar", ResourceLayerKind::mod_assets, 1)});
  const auto& entry = catalog.entries.front();
  EXPECT_EQ(entry.status, ResolutionStatus::fallback);
  // Resolution stops at the clash: the red model that both name exists in neither folder, yet no
  // second diagnostic complains about it.
  ASSERT_EQ(entry.diagnostics.size(), 1u);
  EXPECT_EQ(entry.diagnostics.front().code, "ambiguous_mod_asset");
  EXPECT_EQ(entry.diagnostics.front().source, "mod:a.jar, mod:b.jar");
}

TEST(ResourceCatalog, HelpersFollowTheIdentifierAndTintRules) {
  // The second argument is the namespace used when the id has none.
  EXPECT_EQ(split_resource_id("stone", "minecraft"), (std::pair<std::string, std::string>{"minecraft", "stone"}));
  for (std::string_view bad : {"a:b:c", "Minecraft:stone", ":stone", "minecraft:"})
    EXPECT_EQ(split_resource_id(bad, "minecraft").error(), "Invalid resource identifier '" + std::string(bad) + "'.");
  // "a" and "b" point at each other, and "##side" has a hash too many.
  const std::map<std::string, std::string> textures{{"a", "#b"}, {"b", "#a"}, {"top", "##side"}, {"side", "block/x"}};
  // #top leads to ##side, whose hashes are all dropped, then to block/x, which takes the namespace
  // given as the last argument.
  EXPECT_EQ(resolve_texture_id("#top", textures, "t"), "t:block/x");
  EXPECT_EQ(resolve_texture_id("#a", textures, "t").error(), "Texture reference cycle or empty key at '#a'.");
  // A hash with no name after it has nothing to look up, and shares its error with the cycle.
  EXPECT_EQ(resolve_texture_id("#", textures, "t").error(), "Texture reference cycle or empty key at '#'.");
  // Water is recognised in other namespaces and at the end of a longer name, so deep_water is
  // tinted. water_cauldron only starts with the word and is not.
  for (auto [block, tint] : std::vector<std::pair<std::string, TintClass>>{
           {"minecraft:oak_leaves", TintClass::foliage}, {"minecraft:vine", TintClass::foliage},
           {"minecraft:large_fern", TintClass::grass}, {"minecraft:grass_block", TintClass::grass},
           {"minecraft:water", TintClass::water}, {"mod:deep_water", TintClass::water},
           {"minecraft:water_cauldron", TintClass::none}, {"minecraft:stone", TintClass::none}})
    EXPECT_EQ(tint_for_block(block, false), tint) << block;
  // The flag stands for a tint the model asks for. Stone has no known tint, so the request can't
  // be met and is reported as unsupported instead of none.
  EXPECT_EQ(tint_for_block("minecraft:stone", true), TintClass::unsupported);
}

TEST(ResourceCatalog, PngAverageCountsVisiblePixelsAndTheFirstFrame) {
  using strandel::testing::make_png;
  // Two pixels: opaque red and fully transparent blue.
  auto cut = decode_png_average(make_png({2, 1, 8, 6, {255, 0, 0, 255, 0, 0, 255, 0}}), false);
  ASSERT_TRUE(cut) << cut.error();
  // The transparent pixel is left out of the colour, which stays pure red, but counts for the
  // alpha: (255 + 0) / 2 is 127 after rounding down.
  EXPECT_EQ(cut->color, (AverageColor{255, 0, 0, 127}));
  // The alpha values are only 0 and 255, which makes it a cutout even though their average lies
  // between.
  EXPECT_EQ(cut->alpha, AlphaClass::cutout);
  auto half = decode_png_average(make_png({1, 1, 8, 6, {9, 9, 9, 128}}), false);
  // One pixel with a partial alpha of 128 is enough for translucent.
  EXPECT_EQ(half->alpha, AlphaClass::translucent);
  // A 1x2 strip: the animated average reads only the top square.
  const auto strip = make_png({1, 2, 8, 2, {100, 100, 100, 0, 0, 0}});
  // With the flag set, only the top 1x1 square of value 100 is read. Without it the black pixel
  // counts as well and the average is 50.
  EXPECT_EQ(decode_png_average(strip, true)->color, (AverageColor{100, 100, 100, 255}));
  EXPECT_EQ(decode_png_average(strip, false)->color, (AverageColor{50, 50, 50, 255}));
  // An image 9000 pixels wide is refused while its header is read, before pixel data is needed.
  EXPECT_THAT(decode_png_average(strandel::testing::make_png_header_only(9000, 1), false).error(),
              StartsWith("Could not decode PNG header: "));
}

TEST(ResourceCatalog, RecordWritesKeysInOrderAndReadsTheArrayForm) {
  auto catalog = catalog_of({"t:a"}, {});
  const auto record = write_resource_catalog(catalog);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // The order of the keys is part of the record, so the list is compared as a sequence and not as
  // a set.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "profileFingerprint", "revision", "resourceStack", "entries",
                                            "summary", "limitations"}));
  // The exact text also shows what is left out: an entry without model, texture, colour or alpha
  // has no keys for them, and its diagnostic has no source.
  EXPECT_EQ(record["entries"][0].dump(),
            R"({"blockState":"t:a","blockId":"t:a","status":"missing","fidelity":"diagnostic_fallback","tint":"none",)"
            R"("diagnostics":[{"code":"missing_blockstate_asset","severity":"error","message":"blockstate asset )"
            R"(assets/t/blockstates/a.json is unavailable in the selected resource stack."}]})");
  // In the array form the position gives the meaning: profile path, fingerprint, then the list of
  // states.
  auto request = read_resource_catalog_request(json::array({"/p", "fp", {"t:a"}}));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->block_states, std::vector<std::string>{"t:a"});
  // The object form here has a path and an empty list of states but no fingerprint, and is
  // refused.
  EXPECT_FALSE(read_resource_catalog_request(json{{"profilePath", "/p"}, {"blockStates", json::array()}}));
}

}  // namespace
}  // namespace strandel
