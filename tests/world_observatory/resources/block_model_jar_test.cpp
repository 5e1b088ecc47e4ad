/*
 * Bakes one model for each block state of the client jar and checks the whole set of outcomes at
 * once. The jar becomes a single-layer stack, the states are read back from that same stack, and
 * each goes through bake_block_model at one fixed position. Diagnostics are gathered as a map from
 * code to block names, so a block with thousands of states counts once. The test then compares
 * that map with a written list of the blocks that are expected to bake to nothing.
 */
#include "world_observatory/resources/block_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/world_observatory/resources/jar_states.hpp"

namespace strandel::block_models {
namespace {

TEST(BlockModels, EveryBlockstateOfTheJarBakes) {
  // The layer is moved into the stack below, so its error text has to be read here, before the
  // move.
  auto layer = ResourceLayer::stack_archive("client", ResourceLayerKind::minecraft_client, 0, testing::client_jar_fixture());
  ASSERT_TRUE(layer) << layer.error();
  const ResourceStack stack({std::move(*layer)});
  const auto states = testing::every_jar_state(stack);
  // A floor on the count keeps the test from passing over an empty or badly cut list, where the
  // loop would find no fault to record.
  ASSERT_GT(states.size(), 5000u);
  std::map<std::string, std::set<std::string>> fatal;  // code -> blocks
  std::size_t applications = 0;
  for (const auto& state : states) {
    // Revision and position stay the same for each state, so a weighted pick comes out the same on
    // each run.
    const auto model = bake_block_model(stack, {state, "rev-1", 0, 64, 0});
    applications += model.applications.size();
    // A missing texture is let through, while other codes are filed under the block name. The cut
    // at 10 drops "minecraft:", so "minecraft:oak_log[axis=x]" gives "oak_log". Without a bracket
    // the length wraps to a huge number and substr stops at the end of the text.
    for (const auto& d : model.diagnostics)
      if (d.code != "texture_diagnostic_fallback") fatal[d.code].insert(state.substr(10, state.find('[') - 10));
  }
  // One state can yield several applications, as multipart blocks do, and these must outweigh the
  // states that yield none.
  EXPECT_GT(applications, states.size());
  // Blocks the game draws without a static model: fluids, air, block
  // entities (signs, chests, beds, banners, heads, shulker boxes) and the like.
  const std::set<std::string> no_static_model{
      "acacia_hanging_sign", "acacia_sign", "acacia_wall_hanging_sign", "acacia_wall_sign", "air",
      "bamboo_hanging_sign", "bamboo_sign", "bamboo_wall_hanging_sign", "bamboo_wall_sign", "barrier",
      "birch_hanging_sign", "birch_sign", "birch_wall_hanging_sign", "birch_wall_sign", "black_banner", "black_bed",
      "black_shulker_box", "black_wall_banner", "blue_banner", "blue_bed", "blue_shulker_box", "blue_wall_banner",
      "brown_banner", "brown_bed", "brown_shulker_box", "brown_wall_banner", "bubble_column", "cave_air",
      "cherry_hanging_sign", "cherry_sign", "cherry_wall_hanging_sign", "cherry_wall_sign", "chest", "conduit",
      "creeper_head", "creeper_wall_head", "crimson_hanging_sign", "crimson_sign", "crimson_wall_hanging_sign",
      "crimson_wall_sign", "cyan_banner", "cyan_bed", "cyan_shulker_box", "cyan_wall_banner",
      "dark_oak_hanging_sign", "dark_oak_sign", "dark_oak_wall_hanging_sign", "dark_oak_wall_sign", "decorated_pot",
      "dragon_head", "dragon_wall_head", "end_gateway", "end_portal", "ender_chest", "gray_banner", "gray_bed",
      "gray_shulker_box", "gray_wall_banner", "green_banner", "green_bed", "green_shulker_box", "green_wall_banner",
      "jungle_hanging_sign", "jungle_sign", "jungle_wall_hanging_sign", "jungle_wall_sign", "lava", "light",
      "light_blue_banner", "light_blue_bed", "light_blue_shulker_box", "light_blue_wall_banner",
      "light_gray_banner", "light_gray_bed", "light_gray_shulker_box", "light_gray_wall_banner", "lime_banner",
      "lime_bed", "lime_shulker_box", "lime_wall_banner", "magenta_banner", "magenta_bed", "magenta_shulker_box",
      "magenta_wall_banner", "mangrove_hanging_sign", "mangrove_sign", "mangrove_wall_hanging_sign",
      "mangrove_wall_sign", "moving_piston", "oak_hanging_sign", "oak_sign", "oak_wall_hanging_sign",
      "oak_wall_sign", "orange_banner", "orange_bed", "orange_shulker_box", "orange_wall_banner", "piglin_head",
      "piglin_wall_head", "pink_banner", "pink_bed", "pink_shulker_box", "pink_wall_banner", "pitcher_crop",
      "player_head", "player_wall_head", "purple_banner", "purple_bed", "purple_shulker_box", "purple_wall_banner",
      "red_banner", "red_bed", "red_shulker_box", "red_wall_banner", "shulker_box", "skeleton_skull",
      "skeleton_wall_skull", "spruce_hanging_sign", "spruce_sign", "spruce_wall_hanging_sign", "spruce_wall_sign",
      "structure_void", "trapped_chest", "void_air", "warped_hanging_sign", "warped_sign",
      "warped_wall_hanging_sign", "warped_wall_sign", "water", "white_banner", "white_bed", "white_shulker_box",
      "white_wall_banner", "wither_skeleton_skull", "wither_skeleton_wall_skull", "yellow_banner", "yellow_bed",
      "yellow_shulker_box", "yellow_wall_banner", "zombie_head", "zombie_wall_head",
  };
  // Equality works both ways: a new code or block fails the test, and so does a listed block that
  // starts to bake.
  EXPECT_EQ(fatal, (std::map<std::string, std::set<std::string>>{{"model_elements_missing", no_static_model}}));
}

}  // namespace
}  // namespace strandel::block_models
