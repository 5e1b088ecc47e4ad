/*
 * Builds an encoded mesh bundle for one chunk column from its own tile and those around it. Each
 * tile goes through a pass that unpacks its palettes and light, keeps the centre column plus a
 * one-block ring, and fills a shared block list and context grid. One baker serves all passes, so
 * models repeated across tiles are baked once. After the last pass the blocks are compiled to
 * quads, the quads are shaded from the grid, and the textures they name are packed into an atlas.
 * Shading must wait for all passes, since an edge vertex samples cells from neighbouring tiles.
 */
#include "world_observatory/mesh/mesh_bundle_builder.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "world_observatory/block_volume_tile.hpp"
#include "world_observatory/mesh/block_mesh_bundle.hpp"
#include "world_observatory/mesh/quad_material.hpp"
#include "world_observatory/resources/resource_layers.hpp"
#include "world_observatory/resources/resource_stack.hpp"
#include "world_observatory/resources/texture_atlas.hpp"
#include "world_observatory/resources/texture_frame.hpp"

namespace strandel::block_mesh {

namespace {

constexpr const char* kWaterTexture = "minecraft:block/water_still";
// The game draws lava with the first frame of its still texture too.
constexpr const char* kLavaTexture = "minecraft:block/lava_still";

// Without a bracket, find returns npos and substr keeps the whole text, so "minecraft:stone" comes
// back unchanged.
std::string_view state_name(std::string_view state) { return state.substr(0, state.find('[')); }

bool fits32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Unsigned 8-bit decimal with an optional leading "+"; 0 for anything else.
std::uint8_t level_value(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + unsigned(c - '0');
    // Checked after each digit, so a long run of digits is refused before the sum can wrap.
    if (value > 255) return 0;
  }
  return std::uint8_t(value);
}

// Filled by the tile passes together; positions in both members are relative to the centre chunk's
// corner, with x and z from -1 to 16.
struct Meshing {
  std::vector<MeshBlock> blocks;
  BlockContextGrid contexts;
};

// A chunk repeats few block states and models: each state's blockstate is
// matched once, each chosen application baked once, and the blocks that
// pick the same applications share one list. Only the position-dependent
// pick runs per block; baking diagnostics are not kept.
class ApplicationBaker {
 public:
  explicit ApplicationBaker(const ResourceStack& stack) : stack_(stack), scans_(stack) {}
  TextureScans& scans() { return scans_; }

  // Looks up three caches in turn: the plan by state text, the finished list by the picked keys,
  // then each application by its own key. The returned list keeps the order of the picks.
  BlockApplications bake(const block_models::BlockModelRequest& request) {
    auto plan = plans_.find(request.block_state);
    if (plan == plans_.end())
      plan = plans_.emplace(std::string(request.block_state), block_models::plan_block_models(stack_, request.block_state))
                 .first;
    // A failed plan stays cached too, so a bad state is not planned again. The empty list makes
    // classify_material answer kDiagnostic.
    if (!plan->second) return {};
    std::vector<Key> keys;
    for (auto& choice : block_models::pick_block_models(*plan->second, request).choices)
      keys.emplace_back(std::move(choice.model), choice.x, choice.y, choice.weight, choice.uvlock);
    if (auto shared = lists_.find(keys); shared != lists_.end()) return shared->second;
    BlockApplications::List out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
      auto it = baked_.find(key);
      if (it == baked_.end()) {
        const auto& [model, x, y, weight, uvlock] = key;
        auto baked = block_models::bake_application(stack_, {model, x, y, weight, uvlock}, scans_);
        // A failed bake is stored as nullopt, which keeps it from being tried again for the next
        // block that picks the same key.
        it = baked_.emplace(key, baked ? std::optional(std::move(baked->application)) : std::nullopt).first;
      }
      // Failed applications are left out while the others stay, so a block can end up with only
      // part of its model.
      if (it->second) out.push_back(*it->second);
    }
    return lists_.emplace(std::move(keys), BlockApplications(std::move(out))).first->second;
  }

 private:
  using Key = std::tuple<std::string, std::int32_t, std::int32_t, std::uint32_t, bool>;
  // Held by reference, so the stack must outlive the baker.
  const ResourceStack& stack_;
  TextureScans scans_;
  // The transparent comparator lets a lookup take a text view without first building a string.
  std::map<std::string, std::expected<block_models::BlockModelPlan, block_models::ModelDiagnostic>, std::less<>> plans_;
  // The key holds every part of the choice, so the same model with another rotation or uvlock is
  // baked separately.
  std::map<Key, std::optional<BakedModelApplication>> baked_;
  std::map<std::vector<Key>, BlockApplications> lists_;
};

// Adds one tile's share to the block list and the context grid. An error can leave both partly
// filled, so the caller must drop them when a pass fails.
std::expected<void, std::string> tile_pass(const BlockVolumeTileV1& tile, std::int32_t tile_x, std::int32_t tile_z,
                                           const BlockVolumeTileIdentity& center, ApplicationBaker& baker,
                                           Meshing& out) {
  if (auto valid = tile.validate(); !valid) return std::unexpected(valid.error());
  const auto& id = tile.identity;
  // Sections are matched by slot number s alone, so all tiles must start at the same height and
  // have the same count. Mixed revisions would join blocks from different worlds or resources in
  // one mesh.
  if (id.min_section_y != center.min_section_y || id.section_count != center.section_count ||
      id.source_revision != center.source_revision || id.resource_revision != center.resource_revision)
    return std::unexpected(std::string("Block-mesh halo tile identity differs from its center tile."));
  // Presence is one bit per section in 64-bit words: section 70 is bit 6 of word 1. Only present
  // sections have entries in the packed arrays, so their number gives the expected lengths.
  std::uint64_t present = 0;
  for (std::uint16_t s = 0; s < id.section_count; ++s) present += (tile.section_presence[s / 64] >> (s % 64)) & 1;
  // At 2^52 sections the product with 4096 below would reach 2^64 and wrap.
  if (present >= (std::uint64_t(1) << 52))
    return std::unexpected(std::string("Block mesh palette index count overflowed."));
  auto block_bits = bits_for_palette(tile.block_palette.size());
  if (!block_bits) return std::unexpected(block_bits.error());
  // Each present section has 16 x 16 x 16 = 4096 block indices, and 4 x 4 x 4 = 64 biome indices
  // further down.
  auto blocks = unpack_palette_indices(tile.block_indices, present * 4096, *block_bits);
  if (!blocks) return std::unexpected(blocks.error());
  auto biome_bits = bits_for_palette(tile.biome_palette.size());
  if (!biome_bits) return std::unexpected(biome_bits.error());
  auto biomes = unpack_palette_indices(tile.biome_indices, present * 64, *biome_bits);
  if (!biomes) return std::unexpected(biomes.error());

  // Counts the present sections passed so far, and is the section's place in the packed arrays.
  // With sections 0 and 2 present, s = 2 goes with p = 1.
  std::size_t p = 0;
  for (std::uint16_t s = 0; s < id.section_count; ++s) {
    bool slot_present = (tile.section_presence[s / 64] >> (s % 64)) & 1;
    for (int y = 0; y < 16; ++y) {
      for (int z = 0; z < 16; ++z) {
        for (int x = 0; x < 16; ++x) {
          auto local = halo_local_position(center.chunk_x, center.chunk_z, tile_x, tile_z, x, 16 * s + y, z);
          if (!local) return std::unexpected(local.error());
          // Of a neighbour tile only the row or corner column touching the centre gets past this;
          // the centre tile passes whole.
          if (!local->inside) continue;
          BlockPos position{local->x, local->y, local->z};
          // An absent section still sets a context, with unknown biome and invalid light, but adds
          // no block. Faces that sample it are therefore unlit and not occluded by it.
          if (!slot_present) {
            out.contexts.set(position, BlockContext{kUnknownBiome, false, false, false, 0, 0});
            continue;
          }
          // Order within a section is y, then z, then x: x = 3, y = 2, z = 1 gives 512 + 16 + 3 =
          // 531. The light arrays use the same index.
          std::size_t i = std::size_t(256 * y + 16 * z + x);
          std::uint32_t block_index = (*blocks)[4096 * p + i];
          // A bit field can hold more than its palette: five entries need at least 3 bits, which
          // can also spell 5, 6 and 7. The check must come before the palette is read.
          if (block_index >= tile.block_palette.size())
            return std::unexpected(std::string("Block mesh palette index exceeds the palette."));
          // One biome entry covers a 4 x 4 x 4 cell: x = 5, y = 9, z = 14 gives 16 * 2 + 4 * 3 + 1
          // = 45.
          std::uint32_t biome_index = (*biomes)[64 * p + 16 * (y / 4) + 4 * (z / 4) + x / 4];
          if (biome_index >= tile.biome_palette.size())
            return std::unexpected(std::string("Block mesh biome index exceeds the palette."));
          // Two blocks share a light byte, so a section takes 4096 / 2 = 2048 bytes.
          auto sky = light_nibble(tile.sky_light, 2048 * p, i);
          if (!sky) return std::unexpected(sky.error());
          auto light = light_nibble(tile.block_light, 2048 * p, i);
          if (!light) return std::unexpected(light.error());
          const std::string& state = tile.block_palette[block_index];
          BlockContext context{tile.biome_palette[biome_index], tile.light_complete, false, false, *sky, *light};
          // Air gets a context but no mesh block, because the faces beside it still need its light
          // and biome.
          if (!is_air_state(state)) {
            // The pick gets world block coordinates, not the centre-relative position. A block on
            // a chunk border thus makes the same request whichever chunk is the centre.
            auto applications = baker.bake({state, id.resource_revision, 16 * tile_x + x,
                                            16 * (id.min_section_y + s) + y, 16 * tile_z + z});
            std::uint8_t material = classify_material(applications.list());
            // Only fully opaque material darkens corners; cutout, translucent and diagnostic
            // blocks do not.
            context.occluder = material == kOpaque;
            context.bright = context.light_valid && *light >= 14;
            out.blocks.push_back(
                MeshBlock{state, std::move(applications), fluid_from_state(state), position, material});
          }
          out.contexts.set(position, std::move(context));
        }
      }
    }
    // Advanced only past a present section; otherwise each later section would read its
    // neighbour's data.
    if (slot_present) ++p;
  }
  return {};
}

// Extends the compiler's material digest with the evidence of each quad, in quad order. Any change
// of biome, tint, brightness or shading thus gives another digest.
std::string mesh_digest(const CompiledBlockMesh& mesh, const std::vector<QuadMaterialEvidence>& materials) {
  Sha256Stream hash;
  hash.update(mesh.material_digest);
  for (const auto& evidence : materials) {
    hash.update(evidence.biome);
    std::vector<std::uint8_t> bytes{evidence.tint_class, evidence.bright};
    for (std::uint32_t shading : evidence.vertex_shading) {
      // The packed word is written as sky light, block light, occlusion, lit flag: 0xCD0F0701
      // gives 7, 15, 205, 1. This is the byte order the bundle's binary form lists for a vertex.
      bytes.push_back(std::uint8_t(shading >> 8));
      bytes.push_back(std::uint8_t(shading >> 16));
      bytes.push_back(std::uint8_t(shading >> 24));
      bytes.push_back(std::uint8_t(shading & 1));
    }
    hash.update(bytes);
  }
  return to_hex(hash.finish());
}

}  // namespace

// The sums are made in 64 bits, so a neighbour beyond the 32-bit range is an error and not a
// wrapped coordinate.
std::expected<std::vector<std::pair<std::int32_t, std::int32_t>>, std::string> halo_coordinates(std::int32_t chunk_x,
                                                                                                std::int32_t chunk_z) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (int dx = -1; dx <= 1; ++dx) {
    std::int64_t x = std::int64_t(chunk_x) + dx;
    if (!fits32(x)) return std::unexpected(std::string("Block-mesh halo chunk X overflowed."));
    for (int dz = -1; dz <= 1; ++dz) {
      std::int64_t z = std::int64_t(chunk_z) + dz;
      if (!fits32(z)) return std::unexpected(std::string("Block-mesh halo chunk Z overflowed."));
      out.emplace_back(std::int32_t(x), std::int32_t(z));
    }
  }
  return out;
}

// Moves a block from its own tile into the centre chunk's frame. In the tile to the west, dx is
// -1, so x = 15 becomes -1 and is inside, while x = 14 becomes -2 and is not. Height passes
// through unchecked, and a position outside the ring is an answer, not an error.
std::expected<HaloPosition, std::string> halo_local_position(std::int32_t center_x, std::int32_t center_z,
                                                             std::int32_t tile_x, std::int32_t tile_z, std::int32_t x,
                                                             std::int32_t y, std::int32_t z) {
  std::int64_t dx = std::int64_t(tile_x) - center_x;
  if (!fits32(dx) || !fits32(16 * dx)) return std::unexpected(std::string("Block-mesh halo local X overflowed."));
  std::int64_t dz = std::int64_t(tile_z) - center_z;
  if (!fits32(dz) || !fits32(16 * dz)) return std::unexpected(std::string("Block-mesh halo local Z overflowed."));
  std::int64_t lx = x + 16 * dx;
  if (!fits32(lx)) return std::unexpected(std::string("Block-mesh halo X overflowed."));
  std::int64_t lz = z + 16 * dz;
  if (!fits32(lz)) return std::unexpected(std::string("Block-mesh halo Z overflowed."));
  bool inside = lx >= -1 && lx <= 16 && lz >= -1 && lz <= 16;
  return HaloPosition{inside, std::int32_t(lx), y, std::int32_t(lz)};
}

// Properties are ignored, so only the name before the bracket decides.
bool is_air_state(std::string_view state) {
  auto name = state_name(state);
  return name == "minecraft:air" || name == "minecraft:cave_air" || name == "minecraft:void_air";
}

// The fluid's own name is tested first, and waterlogging only for other blocks.
// "minecraft:water[level=3]" gives water at level 3; without a level it stays 0.
std::optional<MeshFluid> fluid_from_state(std::string_view state) {
  auto name = state_name(state);
  std::string_view properties;
  if (auto open = state.find('['); open != std::string_view::npos) {
    properties = state.substr(open + 1);
    while (!properties.empty() && properties.back() == ']') properties.remove_suffix(1);
  }
  std::vector<std::string_view> parts;
  // Runs at least once, so a state without properties yields one empty part, which matches nothing
  // below.
  for (std::size_t start = 0;;) {
    auto comma = properties.find(',', start);
    parts.push_back(properties.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (name == "minecraft:water" || name == "minecraft:lava") {
    const bool water = name == "minecraft:water";
    MeshFluid fluid{water ? kWaterTexture : kLavaTexture, 0, water};
    for (auto part : parts)
      if (part.starts_with("level=")) {
        fluid.level = level_value(part.substr(6));
        break;
      }
    return fluid;
  }
  for (auto part : parts)
    if (part == "waterlogged=true") return MeshFluid{kWaterTexture, 0};
  return std::nullopt;
}

// Takes the highest alpha class among all faces, so one translucent face makes the whole block
// translucent. This relies on the material constants rising from kOpaque. A face without a texture
// frame settles the answer as kDiagnostic at once.
std::uint8_t classify_material(const std::vector<BakedModelApplication>& applications) {
  if (applications.empty()) return kDiagnostic;
  std::uint8_t highest = kOpaque;
  for (const auto& application : applications)
    for (const auto& element : application.elements)
      for (const auto& face : element.faces) {
        if (!face.texture_frame) return kDiagnostic;
        highest = std::max(highest, std::uint8_t(face.texture_frame->alpha_class));
      }
  return highest;
}

// Even indices take the low half of the byte and odd ones the high half: 6 and 7 both read byte
// base + 3. The result is 0 to 15.
std::expected<std::uint8_t, std::string> light_nibble(std::span<const std::uint8_t> light, std::size_t base,
                                                      std::size_t index) {
  std::size_t at = base + index / 2;
  if (at >= light.size()) return std::unexpected(std::string("Block mesh light index exceeds its payload."));
  return std::uint8_t(index % 2 == 0 ? light[at] & 0x0f : light[at] >> 4);
}

std::expected<std::vector<std::uint8_t>, std::string> build_block_mesh_bundle(const PreviewTiles& tiles,
                                                                               const std::filesystem::path& profile,
                                                                               std::string_view resource_revision,
                                                                               std::int32_t chunk_x,
                                                                               std::int32_t chunk_z) {
  // Only the centre is required here. A missing neighbour leaves its grid cells unset, and
  // vertices that sample them come out unlit.
  auto center_it = tiles.find({chunk_x, chunk_z});
  if (center_it == tiles.end()) return std::unexpected(fmt::format("Chunk {},{} is unavailable.", chunk_x, chunk_z));
  const BlockVolumeTileV1& center = center_it->second;
  const BlockVolumeTileIdentity& id = center.identity;
  if (id.resource_revision != resource_revision)
    return std::unexpected(std::string("Block mesh tile resource revision is stale."));

  // Without a profile nothing can be baked: every block takes the
  // missing-model material, so the chunk's shape still shows.
  std::vector<ResourceLayer> no_layers;
  std::expected<std::vector<ResourceLayer>, std::string> stack_layers = no_layers;
  if (!trim_white_space(profile.string()).empty()) {
    auto profile_layers = build_profile_resource_layers(profile);
    if (!profile_layers) return std::unexpected(profile_layers.error());
    stack_layers = layers_for_stack(profile_layers->layers);
    if (!stack_layers) return std::unexpected(stack_layers.error());
  }
  const ResourceStack stack(std::move(*stack_layers));

  // The ring around the centre column: tiles of another section count fail
  // their pass before they add anything.
  const auto column_height = std::int32_t(16 * std::min<std::uint16_t>(id.section_count, kMaxTileSections));
  // The grid starts at -1 and is 18 wide to take in the ring on both sides. Eight sections give 18
  // x 128 x 18 = 41472 cells. The height is capped because the centre tile is validated only in
  // its own pass, after this memory is taken.
  Meshing meshing{{}, BlockContextGrid({-1, 0, -1}, {18, column_height, 18})};
  meshing.blocks.reserve(std::size_t(18) * 18 * std::size_t(column_height));
  ApplicationBaker baker(stack);
  for (const auto& [chunk, tile] : tiles)
    if (auto ok = tile_pass(tile, chunk.first, chunk.second, id, baker, meshing); !ok)
      return std::unexpected(ok.error());

  MeshTileInput input;
  input.blocks = std::move(meshing.blocks);
  input.origin = {0, 0, 0};
  // Covers the centre column alone, though the block list also has the ring. The cap prevents
  // wrapping: 4096 sections would make 65536, which is 0 in 16 bits.
  input.size = {16, std::uint16_t(std::min<std::uint32_t>(16u * id.section_count, 0xffffu)), 16};
  auto mesh = compile_block_mesh_with_workers(input, 1);
  if (!mesh) return std::unexpected(mesh.error());

  BlockMeshBundle bundle;
  // Reads the quads while the mesh still owns them, and yields one entry per quad in the same
  // order. Incomplete light in the centre tile turns off light for every vertex.
  bundle.materials = collect_quad_material_evidence(mesh->quads, meshing.contexts, center.light_complete ? 1 : 0);
  bundle.mesh_digest = mesh_digest(*mesh, bundle.materials);

  // The atlas is laid out from the textures' scans (the diagnostic frame
  // where one cannot load) before any of their pixels are loaded: textures
  // too large together are refused before they take memory.
  std::set<std::string> textures;
  for (const auto& quad : mesh->quads) textures.insert(std::string(quad.texture));
  TextureFrameMap sizes;
  for (const auto& texture : textures) {
    const auto& scan = baker.scans().scan(texture);
    // The width is given for both sides, so a tall strip of animation frames is planned as one
    // square frame. The pixels stay empty, as only sizes matter here.
    sizes.emplace(texture, scan ? TextureFrame{scan->descriptor, scan->width, scan->width, {}} : diagnostic_frame(texture));
  }
  // A mesh without quads names no texture; this entry gives the layout something to place.
  if (sizes.empty()) sizes.emplace(kMissingModelTexture, diagnostic_frame(kMissingModelTexture));
  if (auto planned = atlas_layout(sizes); !planned) return std::unexpected(planned.error());
  TextureFrameMap frames;
  for (const auto& texture : textures) {
    // A texture whose scan failed is not loaded at all. The error here only selects the diagnostic
    // frame and is never reported.
    auto frame = baker.scans().scan(texture) ? load_texture_frame(stack, texture) : std::unexpected(std::string());
    frames.emplace(texture, frame ? std::move(*frame) : diagnostic_frame(texture));
  }
  if (frames.empty()) frames.emplace(kMissingModelTexture, diagnostic_frame(kMissingModelTexture));
  for (auto& quad : mesh->quads)
    if (quad.layer == kDiagnostic) quad.diagnostic = true;
  // Laid out again from the real frames, since a texture that scanned well can still fail to load
  // and be replaced by a diagnostic frame of another size.
  auto layout = atlas_layout(frames);
  if (!layout) return std::unexpected(layout.error());
  auto atlas = atlas_pixels(frames, *layout);

  bundle.source_revision = id.source_revision;
  bundle.source_fingerprint = id.source_fingerprint;
  bundle.resource_revision = id.resource_revision;
  bundle.dimension_id = id.dimension_id;
  bundle.generation_id = id.generation_id;
  bundle.chunk_x = chunk_x;
  bundle.chunk_z = chunk_z;
  bundle.min_section_y = id.min_section_y;
  bundle.section_count = id.section_count;
  bundle.lod = id.lod;
  bundle.quads = std::move(mesh->quads);
  // Moved along with the quads, whose texture views need these names to stay alive after the mesh
  // is gone.
  bundle.texture_names = std::move(mesh->texture_names);
  bundle.geometry_digest = std::move(mesh->geometry_digest);
  bundle.atlas_digest = std::move(atlas.digest);
  bundle.atlas_pixels = std::move(atlas.rgba);
  bundle.atlas_regions = std::move(layout->regions);
  bundle.atlas_width = layout->width;
  bundle.atlas_height = layout->height;
  // Spans the whole column in centre-relative blocks, not just the occupied part: eight sections
  // give a top of 128.
  bundle.bounds = {0, 0, 0, 16, 16.0f * float(id.section_count), 16};
  return bundle.encode_binary();
}

}  // namespace strandel::block_mesh
