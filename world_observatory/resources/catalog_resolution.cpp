/*
 * Resolves one block state to the average colour of its top face, following blockstate, variant,
 * model chain, texture variable and PNG in turn. Each step either hands its result to the next or
 * ends in an entry whose diagnostic says why it stopped, so callers get an entry for any input
 * text. JSON files are read through CatalogJsonAssets, which remembers successes and failures
 * alike; textures go straight to its resolver. Models are held by reference into that cache, so it
 * must outlive the resolution. Water and lava leave the path early and go directly to their
 * textures.
 */
#include "world_observatory/resources/catalog_resolution.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "world_observatory/resources/block_state_properties.hpp"
#include "world_observatory/resources/png_image.hpp"

namespace strandel {

namespace {

// Applies to the whole state text after trimming, properties included.
constexpr std::size_t kMaxBlockStateBytes = 512;
constexpr std::size_t kMaxModelChain = 32;
constexpr int kMaxTexturePasses = 32;

// A state split into its parts. The text is kept for the entry, and the id is the namespaced name
// without properties. When the text is refused, resolve_block_state fills just the first two
// members and the defaults stand in for the rest.
struct ParsedBlockState {
  std::string state_text;
  std::string block_id;
  std::string ns = "minecraft";
  std::string path = "invalid";
  std::map<std::string, std::string> properties;
};

// One model of a parent chain. The value is a reference into the JSON cache, so the chain can't
// outlive the cache, and cached values must stay in place while further parents are loaded.
struct LoadedModel {
  std::string id;
  std::string label;
  const json& value;
};

struct BuiltinRoot {
  std::string_view id;
  std::string_view variable;
};
// Parent models that can be understood without their file, each with the texture variable shown on
// its top face. A column shows its "end" texture from above, not its "side".
constexpr std::array<BuiltinRoot, 5> kBuiltinRoots{{
    {"minecraft:block/cube_all", "all"},
    {"minecraft:block/cube_top", "top"},
    {"minecraft:block/cube_bottom_top", "top"},
    {"minecraft:block/cube_column", "end"},
    {"minecraft:block/cube_column_horizontal", "end"},
}};

const BuiltinRoot* builtin_root(std::string_view id) {
  for (const auto& root : kBuiltinRoots)
    if (root.id == id) return &root;
  return nullptr;
}

// Severity follows from the status: "error" for missing, "warning" for the rest.
ResourceDiagnostic diagnostic(ResolutionStatus status, std::string code, std::string message,
                              std::optional<std::string> source) {
  return {std::move(code), status == ResolutionStatus::missing ? "error" : "warning", std::move(message),
          std::move(source)};
}

ResourceDiagnostic warning(std::string code, std::string message, std::optional<std::string> source) {
  return diagnostic(ResolutionStatus::fallback, std::move(code), std::move(message), std::move(source));
}

// Builds an entry with no evidence: model, texture, colour and alpha class stay empty and the tint
// stays none. Callers that already know a model or texture add it to the returned entry.
CatalogEntry fallback_resolution(const ParsedBlockState& state, ResolutionStatus status, std::string code,
                                 std::string message, std::optional<std::string> source = std::nullopt) {
  CatalogEntry entry;
  entry.block_state = state.state_text;
  entry.block_id = state.block_id;
  entry.status = status;
  entry.fidelity = ResolutionFidelity::diagnostic_fallback;
  entry.diagnostics.push_back(diagnostic(status, std::move(code), std::move(message), std::move(source)));
  return entry;
}

CatalogEntry fallback_resolution(const ParsedBlockState& state, std::string code, std::string message,
                                 std::optional<std::string> source = std::nullopt) {
  return fallback_resolution(state, ResolutionStatus::fallback, std::move(code), std::move(message), std::move(source));
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// Turns a failed lookup into an entry. The kind becomes part of the code, so "texture" gives
// "missing_texture_asset". Anything that is neither a tie nor an error is reported as missing, so
// it must not be called with a lookup that succeeded.
CatalogEntry lookup_failure_resolution(const ParsedBlockState& state, std::string_view kind, std::string_view path,
                                       const AssetLookup& failed) {
  if (const auto* same = std::get_if<SamePriorityResourceAsset>(&failed))
    return fallback_resolution(state, "ambiguous_mod_asset",
                               fmt::format("{} asset {} is supplied by multiple same-priority mod JARs; QRN will not "
                                           "invent a winner.",
                                           kind, path),
                               join(same->labels));
  if (const auto* error = std::get_if<ResourceAssetError>(&failed))
    return fallback_resolution(state, "resource_asset_error", error->message);
  return fallback_resolution(state, ResolutionStatus::missing, fmt::format("missing_{}_asset", kind),
                             fmt::format("{} asset {} is unavailable in the selected resource stack.", kind, path));
}

// Gives an id its explicit namespace: "block/stone" with default "minecraft" becomes
// "minecraft:block/stone". Later code splits ids at the colon without checking for one and relies
// on this form.
std::expected<std::string, std::string> normalize_model_id(std::string_view model, std::string_view default_namespace) {
  auto split = split_resource_id(model, default_namespace);
  if (!split) return std::unexpected(std::move(split.error()));
  return split->first + ":" + split->second;
}

// Upper-case letters are refused, and "/" is allowed in the path but not in the namespace.
bool valid_id_char(char c, bool path) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || (path && c == '/');
}

// An integer member as a signed 64-bit value; none for any other value.
std::optional<std::int64_t> json_int(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Values above the signed maximum give no result instead of wrapping to a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

// Null means that the value is not an object or lacks the key. A member holding JSON null still
// gives a pointer, so testing the result tests presence, not content.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Compares as doubles, so 16 and 16.0 are equal. A null pointer, a wrong length or a non-number is
// simply unequal, which lets callers pass the result of member directly.
bool vector_equals(const json* value, double x, double y, double z) {
  if (!value || !value->is_array() || value->size() != 3) return false;
  const std::array<double, 3> want{x, y, z};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(*value)[i].is_number() || (*value)[i].get<double>() != want[i]) return false;
  }
  return true;
}

std::map<std::string, std::string> merged_textures(const std::vector<LoadedModel>& chain) {
  std::map<std::string, std::string> out;
  // The chain runs from the variant's model to its most distant parent, so walking it backwards
  // lets nearer models overwrite. If a parent sets "all" to "#side" and the child sets it to
  // "block/stone", the child's value remains. Non-string values are skipped and leave an inherited
  // one standing.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const json* textures = member(it->value, "textures");
    if (!textures || !textures->is_object()) continue;
    for (const auto& [name, value] : textures->items())
      if (value.is_string()) out.insert_or_assign(name, value.get<std::string>());
  }
  return out;
}

// Splits "minecraft:oak_log[axis=y]" into the id "minecraft:oak_log" and the property axis = y. A
// "]" without a "[" is not caught here by the suffix test; it stays in the name, where
// split_resource_id refuses it.
std::expected<ParsedBlockState, std::string> parse_block_state(std::string_view text) {
  ParsedBlockState state;
  state.state_text = std::string(text);
  auto name = text;
  const auto bracket = text.find('[');
  if (bracket != std::string_view::npos) {
    if (!text.ends_with(']')) return std::unexpected("Invalid block-state property suffix: " + std::string(text));
    name = text.substr(0, bracket);
    // Drops both brackets. For "stone[]" the length is 7 - 5 - 2 = 0, and the empty list means the
    // same as no brackets.
    const auto list = text.substr(bracket + 1, text.size() - bracket - 2);
    if (!list.empty()) {
      std::size_t start = 0;
      while (true) {
        const auto comma = list.find(',', start);
        const auto piece = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) return std::unexpected("Invalid block-state property '" + std::string(piece) + "'.");
        const auto key = piece.substr(0, eq), value = piece.substr(eq + 1);
        // A repeated key is an error even when both values agree, since the state would no longer
        // be one clear set of properties.
        if (key.empty() || value.empty() || state.properties.contains(std::string(key)))
          return std::unexpected("Invalid or duplicate block-state property '" + std::string(piece) + "'.");
        state.properties.emplace(key, value);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
  }
  auto split = split_resource_id(name, "minecraft");
  if (!split) return std::unexpected(std::move(split.error()));
  state.ns = split->first;
  state.path = split->second;
  state.block_id = state.ns + ":" + state.path;
  return state;
}

// A malformed key matches no state, while the empty key matches any state.
bool variant_key_matches(std::string_view key, const std::map<std::string, std::string>& properties) {
  const auto conditions = selector_properties(key);
  return conditions && properties_include(properties, *conditions);
}

// What a texture shows from above: its provider, average colour and alpha
// class, and whether it is animated (its first frame was averaged).
struct TextureColour {
  std::string source;
  PngAverage average;
  bool animated = false;
};

// The texture's PNG and its ".mcmeta" looked up, the PNG averaged; or the
// entry its failure makes, with the model's id and source when one led here.
std::expected<TextureColour, CatalogEntry> texture_colour(CatalogJsonAssets& assets, const ParsedBlockState& state,
                                                         const std::string& texture_id,
                                                         const std::optional<std::string>& model_id,
                                                         const std::optional<std::string>& model_source) {
  // Needs an id with a namespace: "minecraft:block/stone" becomes
  // "assets/minecraft/textures/block/stone.png".
  const auto colon = texture_id.find(':');
  const auto path = "assets/" + texture_id.substr(0, colon) + "/textures/" + texture_id.substr(colon + 1) + ".png";
  auto png = assets.resolver().lookup(path);
  auto* found = std::get_if<ResolvedResourceAsset>(&png);
  CatalogEntry failed;
  if (!found) {
    failed = lookup_failure_resolution(state, "texture", path, png);
  } else {
    // Just the presence of the ".mcmeta" counts; its content is not read. A lookup that ends in a
    // tie or an error leaves the texture treated as not animated.
    const bool animated = std::holds_alternative<ResolvedResourceAsset>(assets.resolver().lookup(path + ".mcmeta"));
    TextureColour out{found->source, {}, animated};
    // The flag limits averaging to the first frame, so it has to be known before decoding.
    auto average = decode_png_average(found->bytes, out.animated);
    if (average) {
      out.average = *average;
      return out;
    }
    failed = fallback_resolution(state, "texture_decode_error", average.error());
    failed.texture_source = found->source;
  }
  // Both kinds of failure meet here, so the entry still names the model and texture that led to
  // it.
  failed.model_id = model_id;
  failed.model_source = model_source;
  failed.texture_id = texture_id;
  return std::unexpected(std::move(failed));
}

// A resolved entry of the texture's evidence, before any caveat.
CatalogEntry texture_entry(const ParsedBlockState& state, const std::string& texture_id, const TextureColour& colour,
                           bool tinted) {
  CatalogEntry entry;
  entry.block_state = state.state_text;
  entry.block_id = state.block_id;
  entry.status = ResolutionStatus::resolved;
  entry.fidelity = ResolutionFidelity::static_full_cube;
  entry.texture_id = texture_id;
  entry.texture_source = colour.source;
  entry.average_color = colour.average.color;
  entry.alpha_class = colour.average.alpha;
  // The tint depends on the block's name first; the face's flag matters when the name is not a
  // known one.
  entry.tint = tint_for_block(state.block_id, tinted);
  return entry;
}

// Works through numbered stages, each needing the results of the one before. Failures up to the
// model id carry the blockstate's source; later ones also carry the model id, so the entry shows
// how far resolution came.
CatalogEntry resolve_variant(CatalogJsonAssets& assets, const ParsedBlockState& state, const json& variant,
                             const std::string& blockstate_source) {
  // 1. The variant itself.
  if (variant.empty())
    return fallback_resolution(state, "missing_model_reference", "Matched blockstate variant has no model identifier.",
                               blockstate_source);
  if (const json* x = member(variant, "x")) {
    // Brings the angle into 0 to 359, as C++ keeps the sign of a remainder: -90 gives -90, then
    // 270, and is refused, while 360 gives 0 and passes. A value that is not an integer counts as
    // 0. A y rotation is not examined, because it leaves the same face on top.
    const auto turns = ((json_int(*x).value_or(0) % 360) + 360) % 360;
    if (turns != 0)
      return fallback_resolution(state, "rotated_variant",
                                 "Blockstate variants rotated around x turn a different face upwards and are outside "
                                 "the top-face static full-cube subset.",
                                 blockstate_source);
  }
  const json* model = member(variant, "model");
  if (!model || !model->is_string())
    return fallback_resolution(state, "missing_model_reference", "Matched blockstate variant has no model identifier.",
                               blockstate_source);
  auto model_id = normalize_model_id(model->get<std::string>(), state.ns);
  if (!model_id)
    return fallback_resolution(state, ResolutionStatus::fallback, "invalid_model_reference", model_id.error(),
                               blockstate_source);

  // 2. The parent chain.
  std::vector<LoadedModel> chain;
  // At most one of these three is set when the loop ends. None is set when the last model names no
  // parent, which is the ordinary end of a chain.
  std::optional<std::string> builtin;
  std::optional<std::string> chain_error;
  std::optional<AssetLookup> chain_failure;
  {
    std::set<std::string> visited;
    std::string id = *model_id;
    while (true) {
      // Checked before loading, so a loop such as a, b, a stops when a comes up again instead of
      // running to the length limit.
      if (!visited.insert(id).second) {
        chain_error = "Model parent cycle detected at " + id + ".";
        break;
      }
      const auto colon = id.find(':');
      const auto path = "assets/" + id.substr(0, colon) + "/models/" + id.substr(colon + 1) + ".json";
      const auto& loaded = assets.lookup(path);
      if (!loaded) {
        // A built-in root is used just when no layer supplies its file. A pack that does supply it
        // is read like any other model, and a tie or a broken file is reported rather than hidden.
        // The root itself is not added to the chain, so the textures come from the models below
        // it.
        if (std::holds_alternative<MissingResourceAsset>(loaded.error()) && builtin_root(id)) {
          builtin = id;
          break;
        }
        chain_failure = loaded.error();
        break;
      }
      chain.push_back({id, loaded->source, loaded->value});
      const json* parent = member(chain.back().value, "parent");
      if (!parent || !parent->is_string()) break;
      auto next = normalize_model_id(parent->get<std::string>(), id.substr(0, colon));
      if (!next) {
        chain_error = std::move(next.error());
        break;
      }
      // Tested once a further parent is known, so a chain of 32 models that ends by itself is
      // accepted, while one whose 32nd model still names a parent is refused.
      if (chain.size() >= kMaxModelChain) {
        chain_error = fmt::format("Model parent chain for {} exceeds {} entries.", *model_id, kMaxModelChain);
        break;
      }
      id = std::move(*next);
    }
  }
  const auto model_colon = model_id->find(':');
  const auto model_path = "assets/" + model_id->substr(0, model_colon) + "/models/" + model_id->substr(model_colon + 1) + ".json";
  // Wrapping the text as an asset error lets cycles, bad parent ids and overlong chains share the
  // exit used by failed lookups; their code becomes "resource_asset_error".
  if (chain_error) chain_failure = ResourceAssetError{std::move(*chain_error)};
  if (chain_failure) {
    auto entry = lookup_failure_resolution(state, "model", model_path, *chain_failure);
    entry.model_id = *model_id;
    return entry;
  }

  // The chain is empty when the variant names a built-in root directly and no layer has its file;
  // then no layer can be credited.
  const std::optional<std::string> model_source =
      chain.empty() ? std::nullopt : std::optional<std::string>(chain.front().label);
  // Common exit for the remaining stages. It adds the model evidence to a fallback, which is why
  // it is defined once the chain has loaded.
  auto stop = [&](std::string code, std::string message, std::optional<std::string> source) {
    auto entry = fallback_resolution(state, std::move(code), std::move(message), std::move(source));
    entry.model_id = *model_id;
    entry.model_source = model_source;
    return entry;
  };

  // 3. Custom loaders and emissive models.
  for (const auto& loaded : chain) {
    if (const json* loader = member(loaded.value, "loader"); loader && loader->is_string())
      return stop("custom_model_loader",
                  fmt::format("Model {} uses custom loader {}; runtime mod rendering is outside the supported static "
                              "full-cube subset.",
                              loaded.id, loader->get<std::string>()),
                  loaded.label);
    if (member(loaded.value, "geometry") || member(loaded.value, "forge_data"))
      return stop("custom_model_loader",
                  "Model " + loaded.id +
                      " declares custom geometry/render metadata outside the supported static full-cube subset.",
                  loaded.label);
    if (member(loaded.value, "emissive") || member(loaded.value, "emissivity"))
      return stop("emissive_model",
                  "Model " + loaded.id + " declares emissive rendering; QRN does not simulate emissive channels.",
                  loaded.label);
  }

  // 4. Geometry: one unrotated full cube with one top face.
  std::string face_texture;
  bool tinted = false;
  // Takes the nearest model with elements, because a child's list replaces its parent's instead of
  // adding to it. Elements found here take precedence over a built-in root further up.
  auto geometry = std::find_if(chain.begin(), chain.end(), [](const LoadedModel& m) { return member(m.value, "elements"); });
  if (geometry != chain.end()) {
    const auto& m = geometry->id;
    const json& elements = *member(geometry->value, "elements");
    if (!elements.is_array()) return stop("invalid_model_elements", "Model " + m + " has a non-array elements declaration.", geometry->label);
    const json* top = nullptr;
    std::size_t tops = 0;
    // Counts the elements that have an "up" face before testing any shape. A full cube with an
    // overlay that also has one gives a count of 2 and is refused, as its top would be a blend of
    // two textures; elements without an "up" face don't count.
    for (const auto& element : elements) {
      if (member(element, "faces") && member(*member(element, "faces"), "up")) {
        if (!top) top = &element;
        ++tops;
      }
    }
    if (tops == 0) return stop("non_full_cube_model", "Model " + m + " has no explicit top face.", geometry->label);
    if (tops > 1)
      return stop("non_full_cube_model",
                  "Model " + m + " has several elements claiming the top face; a composited top has no single static answer.",
                  geometry->label);
    // The mere presence of "rotation" refuses the element, whatever its angle. The corners must be
    // exactly 0,0,0 and 16,16,16, so a slab ending at height 8 fails here.
    if (member(*top, "rotation") || !vector_equals(member(*top, "from"), 0, 0, 0) ||
        !vector_equals(member(*top, "to"), 16, 16, 16))
      return stop("non_full_cube_model", "Model " + m + " is not an unrotated 16x16x16 cube.", geometry->label);
    const json& up = *member(*member(*top, "faces"), "up");
    if (!up.is_object()) return stop("non_full_cube_model", "Model " + m + " top face is not an object.", geometry->label);
    const json* texture = member(up, "texture");
    if (!texture || !texture->is_string())
      return stop("missing_texture_reference", "Model " + m + " top face has no texture reference.", geometry->label);
    face_texture = texture->get<std::string>();
    // Records that the face asks for a tint; which tint is decided later from the block's name.
    if (const json* tint = member(up, "tintindex")) tinted = json_int(*tint).has_value();
  } else if (builtin) {
    // A missing "minecraft:block/cube_all" gives "#all", which then resolves through the chain's
    // textures like a reference written in a file.
    face_texture = "#" + std::string(builtin_root(*builtin)->variable);
  } else {
    return stop("non_full_cube_model", "Model does not resolve to a supported static full-cube geometry.", model_source);
  }

  // 5. The texture id.
  auto texture_id = resolve_texture_id(face_texture, merged_textures(chain), state.ns);
  if (!texture_id) return stop("missing_texture_reference", texture_id.error(), model_source);

  // 6 and 7. The texture, whether it is animated, and its colour.
  auto colour = texture_colour(assets, state, *texture_id, *model_id, model_source);
  if (!colour) return std::move(colour.error());

  // 8. The evidence, with its caveats.
  CatalogEntry entry = texture_entry(state, *texture_id, *colour, tinted);
  entry.model_id = *model_id;
  entry.model_source = model_source;
  // The caveats add up: each appends its diagnostic, and a later one may overwrite the fidelity.
  // An animated texture whose name ends in "_e" gets two diagnostics and ends as
  // diagnostic_fallback, not static_first_frame. The colour is kept in all cases.
  if (colour->animated) {
    entry.diagnostics.push_back(warning(
        "animated_texture_first_frame",
        "Animated texture uses a labelled first-frame fallback; timing and later frames are not simulated.", colour->source));
    entry.status = ResolutionStatus::fallback;
    entry.fidelity = ResolutionFidelity::static_first_frame;
  }
  // Can only arise from a tinted face on a block whose name tint_for_block doesn't know.
  if (entry.tint == TintClass::unsupported) {
    entry.diagnostics.push_back(warning("unsupported_tint_provider",
                                        "Model requests a runtime tint provider that QRN cannot identify; untinted "
                                        "texture evidence is retained as a fallback.",
                                        model_source));
    entry.status = ResolutionStatus::fallback;
    entry.fidelity = ResolutionFidelity::diagnostic_fallback;
  }
  if (texture_id->ends_with("_e")) {
    entry.diagnostics.push_back(warning("emissive_texture",
                                        "Texture name indicates an emissive channel; emissive lighting is not simulated.",
                                        colour->source));
    entry.status = ResolutionStatus::fallback;
    entry.fidelity = ResolutionFidelity::diagnostic_fallback;
  }
  return entry;
}

// The game draws a liquid from its still texture (the blockstate's model
// names only a particle texture), water tinted by the biome: every level of
// it shows that texture's colour from above.
std::optional<std::string> liquid_still_texture(std::string_view block_id) {
  if (block_id == "minecraft:water") return "minecraft:block/water_still";
  if (block_id == "minecraft:lava") return "minecraft:block/lava_still";
  return std::nullopt;
}

// No model is involved, so the entry has none. Unlike an animated block texture, an animated
// liquid keeps the status resolved, and just the fidelity and a warning tell of the first frame.
// Passing false for the tinted face still gives water its tint, which comes from the name, and
// gives lava none.
CatalogEntry resolve_liquid(CatalogJsonAssets& assets, const ParsedBlockState& state, const std::string& texture_id) {
  auto colour = texture_colour(assets, state, texture_id, std::nullopt, std::nullopt);
  if (!colour) return std::move(colour.error());
  CatalogEntry entry = texture_entry(state, texture_id, *colour, false);
  if (colour->animated) entry.fidelity = ResolutionFidelity::static_first_frame;
  entry.diagnostics.push_back(warning("liquid_still_texture",
                                      "Liquids are drawn from their still texture, not from a block model; its first "
                                      "frame gives the colour, and flow and animation are not simulated.",
                                      colour->source));
  return entry;
}

// Compares what the page would show. Model ids, sources and diagnostics are not compared, so
// options with different models agree when their top faces look the same.
bool same_evidence(const CatalogEntry& a, const CatalogEntry& b) {
  return a.status == b.status && a.fidelity == b.fidelity && a.texture_id == b.texture_id &&
         a.average_color == b.average_color && a.alpha_class == b.alpha_class && a.tint == b.tint;
}

// Resolves all options and accepts them when they agree. Weights are not read: with equal evidence
// it makes no difference which option the game picks.
CatalogEntry resolve_weighted_variants(CatalogJsonAssets& assets, const ParsedBlockState& state, const json& options,
                                       const std::string& blockstate_source) {
  if (options.empty())
    return fallback_resolution(state, "weighted_variant", "Weighted blockstate variant list is empty.", blockstate_source);
  std::vector<CatalogEntry> entries;
  for (const auto& option : options) {
    if (!option.is_object())
      return fallback_resolution(
          state, "weighted_variant",
          "A weighted blockstate option is not an object, so the option set carries no readable evidence.",
          blockstate_source);
    entries.push_back(resolve_variant(assets, state, option, blockstate_source));
  }
  // Comparing with the first is enough, since equality with it makes the others equal among
  // themselves.
  for (const auto& entry : entries) {
    if (!same_evidence(entries.front(), entry))
      return fallback_resolution(state, "weighted_variant",
                                 "Weighted/random blockstate variants resolve to different top-face evidence and are "
                                 "not collapsed to an invented deterministic model.",
                                 blockstate_source);
  }
  std::vector<std::string> models;
  // Gathers distinct models in order of first use. This must finish before the first entry is
  // moved out below.
  for (const auto& entry : entries)
    if (entry.model_id && std::find(models.begin(), models.end(), *entry.model_id) == models.end())
      models.push_back(*entry.model_id);
  CatalogEntry result = std::move(entries.front());
  // The note appears for two or more different models. Four y-rotated options of one model give
  // none; four options over two models give a note saying 4 options and listing both names.
  if (models.size() >= 2)
    result.diagnostics.push_back(warning(
        "equivalent_weighted_variants",
        fmt::format("{} weighted options share this top-face evidence: {}.", options.size(), join(models)),
        blockstate_source));
  return result;
}

}  // namespace

// Splits at the first colon, or uses the default namespace when there is none. A second colon ends
// up in the path and is refused there, and ":stone" is refused for its empty namespace instead of
// falling back to the default.
std::expected<std::pair<std::string, std::string>, std::string> split_resource_id(std::string_view text,
                                                                                  std::string_view default_namespace) {
  const auto colon = text.find(':');
  const auto ns = colon == std::string_view::npos ? default_namespace : text.substr(0, colon);
  const auto path = colon == std::string_view::npos ? text : text.substr(colon + 1);
  auto valid = [](std::string_view part, bool is_path) {
    // Dots are legal characters, so ".." needs its own test; otherwise an id could step up a
    // directory in the asset paths built from it.
    return !part.empty() && part.find("..") == std::string_view::npos &&
           std::all_of(part.begin(), part.end(), [&](char c) { return valid_id_char(c, is_path); });
  };
  if (!valid(ns, false) || !valid(path, true))
    return std::unexpected("Invalid resource identifier '" + std::string(text) + "'.");
  return std::pair{std::string(ns), std::string(path)};
}

// Follows "#" variables until a plain id appears. With up = "#all" and all = "block/stone", "#up"
// leads to "#all", then "block/stone", and with default "minecraft" returns
// "minecraft:block/stone".
std::expected<std::string, std::string> resolve_texture_id(std::string_view reference,
                                                           const std::map<std::string, std::string>& textures,
                                                           std::string_view default_namespace) {
  std::string current(reference);
  std::set<std::string> followed;
  // Each pass either finishes or follows one variable, so up to 31 variables can be followed with
  // the plain id read on pass 32.
  for (int pass = 1; pass <= kMaxTexturePasses; ++pass) {
    if (current.empty() || current.front() != '#') {
      auto split = split_resource_id(current, default_namespace);
      if (!split) return std::unexpected(std::move(split.error()));
      return split->first + ":" + split->second;
    }
    // Strips all leading "#" characters, so "##all" looks up "all". Text made of "#" alone leaves
    // an empty name, which the next test refuses.
    const auto name = current.substr(current.find_first_not_of('#') == std::string::npos ? current.size()
                                                                                         : current.find_first_not_of('#'));
    // A name met twice means the variables lead back to themselves, as when a = "#b" and b = "#a".
    if (name.empty() || !followed.insert(name).second)
      return std::unexpected("Texture reference cycle or empty key at '" + current + "'.");
    auto it = textures.find(name);
    if (it == textures.end()) return std::unexpected("Texture variable '#" + name + "' is unresolved.");
    current = it->second;
  }
  return std::unexpected(std::string("Texture reference chain exceeds the safety limit."));
}

// Names are tested before the flag, so "minecraft:oak_leaves" is foliage whether or not its face
// is tinted. The namespace is ignored, which lets a mod's leaves match too. An unknown name gives
// unsupported on a tinted face and none otherwise.
TintClass tint_for_block(std::string_view block_id, bool tinted_face) {
  const auto colon = block_id.find(':');
  const auto name = colon == std::string_view::npos ? block_id : block_id.substr(colon + 1);
  if (name == "water" || (name.size() > 5 && name.ends_with("_water"))) return TintClass::water;
  if (name == "grass" || name == "tall_grass" || name == "grass_block" || name == "short_grass") return TintClass::grass;
  if (name.find("fern") != std::string_view::npos) return TintClass::grass;
  if (name.find("leaves") != std::string_view::npos || name.find("foliage") != std::string_view::npos || name == "vine")
    return TintClass::foliage;
  return tinted_face ? TintClass::unsupported : TintClass::none;
}

// Averages the pixels of the image or of its first frame. The colour is taken over pixels with
// some alpha, while the alpha is taken over all of them, so clear areas don't darken the colour.
std::expected<PngAverage, std::string> decode_png_average(std::string_view png, bool animated) {
  auto image = decode_png_rgba(png);
  if (!image)
    return std::unexpected((image.error().in_header ? "Could not decode PNG header: " : "Could not decode PNG pixels: ") +
                           image.error().message);
  // Frames are stacked downwards, and the first is taken as square: a 16x64 animated strip uses 16
  // rows, so 256 pixels. An unanimated image uses its full height.
  const std::uint64_t rows = animated ? std::min(image->width, image->height) : image->height;
  // Also bounded by the decoded buffer at four bytes a pixel, so the loop stays inside it even if
  // the buffer is shorter than the dimensions suggest.
  const std::uint64_t pixels = std::min<std::uint64_t>(rows * image->width, image->rgba.size() / 4);
  if (pixels == 0) return std::unexpected(std::string("PNG contains no decodable pixels."));
  std::uint64_t r = 0, g = 0, b = 0, a = 0, visible = 0;
  bool transparent = false, partial = false;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    const auto* p = image->rgba.data() + i * 4;
    a += p[3];
    if (p[3] == 0) {
      transparent = true;
      continue;
    }
    // Colours are summed unweighted: a pixel with alpha 10 counts as much as an opaque one.
    r += p[0], g += p[1], b += p[2];
    ++visible;
    partial = partial || p[3] != 255;
  }
  // Prevents division by zero when all pixels are clear; the colour is then 0,0,0.
  const auto divisor = std::max<std::uint64_t>(visible, 1);
  PngAverage out;
  // Integer division rounds down. With three opaque pixels of red 200 and one clear pixel, red is
  // 600 / 3 = 200 and alpha is 765 / 4 = 191.
  out.color = {static_cast<std::uint8_t>(r / divisor), static_cast<std::uint8_t>(g / divisor),
               static_cast<std::uint8_t>(b / divisor), static_cast<std::uint8_t>(a / pixels)};
  // One partly clear pixel makes the whole texture translucent, even beside fully clear ones;
  // cutout needs clear pixels and otherwise opaque ones.
  out.alpha = partial ? AlphaClass::translucent : transparent ? AlphaClass::cutout : AlphaClass::opaque;
  return out;
}

// Parses a path on first use and returns the stored answer afterwards. Failures are stored too, so
// a missing model shared by many states is looked up once. The result is a reference into the
// store, which callers keep while looking up more paths, so stored answers must not move or be
// replaced.
const std::expected<CatalogJsonAssets::Parsed, AssetLookup>& CatalogJsonAssets::lookup(const std::string& path) {
  if (auto found = parsed_.find(path); found != parsed_.end()) return found->second;
  auto found = resolver_.lookup(path);
  auto* asset = std::get_if<ResolvedResourceAsset>(&found);
  // Starts as a failure holding a copy of the lookup result, which is right for ties, errors and
  // missing files. A found asset replaces it below, with either its parsed value or a parse error.
  std::expected<Parsed, AssetLookup> answer = std::unexpected(found);
  if (asset) {
    auto parsed = parse_json(asset->bytes);
    if (parsed)
      answer = Parsed{std::move(*parsed), std::move(asset->source)};
    else
      answer = std::unexpected(ResourceAssetError{"Could not parse JSON resource " + path + ": " + parsed.error()});
  }
  return parsed_.emplace(path, std::move(answer)).first->second;
}

// Entry point for one state. Text that can't be parsed also gives an entry, with status missing,
// so one bad state doesn't stop the rest of a request.
CatalogEntry resolve_block_state(CatalogJsonAssets& assets, std::string_view requested) {
  const auto trimmed = trim_white_space(requested);
  std::expected<ParsedBlockState, std::string> parsed =
      trimmed.empty() || trimmed.size() > kMaxBlockStateBytes || trimmed.find('\0') != std::string_view::npos ||
              trimmed.find('\\') != std::string_view::npos
          ? std::unexpected(std::string("Block state must be a non-empty bounded resource identifier."))
          : parse_block_state(trimmed);
  if (!parsed) {
    ParsedBlockState refused;
    // A refused state keeps the text as requested, spaces included, whereas an accepted one
    // records the trimmed text. The id is whatever stands before "[", or the whole text when there
    // is none.
    refused.state_text = std::string(requested);
    refused.block_id = std::string(requested.substr(0, requested.find('[')));
    return fallback_resolution(refused, ResolutionStatus::missing, "invalid_block_state", parsed.error());
  }
  const auto& state = *parsed;
  // Comes before the blockstate lookup, so the liquids' blockstate files and the properties, such
  // as the level, have no influence.
  if (auto still = liquid_still_texture(state.block_id)) return resolve_liquid(assets, state, *still);
  const auto path = "assets/" + state.ns + "/blockstates/" + state.path + ".json";
  const auto& blockstate = assets.lookup(path);
  if (!blockstate) return lookup_failure_resolution(state, "blockstate", path, blockstate.error());
  const auto& source = blockstate->source;
  const json& file = blockstate->value;
  // Tested first, so a file with both "multipart" and "variants" is treated as multipart.
  if (member(file, "multipart"))
    return fallback_resolution(state, "multipart_blockstate",
                               "Multipart blockstates require runtime condition composition and are outside the "
                               "supported static single-variant subset.",
                               source);
  const json* variants = member(file, "variants");
  if (!variants || !variants->is_object())
    return fallback_resolution(state, "unsupported_blockstate_shape",
                               "Blockstate has neither a supported variants object nor a separately labelled "
                               "multipart fallback.",
                               source);
  // All keys are tested instead of stopping at the first match, because a second match makes the
  // answer ambiguous. For a state with axis=y and lit=true, the keys "axis=y" and "lit=true" both
  // match and neither is preferred.
  std::vector<const json*> matches;
  for (const auto& [key, value] : variants->items())
    if (variant_key_matches(key, state.properties)) matches.push_back(&value);
  if (matches.empty())
    return fallback_resolution(state, "variant_not_found",
                               "No deterministic blockstate variant matches the observed property set.", source);
  if (matches.size() > 1)
    return fallback_resolution(
        state, ResolutionStatus::fallback, "ambiguous_variant",
        fmt::format("{} blockstate variant selectors match the observed property set; QRN will not invent a winner.",
                    matches.size()),
        source);
  const json& variant = *matches.front();
  // An array is a list of weighted options and an object is a single variant; other JSON values
  // are refused.
  if (variant.is_array()) return resolve_weighted_variants(assets, state, variant, source);
  if (variant.is_object()) return resolve_variant(assets, state, variant, source);
  return fallback_resolution(state, "invalid_variant", "Matched blockstate variant is not an object.", source);
}

// This and the three functions below give the names written into the record. The entries are also
// part of the revision text, so renaming one changes revisions. The last enumerator leaves the
// switch by break, so the final return serves it and any value outside the enum.
std::string_view status_name(ResolutionStatus status) {
  switch (status) {
    case ResolutionStatus::resolved: return "resolved";
    case ResolutionStatus::fallback: return "fallback";
    case ResolutionStatus::missing: break;
  }
  return "missing";
}

std::string_view fidelity_name(ResolutionFidelity fidelity) {
  switch (fidelity) {
    case ResolutionFidelity::static_full_cube: return "static_full_cube";
    case ResolutionFidelity::static_first_frame: return "static_first_frame";
    case ResolutionFidelity::diagnostic_fallback: break;
  }
  return "diagnostic_fallback";
}

// Called just for entries that have an alpha class; without a decoded texture the member is left
// out.
std::string_view alpha_class_name(AlphaClass alpha) {
  switch (alpha) {
    case AlphaClass::opaque: return "opaque";
    case AlphaClass::cutout: return "cutout";
    case AlphaClass::translucent: break;
  }
  return "translucent";
}

// Written for all entries, so "none" appears for untinted blocks and for failed ones alike.
std::string_view tint_name(TintClass tint) {
  switch (tint) {
    case TintClass::none: return "none";
    case TintClass::grass: return "grass";
    case TintClass::foliage: return "foliage";
    case TintClass::water: return "water";
    case TintClass::unsupported: break;
  }
  return "unsupported";
}

}  // namespace strandel
