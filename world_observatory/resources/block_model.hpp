#pragma once
// Block states baked as the game draws them: the blockstate file picks the
// model applications (variants, multipart, weighted picks decided by the
// block's position), and each application's parent chain bakes into
// elements and faces with resolved textures and their first frames.
//
// These helpers follow the model rules, which differ from the catalogue's
// helpers of the same names (character set, prefixes, messages).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "world_observatory/resources/block_state_properties.hpp"
#include "world_observatory/resources/resource_stack.hpp"
#include "world_observatory/resources/texture_frame.hpp"

namespace strandel::block_models {

inline constexpr std::size_t kMaxApplications = 64;
inline constexpr std::size_t kMaxParentChain = 32;
inline constexpr std::size_t kMaxElements = 256;
inline constexpr int kMaxTextureSubstitutions = 32;
inline constexpr std::size_t kMaxBlockStateBytes = 512;

struct ModelDiagnostic {
  std::string code;
  std::string message;
  std::vector<std::string> providers;
  bool operator==(const ModelDiagnostic&) const = default;
};

struct BlockModelRequest {
  std::string_view block_state;  // untrimmed, as in the palette
  std::string_view resource_revision;
  std::int32_t x = 0, y = 0, z = 0;
};

struct ModelChoice {
  std::string model;  // normalised
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t weight = 1;
  bool uvlock = false;
  bool operator==(const ModelChoice&) const = default;
};

using Vec3 = std::array<float, 3>;

struct ElementRotation {
  Vec3 origin{};
  std::string axis;
  float angle = 0;
  bool rescale = false;
};

struct BakedModelFace {
  std::string direction;
  std::string texture_id;
  std::optional<std::string> cullface;
  std::optional<TextureDescriptor> texture_frame;
  std::optional<std::int32_t> tint_index;
  std::optional<std::array<float, 4>> uv;
  std::uint16_t rotation = 0;
};

struct BakedModelElement {
  Vec3 from{};
  Vec3 to{};
  std::optional<ElementRotation> rotation;
  std::vector<BakedModelFace> faces;  // by direction name bytes
  bool shade = true;
};

struct BakedModelApplication {
  std::string model;
  std::string provider;
  std::vector<BakedModelElement> elements;
  std::int32_t x = 0;  // 0 ... 359
  std::int32_t y = 0;
  bool uvlock = false;
};

struct BakedBlockModel {
  std::string block_state;
  std::vector<BakedModelApplication> applications;
  std::vector<ModelDiagnostic> diagnostics;
};

struct BlockModelSelection {
  std::string block_state;  // trimmed
  std::string block_namespace;
  std::vector<ModelChoice> choices;
  std::vector<ModelDiagnostic> diagnostics;
};

// Selection where the block stands aside: in order, the weighted picks
// (their choices and labels) and the diagnostics found between them. Every
// pick gives one application, so the application limit is known here.
struct BlockModelPlan {
  struct Step {
    std::optional<ModelDiagnostic> diagnostic;  // or a pick:
    std::vector<ModelChoice> choices;
    std::string label;
  };
  std::string block_state;  // trimmed
  std::string block_namespace;
  std::vector<Step> steps;
  bool over_limit = false;  // more applications matched than are kept
};

struct BakedApplication {
  BakedModelApplication application;
  std::vector<ModelDiagnostic> diagnostics;  // non-fatal
};

std::expected<std::pair<std::string, std::string>, std::string> split_resource_id(std::string_view id,
                                                                                  std::string_view default_namespace);
std::expected<std::string, std::string> normalize_model_id(std::string_view id, std::string_view default_namespace);

// Picks by SHA-256 of revision, untrimmed state, x y z (little-endian) and
// the label; absent without choices.
std::optional<ModelChoice> choose_weighted(const std::vector<ModelChoice>& choices, const BlockModelRequest& request,
                                           std::string_view pick_label);

// A refused state or a failed blockstate lookup ends it with one diagnostic.
// Matching stops at the first application beyond the limit.
std::expected<BlockModelPlan, ModelDiagnostic> plan_block_models(const ResourceStack& stack,
                                                                 std::string_view block_state);
// The plan's picks made for the request's position.
BlockModelSelection pick_block_models(const BlockModelPlan& plan, const BlockModelRequest& request);
// Both in one.
std::expected<BlockModelSelection, ModelDiagnostic> select_block_models(const ResourceStack& stack,
                                                                        const BlockModelRequest& request);

std::expected<BakedApplication, ModelDiagnostic> bake_application(const ResourceStack& stack,
                                                                  const ModelChoice& choice);
// The same with the caller's texture scans, kept across applications.
std::expected<BakedApplication, ModelDiagnostic> bake_application(const ResourceStack& stack, const ModelChoice& choice,
                                                                  TextureScans& scans);

// Never fails: every problem is in the diagnostics.
BakedBlockModel bake_block_model(const ResourceStack& stack, const BlockModelRequest& request);

}  // namespace strandel::block_models
