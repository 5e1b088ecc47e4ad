// What bounds a mesh bundle's work whatever a pack holds: textures too large
// together for the atlas are refused from their sizes before any of them is
// held in memory, and a multipart blockstate stops matching at the
// application limit.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/png_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_writer.hpp"
#include "tests/world_observatory/mesh/mesh_inputs.hpp"
#include "world_observatory/mesh/mesh_bundle_builder.hpp"

namespace strandel::block_mesh {
namespace {

namespace fs = std::filesystem;

std::int64_t peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A full cube, model "bounds:block/cube", with the faces given.
testing::ZipEntrySpec cube_model(const std::string& faces, const std::string& textures = "{}") {
  return {"assets/bounds/models/block/cube.json",
          R"({"textures":)" + textures + R"(,"elements":[{"from":[0,0,0],"to":[16,16,16],"faces":{)" + faces + "}}]}"};
}

TEST(MeshBundleBounds, TexturesTooLargeTogetherAreRefusedBeforeTheirPixelsAreHeld) {
  // Forty textures of 2048 x 2048 pixels, each a few kilobytes in the pack.
  const std::string big = testing::make_rgba_png(2048, 2048, 0, 0, 0, 255);
  std::string faces;
  for (const char* face : {"down", "up", "north", "south", "west", "east"})
    faces += fmt::format(R"({}"{}":{{"texture":"#all"}})", faces.empty() ? "" : ",", face);
  std::vector<testing::ZipEntrySpec> entries{cube_model(faces)};
  std::vector<std::string> states;
  for (int i = 0; i < 40; ++i) {
    const auto name = fmt::format("big_{:02}", i);
    states.push_back("bounds:" + name);
    entries.push_back({"assets/bounds/blockstates/" + name + ".json",
                       R"({"variants":{"":{"model":"bounds:block/)" + name + R"("}}})"});
    entries.push_back({"assets/bounds/models/block/" + name + ".json",
                       R"({"parent":"bounds:block/cube","textures":{"all":"bounds:block/)" + name + R"("}})"});
    entries.push_back({"assets/bounds/textures/block/" + name + ".png", big});
  }
  testing::TempDir dir;
  testing::write_zip(dir / "big.zip", entries);
  const auto tiles = testing::tiles_of_states(states, 0, states.size(), 1);

  const auto before = peak_resident_kib();
  auto bundle = build_block_mesh_bundle(tiles, dir / "big.zip", "res", 0, 0);
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(), "Block mesh atlas exceeds the 8192-pixel edge limit.");
  // Decoded, the forty textures take 640 MiB.
  EXPECT_LT(peak_resident_kib() - before, 512 * 1024);
}

TEST(MeshBundleBounds, AMultipartStopsMatchingAtTheApplicationLimit) {
  // 300,000 entries that all match: 64 applications, a missing apply, the
  // 65th application (where matching stops), another missing apply, more.
  std::string parts;
  for (int i = 0; i < 300000; ++i) {
    const bool missing = i == 64 || i == 66;
    parts += (i == 0 ? "" : ",") + std::string(missing ? R"({"when":{}})" : R"({"apply":{"model":"bounds:block/cube"}})");
  }
  testing::TempDir dir;
  testing::write_zip(dir / "many.zip", {cube_model(R"("up":{"texture":"#all"})", R"({"all":"bounds:block/many"})"),
                                        {"assets/bounds/blockstates/many.json", R"({"multipart":[)" + parts + "]}"},
                                        {"assets/bounds/textures/block/many.png", testing::make_rgba_png(16, 16, 1, 2, 3, 255)}});
  auto layers = build_profile_resource_layers(dir / "many.zip");
  ASSERT_TRUE(layers) << layers.error();
  auto stack_layers = layers_for_stack(layers->layers);
  ASSERT_TRUE(stack_layers) << stack_layers.error();
  const ResourceStack stack(std::move(*stack_layers));

  const auto model = block_models::bake_block_model(stack, {"bounds:many", "res", 0, 0, 0});
  EXPECT_EQ(model.applications.size(), 64u);
  std::vector<std::string> messages;
  for (const auto& d : model.diagnostics)
    if (d.code != "texture_diagnostic_fallback") messages.push_back(d.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Multipart entry 64 has no apply value.", "Model application count exceeds 64."}));

  // Every block of a section with that state: the file is matched once.
  auto bundle = build_block_mesh_bundle(testing::tiles_of_states({"bounds:many"}, 0, 1, 1), dir / "many.zip", "res", 0, 0);
  ASSERT_TRUE(bundle) << bundle.error();
}

}  // namespace
}  // namespace strandel::block_mesh
