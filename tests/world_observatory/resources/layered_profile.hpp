/*
 * Writes a small launcher tree to disk and returns its instance folder with the block states to
 * ask for. Each texture is generated with its own seed, so the pixels tell which layer it came
 * from. The client jar is linked under launcher/libraries, outside the returned folder, while
 * mods, resource packs and options.txt lie in the instance's .minecraft. Asset paths, model
 * references and the state list depend on one another, so a rename must be carried through all of
 * them.
 */
#pragma once
// A launcher profile over the client jar fixture with two mod jars and two
// resource packs (a folder and a ZIP) that override, add and collide on
// models and textures of several sizes, animated, cut out and translucent;
// and block states that reach every layer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/png_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"
#include "tests/world_observatory/resources/jar_states.hpp"

namespace strandel::testing {

enum class PatternAlpha { opaque, cutout, translucent };

// An RGBA image whose pixels differ, so that a frame cut or a copy to the
// wrong place shows in any digest.
inline std::string pattern_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                               PatternAlpha alpha = PatternAlpha::opaque) {
  // Eight bits per sample and colour type 6, which is RGBA, so the loop must append exactly four
  // samples for each pixel, row by row.
  PngSpec spec{width, height, 8, 6, {}, {}, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t v = (x * 37 + y * 91 + seed * 53) * 2654435761u;
      std::uint8_t a = 255;
      // Clears every third pixel of a row, shifted from row to row: x 0, 3, 6 at y 0, and x 2, 5,
      // 8 at y 1.
      if (alpha == PatternAlpha::cutout && (x + y) % 3 == 0) a = 0;
      // Stays within 64 to 191, so no pixel is fully clear or fully opaque: a top byte of 200
      // gives 64 + 72 = 136.
      if (alpha == PatternAlpha::translucent) a = std::uint8_t(64 + (v >> 24) % 128);
      spec.samples.insert(spec.samples.end(), {std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24), a});
    }
  return make_png(spec);
}

struct LayeredProfile {
  std::filesystem::path profile;    // the instance folder
  std::vector<std::string> states;  // block states of every layer
};

inline LayeredProfile write_layered_profile(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path client = root / "launcher/libraries/net/minecraft/client/1.21.1";
  fs::create_directories(client);
  // The link avoids copying the jar. create_symlink throws if the name is taken, so each call
  // needs a fresh root, and the parent directories must exist first.
  fs::create_symlink(client_jar_fixture(), client / "client-1.21.1-extra.jar");
  const fs::path instance = root / "launcher/instances/Layered";
  const fs::path game = instance / ".minecraft";

  // particle points to #face, so resolving it takes a second step to reach alpha:block/gem. The
  // second box also names alpha:block/lamp directly, without a variable.
  const std::string tilted = R"({"textures":{"face":"alpha:block/gem","particle":"#face"},"elements":[
    {"from":[2,0,2],"to":[14,12,14],"rotation":{"origin":[8,8,8],"axis":"y","angle":22.5,"rescale":true},
     "faces":{"up":{"texture":"#face","uv":[2,2,14,14],"rotation":90,"tintindex":0},
              "north":{"texture":"#face","cullface":"north"},"down":{"texture":"#face","cullface":"down"}}},
    {"from":[0,12,0],"to":[16,16,16],"shade":false,
     "faces":{"up":{"texture":"#face","cullface":"up"},"east":{"texture":"alpha:block/lamp","cullface":"east"}}}]})";
  // gem.png is 16 by 64, four square frames, of which the animation plays 2, 0, 1 and leaves out
  // frame 3. The facing=down variant names a model that is not written here. In lamp, north and
  // west each meet one OR branch, while east with lit=false meets only the unconditional part and
  // the last one, which has no apply.
  write_zip(game / "mods/alpha.jar",
            {{"assets/minecraft/textures/block/stone.png", pattern_png(32, 32, 1)},
             {"assets/minecraft/textures/block/dirt.png", pattern_png(16, 16, 2)},
             {"assets/alpha/blockstates/gem.json",
              R"({"variants":{"facing=north":[{"model":"alpha:block/gem","weight":3},{"model":"alpha:gem_tilted"}],
                  "facing=east":{"model":"alpha:block/gem_tilted","y":90,"uvlock":true},
                  "facing=up":{"model":"alpha:block/gem","x":90},"facing=down":{"model":"alpha:block/absent"}}})"},
             {"assets/alpha/models/block/gem.json",
              R"({"parent":"minecraft:block/cube_all","textures":{"all":"alpha:block/gem"}})"},
             {"assets/alpha/models/block/gem_tilted.json", tilted},
             {"assets/alpha/textures/block/gem.png", pattern_png(16, 64, 3, PatternAlpha::cutout)},
             {"assets/alpha/textures/block/gem.png.mcmeta", R"({"animation":{"frames":[2,0,1]}})"},
             {"assets/alpha/blockstates/lamp.json",
              R"({"multipart":[{"apply":{"model":"alpha:block/lamp"}},
                  {"when":{"lit":"true"},"apply":{"model":"alpha:block/gem_tilted","y":180}},
                  {"when":{"OR":[{"facing":"north"},{"facing":"south|west"}]},
                   "apply":[{"model":"alpha:block/lamp","x":180,"weight":3},{"model":"minecraft:block/stone"}]},
                  {"when":{"facing":"east"}}]})"},
             {"assets/alpha/models/block/lamp.json",
              R"({"parent":"block/cube_column","textures":{"end":"alpha:block/lamp","side":"minecraft:block/glass"}})"},
             {"assets/alpha/textures/block/lamp.png", pattern_png(8, 8, 4, PatternAlpha::translucent)}});
  // dirt.png is in both mod jars, with seed 5 here and 2 in alpha, so the pixels show which jar
  // won. The odd model has a loader in place of a parent or elements, and plain borrows a
  // minecraft model.
  write_zip(game / "mods/beta.jar",
            {{"assets/minecraft/textures/block/dirt.png", pattern_png(16, 16, 5)},
             {"assets/beta/blockstates/odd.json", R"({"variants":{"":{"model":"beta:block/odd"}}})"},
             {"assets/beta/models/block/odd.json", R"({"loader":"forge:obj","model":"beta:models/odd.obj"})"},
             {"assets/beta/blockstates/plain.json", R"({"variants":{"":{"model":"minecraft:block/cobblestone"}}})"}});
  write_file(game / "resourcepacks/folderpack/assets/minecraft/textures/block/oak_planks.png", pattern_png(64, 64, 6));
  write_file(game / "resourcepacks/folderpack/assets/minecraft/textures/block/glass.png",
             pattern_png(16, 16, 7, PatternAlpha::cutout));
  // The ZIP holds animation metadata for magma but no image, so the image has to come from another
  // layer. It shares no path with the folder pack.
  write_zip(game / "resourcepacks/zippack.zip",
            {{"pack.mcmeta", R"({"pack":{"pack_format":34,"description":"test"}})"},
             {"assets/minecraft/textures/block/grass_block_top.png", pattern_png(8, 8, 8, PatternAlpha::translucent)},
             {"assets/minecraft/textures/block/sand.png", pattern_png(128, 128, 9)},
             {"assets/minecraft/textures/block/magma.png.mcmeta", R"({"animation":{"frames":[{"index":1,"time":4}]}})"}});
  // The names after file/ must match the folder and the ZIP written above.
  write_file(game / "options.txt", "version:3955\nresourcePacks:[\"vanilla\",\"file/folderpack\",\"file/zippack.zip\"]\n");

  // The gem and lamp states must use properties and values from the blockstates above. Neither
  // mods nor packs write blockstates for minecraft, so the minecraft states rely on those in the
  // client jar.
  return {instance,
          {"alpha:gem[facing=north]", "alpha:gem[facing=east]", "alpha:gem[facing=up]", "alpha:gem[facing=down]",
           "alpha:lamp[facing=north,lit=true]", "alpha:lamp[facing=east,lit=false]", "alpha:lamp[facing=west,lit=true]",
           "beta:odd", "beta:plain", "minecraft:stone", "minecraft:dirt", "minecraft:oak_planks", "minecraft:glass",
           "minecraft:grass_block[snowy=false]", "minecraft:sand", "minecraft:magma_block", "minecraft:water[level=0]",
           "minecraft:oak_leaves[distance=1,persistent=true,waterlogged=false]",
           "minecraft:oak_stairs[facing=east,half=top,shape=outer_left,waterlogged=true]", "minecraft:cobblestone"}};
}

}  // namespace strandel::testing
