// Catalogue records and baked block models compared byte for byte with
// recordings: every block state of the client jar, and a profile whose mods
// and packs override, add and collide on assets. Any change in a chosen
// model, a texture's colour or frame, a diagnostic or a digest of the
// catalogue changes a recorded digest.
//
// To record the digests again (only when the results are meant to change):
//   STRANDEL_RECORD_RESOURCES=<path of recorded_resources.txt> test_world_observatory_resources
//       --gtest_filter='RecordedResources.*'

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/hash.hpp"
#include "tests/support/recorded_digests.hpp"
#include "tests/world_observatory/resources/jar_states.hpp"
#include "tests/world_observatory/resources/layered_profile.hpp"
#include "world_observatory/resources/block_model.hpp"
#include "world_observatory/resources/catalog_record.hpp"

namespace strandel::recorded_resources {
namespace {

namespace fs = std::filesystem;
using block_models::BakedBlockModel;

fs::path recording_path() {
  return fs::path(STRANDEL_SOURCE_DIR) / "tests" / "world_observatory" / "resources" / "recorded_resources.txt";
}

std::string bits(float value) { return fmt::format("{:08x}", std::bit_cast<std::uint32_t>(value)); }

template <class Floats>
std::string bits_of(const Floats& values) {
  std::string out;
  for (float v : values) out += bits(v) + ",";
  return out;
}

// Every field of the baked model, floats by their bits.
std::string baked_text(const BakedBlockModel& model) {
  std::string out = model.block_state + "\n";
  for (const auto& a : model.applications) {
    out += fmt::format("app {} {} {} {} {}\n", a.model, a.provider, a.x, a.y, a.uvlock);
    for (const auto& e : a.elements) {
      out += fmt::format(" element {} {} {}\n", bits_of(e.from), bits_of(e.to), e.shade);
      if (const auto& r = e.rotation)
        out += fmt::format(" rotation {} {} {} {}\n", bits_of(r->origin), r->axis, bits(r->angle), r->rescale);
      for (const auto& f : e.faces) {
        out += fmt::format("  face {} {} {} {} {} {}\n", f.direction, f.texture_id, f.cullface.value_or("-"),
                           f.tint_index ? std::to_string(*f.tint_index) : "-", f.uv ? bits_of(*f.uv) : "-", f.rotation);
        if (const auto& t = f.texture_frame)
          out += fmt::format("  frame {} {} {} {} {} {}\n", t->texture_id, t->source, t->frame_index, t->frame_count,
                             t->animated, int(t->alpha_class));
      }
    }
  }
  for (const auto& d : model.diagnostics)
    out += fmt::format("diagnostic {} {} [{}]\n", d.code, d.message, fmt::join(d.providers, ","));
  return out;
}

std::string digest(std::string_view text) { return to_hex(sha256(text)); }

std::string catalogue_digest(const std::expected<ResourceCatalog, std::string>& catalog) {
  return catalog ? digest(write_resource_catalog(*catalog).dump()) : "error:" + digest(catalog.error());
}

// Positions where weighted picks differ.
constexpr std::array<std::array<std::int32_t, 3>, 3> kPositions{{{0, 64, 0}, {-7, 13, 1029}, {31, -60, -5}}};

std::string baked_digest(const ResourceStack& stack, const std::vector<std::string>& states) {
  std::string text;
  for (const auto& state : states)
    for (const auto& [x, y, z] : kPositions)
      text += baked_text(block_models::bake_block_model(stack, {state, "rev-1", x, y, z}));
  return digest(text);
}

std::string block_of(const std::string& state) { return state.substr(0, state.find('[')); }

TEST(RecordedResources, CataloguesAndBakedModelsMatchTheRecording) {
  testing::DigestMap computed;

  auto client = ResourceLayer::stack_archive("minecraft-client:1.21.1", ResourceLayerKind::minecraft_client, 0,
                                             testing::client_jar_fixture());
  ASSERT_TRUE(client) << client.error();
  const ResourceStack jar({std::move(*client)});
  const auto states = testing::every_jar_state(jar);
  ASSERT_GT(states.size(), 5000u);

  // The catalogue, in requests of the largest size.
  auto profile_client = ResourceLayer::archive("minecraft-client:1.21.1", ResourceLayerKind::minecraft_client, 0,
                                               testing::client_jar_fixture());
  ASSERT_TRUE(profile_client) << profile_client.error();
  for (std::size_t start = 0, part = 0; start < states.size(); start += kMaxCatalogBlockStates, ++part) {
    std::vector<std::string> request(states.begin() + std::ptrdiff_t(start),
                                     states.begin() + std::ptrdiff_t(std::min(states.size(), start + kMaxCatalogBlockStates)));
    computed[fmt::format("catalogue/jar/{}", part)] =
        catalogue_digest(resolve_catalog_from_layers({"", "fp", request}, {*profile_client}));
  }

  // Every block of the jar baked, one digest per blockstate file.
  std::map<std::string, std::vector<std::string>> by_block;
  for (const auto& state : states) by_block[block_of(state)].push_back(state);
  for (const auto& [block, block_states] : by_block) computed["model/" + block] = baked_digest(jar, block_states);

  // A profile of mods and packs over the jar.
  testing::TempDir dir;
  const auto layered = testing::write_layered_profile(dir.path());
  auto request = layered.states;
  request.insert(request.end(), states.begin(), states.begin() + 300);
  computed["catalogue/layered"] =
      catalogue_digest(load_resource_catalog({layered.profile.string(), " fp ", request}));
  computed["catalogue/single-mod"] = catalogue_digest(
      load_resource_catalog({(layered.profile / ".minecraft/mods/alpha.jar").string(), "fp", layered.states}));
  auto profile_layers = build_profile_resource_layers(layered.profile);
  ASSERT_TRUE(profile_layers) << profile_layers.error();
  ASSERT_EQ(profile_layers->layers.size(), 5u);  // client, two mods, two packs
  auto stack_layers = layers_for_stack(profile_layers->layers);
  ASSERT_TRUE(stack_layers) << stack_layers.error();
  const ResourceStack stack(std::move(*stack_layers));
  for (const auto& state : layered.states) computed["model/layered/" + state] = baked_digest(stack, {state});

  testing::expect_recorded_digests(computed, recording_path(), "STRANDEL_RECORD_RESOURCES");
}

}  // namespace
}  // namespace strandel::recorded_resources
