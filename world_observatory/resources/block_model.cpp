/*
 * Turns a block state into baked models in three stages. Planning reads the blockstate file and
 * matches its entries against the state's properties, without needing a position; picking then
 * settles each weighted choice from a hash of the state, position and label, so one plan can serve
 * many positions. Baking follows a picked model's parents, merges their texture variables and
 * converts the nearest elements list into elements and faces. Failures travel upward as
 * ModelDiagnostic values, and bake_block_model, the outermost call, collects them so that one
 * failed application does not stop the others. A TextureScans object is passed by reference down
 * to the faces, which lets the applications of one block share it.
 */
#include "world_observatory/resources/block_model.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace strandel::block_models {

namespace {

ModelDiagnostic diagnostic(std::string code, std::string message, std::vector<std::string> providers = {}) {
  return {std::move(code), std::move(message), std::move(providers)};
}

// The parsed document together with the label of where it was found, which later diagnostics
// report as a provider.
struct JsonAsset {
  json value;
  std::string source;
};

// Each outcome of the stack lookup gets its own diagnostic code, and whatever matches none of the
// three tested alternatives is reported as missing. Only the collision case fills in providers.
std::expected<JsonAsset, ModelDiagnostic> lookup_json(const ResourceStack& stack, const std::string& path) {
  auto found = stack.lookup(path);
  if (auto* asset = std::get_if<ResolvedResourceAsset>(&found)) {
    auto parsed = parse_json(asset->bytes);
    if (!parsed)
      return std::unexpected(diagnostic("resource_json_invalid", "Could not parse " + path + ": " + parsed.error()));
    return JsonAsset{std::move(*parsed), std::move(asset->source)};
  }
  if (auto* same = std::get_if<SamePriorityResourceAsset>(&found))
    return std::unexpected(diagnostic("same_priority_resource_collision",
                                      "Resource asset " + path + " has multiple same-priority providers.",
                                      std::move(same->labels)));
  if (auto* error = std::get_if<ResourceAssetError>(&found))
    return std::unexpected(diagnostic("resource_asset_error", std::move(error->message)));
  return std::unexpected(diagnostic("resource_asset_missing", "Missing resource asset " + path + "."));
}

// Null means that the key is absent or that the value is not an object, so callers can probe
// malformed JSON without checking first. A key holding JSON null still gives a non-null pointer.
// The pointer refers into the document, which must outlive it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

ModelDiagnostic json_invalid(std::string message) { return diagnostic("model_json_invalid", std::move(message)); }

// An absent value and one of the wrong type give the same "Missing" message. The null pointer that
// member() returns can be passed straight in.
std::expected<std::string, ModelDiagnostic> required_string(const json* value, std::string_view label) {
  if (!value || !value->is_string()) return std::unexpected(json_invalid(fmt::format("Missing {}.", label)));
  return value->get<std::string>();
}

std::expected<float, ModelDiagnostic> number(const json& value, std::string_view label) {
  if (!value.is_number()) return std::unexpected(json_invalid(fmt::format("{} is not numeric.", label)));
  return static_cast<float>(value.get<double>());
}

std::expected<Vec3, ModelDiagnostic> vector3(const json* value, std::string_view label) {
  if (!value || !value->is_array()) return std::unexpected(json_invalid(fmt::format("Missing {}.", label)));
  // The size is checked before indexing, so a short array is refused instead of being read past
  // its end and a long one is not silently cut.
  if (value->size() != 3) return std::unexpected(json_invalid(fmt::format("{} must have three coordinates.", label)));
  Vec3 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = number((*value)[i], label);
    if (!n) return std::unexpected(n.error());
    out[i] = *n;
  }
  return out;
}

// A signed 64-bit integer kept as its low 32 bits; other values are absent.
std::optional<std::int32_t> low_int32(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Non-negative integers may be stored as unsigned, so those above the signed 64-bit maximum are
  // refused before the signed read below could wrap them.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  }
  // Going through uint32 keeps just the low half: 4294967386, which is 2^32 + 90, becomes 90, and
  // -90 stays -90.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get<std::int64_t>()));
}

// Tests a multipart "when" condition, calling itself for nested groups. No condition matches every
// state. An array under "OR" decides the result alone, then one under "AND", and any other keys in
// the same object are not looked at. An empty "OR" fails, while an empty "AND" or an empty object
// passes.
bool multipart_matches(const json* condition, const BlockProperties& properties) {
  if (!condition) return true;
  if (!condition->is_object()) return false;
  if (const json* any = member(*condition, "OR"); any && any->is_array())
    return std::ranges::any_of(*any, [&](const json& c) { return multipart_matches(&c, properties); });
  if (const json* all = member(*condition, "AND"); all && all->is_array())
    return std::ranges::all_of(*all, [&](const json& c) { return multipart_matches(&c, properties); });
  for (const auto& [name, value] : condition->items()) {
    if (!value.is_string()) return false;
    const auto it = properties.find(name);
    // A property that the state does not name fails the condition, whatever values would have been
    // accepted.
    if (it == properties.end()) return false;
    const auto& accepted = value.get_ref<const std::string&>();
    bool any_piece = false;
    std::size_t start = 0;
    // The accepted text is a list split at bars. For "north|south" and the value "south", the
    // first piece runs from 0 to the bar at 5 and differs, then start becomes 6 and the last piece
    // matches. Whole pieces are compared, so "nor" does not match "north".
    while (true) {
      const auto bar = accepted.find('|', start);
      if (accepted.compare(start, bar == std::string::npos ? std::string::npos : bar - start, it->second) == 0 &&
          (bar == std::string::npos ? accepted.size() - start : bar - start) == it->second.size())
        any_piece = true;
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (!any_piece) return false;
  }
  return true;
}

// Reads one model choice. Only a bad identifier or a rotation off the quarter turns is an error; a
// missing or mistyped x, y, uvlock or weight falls back to its default.
std::expected<ModelChoice, ModelDiagnostic> read_choice(const json& value, std::string_view default_namespace) {
  if (!value.is_object()) return std::unexpected(diagnostic("model_choice_invalid", "Model choice is not an object."));
  auto model = required_string(member(value, "model"), "model choice identifier");
  if (!model) return std::unexpected(model.error());
  ModelChoice choice;
  choice.x = low_int32(member(value, "x")).value_or(0);
  choice.y = low_int32(member(value, "y")).value_or(0);
  // Negative and large multiples of 90 pass and are kept as written; quarter() brings them into 0
  // to 359 when the application is baked.
  if (choice.x % 90 != 0 || choice.y % 90 != 0)
    return std::unexpected(diagnostic("model_rotation_invalid", "Blockstate model rotations must be quarter turns."));
  auto id = normalize_model_id(*model, default_namespace);
  if (!id) return std::unexpected(diagnostic("model_id_invalid", std::move(id.error())));
  choice.model = std::move(*id);
  const json* uvlock = member(value, "uvlock");
  choice.uvlock = uvlock && uvlock->is_boolean() && uvlock->get<bool>();
  // A weight of 0 is raised to 1 and a huge one is capped at the 32-bit maximum, while a negative
  // or fractional weight leaves the default of 1. Every choice therefore weighs at least 1, so
  // choose_weighted has a non-zero total to divide by.
  if (const json* weight = member(value, "weight"); weight && weight->is_number_unsigned())
    choice.weight = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(weight->get<std::uint64_t>(), 1, std::numeric_limits<std::uint32_t>::max()));
  return choice;
}

std::expected<std::vector<ModelChoice>, ModelDiagnostic> parse_choices(const json& value,
                                                                       std::string_view default_namespace) {
  std::vector<ModelChoice> choices;
  // A lone object is treated as a list of one. In an array, a single bad element fails the whole
  // list, because dropping it would shift the odds of the remaining choices.
  if (!value.is_array()) {
    auto one = read_choice(value, default_namespace);
    if (!one) return std::unexpected(one.error());
    choices.push_back(std::move(*one));
    return choices;
  }
  if (value.empty()) return std::unexpected(diagnostic("model_choice_empty", "Model choice array is empty."));
  for (const auto& element : value) {
    auto one = read_choice(element, default_namespace);
    if (!one) return std::unexpected(one.error());
    choices.push_back(std::move(*one));
  }
  return choices;
}

// A pick of the parsed choices, or the diagnostic of their parse; false when
// the pick would exceed the application limit (and is not added).
bool add_pick(BlockModelPlan& out, std::size_t& picks, const json& value, std::string label) {
  auto choices = parse_choices(value, out.block_namespace);
  if (!choices) {
    out.steps.push_back({std::move(choices.error()), {}, {}});
    return true;
  }
  // The limit is tested after parsing, so a value that does not parse still adds its diagnostic
  // when the limit is reached, and it does not use up a pick.
  if (picks == kMaxApplications) return false;
  ++picks;
  out.steps.push_back({std::nullopt, std::move(*choices), std::move(label)});
  return true;
}

// The variant for the state: an exact key first; without one, the single key
// whose named properties the state all holds.
void select_variant(BlockModelPlan& out, std::size_t& picks, const json& variants, const BlockProperties& properties) {
  std::vector<const json*> exact, included;
  for (const auto& [key, value] : variants.items()) {
    const auto conditions = selector_properties(key);
    // Keys that do not parse as properties are passed over without a diagnostic.
    if (!conditions) continue;
    // An exact key normally lands in both lists, which is why the exact list is consulted first
    // and the wider one only when it is empty.
    if (*conditions == properties) exact.push_back(&value);
    if (properties_include(properties, *conditions)) included.push_back(&value);
  }
  const auto& matches = exact.empty() ? included : exact;
  // Neither list is ranked, so ambiguity is an error just as no match is. For a state with
  // facing=north and lit=true, the keys "facing=north" and "lit=true" are both included, and the
  // result is a diagnostic reporting two.
  if (matches.size() != 1) {
    out.steps.push_back({diagnostic("variant_match_count", fmt::format("Expected one exact variant for {}, found {}.",
                                                                        out.block_state, matches.size())),
                         {}, {}});
    return;
  }
  // The result can be ignored: variants are handled before multipart, so this is the plan's first
  // pick and cannot reach the limit.
  add_pick(out, picks, *matches.front(), "variant");
}

// Brings an angle into 0 to 359. The remainder of a negative number is negative in C++, so -90
// gives -90, then 270 after adding 360; the second remainder returns angles that were already
// positive to range, as 450 gives 90, then 450, then 90.
std::int32_t quarter(std::int32_t degrees) { return ((degrees % 360) + 360) % 360; }

std::vector<std::string> providers_of(const std::vector<JsonAsset>& chain) {
  std::vector<std::string> out;
  for (const auto& model : chain) out.push_back(model.source);
  return out;
}

using TextureVariables = std::map<std::string, std::string, std::less<>>;

// Follows texture variables until the text no longer starts with '#', then returns it with a
// namespace. With side set to "#all" and all set to "block/stone", "#side" takes two substitutions
// and gives "minecraft:block/stone" when the texture namespace is minecraft.
std::expected<std::string, ModelDiagnostic> resolve_texture(std::string text, const TextureVariables& variables,
                                                            std::string_view texture_namespace) {
  std::set<std::string, std::less<>> visited;
  int substitutions = 0;
  while (true) {
    if (text.empty() || text.front() != '#') {
      auto split = split_resource_id(text, texture_namespace);
      if (!split) return std::unexpected(diagnostic("texture_id_invalid", std::move(split.error())));
      return split->first + ":" + split->second;
    }
    // All leading '#' characters are dropped, so "##side" looks up "side". Text made only of '#'
    // leaves an empty name, which is reported as a cycle below.
    const auto name = std::string_view(text).substr(text.find_first_not_of('#') == std::string::npos
                                                         ? text.size()
                                                         : text.find_first_not_of('#'));
    if (name.empty() || visited.contains(name))
      return std::unexpected(diagnostic("texture_reference_cycle", "Texture reference cycle at " + text + "."));
    // The set stores its own copy of the name. The view points into text, which is overwritten
    // before the next round.
    visited.emplace(name);
    const auto it = variables.find(name);
    if (it == variables.end())
      return std::unexpected(
          diagnostic("texture_reference_missing", fmt::format("Texture variable #{} is unresolved.", name)));
    text = it->second;
    // The count is tested right after substituting, so the 32nd substitution fails even if it has
    // just reached a plain identifier; the longest chain that resolves has 31.
    if (++substitutions >= kMaxTextureSubstitutions)
      return std::unexpected(
          diagnostic("texture_reference_limit", "Texture reference chain exceeds the safety limit."));
  }
}

// Bakes one face. An unresolved texture or malformed number is an error that the callers pass up
// until the whole application is dropped, while a texture whose frame cannot be scanned only adds
// a warning and leaves texture_frame empty.
std::expected<BakedModelFace, ModelDiagnostic> bake_face(TextureScans& scans, const std::string& direction,
                                                         const json& face, const TextureVariables& variables,
                                                         std::string_view texture_namespace,
                                                         std::vector<ModelDiagnostic>& warnings) {
  BakedModelFace out;
  out.direction = direction;
  auto texture = required_string(member(face, "texture"), "face texture");
  if (!texture) return std::unexpected(texture.error());
  auto id = resolve_texture(std::move(*texture), variables, texture_namespace);
  if (!id) return std::unexpected(id.error());
  out.texture_id = std::move(*id);
  if (const auto& frame = scans.scan(out.texture_id))
    out.texture_frame = frame->descriptor;
  else
    warnings.push_back(diagnostic("texture_diagnostic_fallback", frame.error()));
  if (const json* rotation = member(face, "rotation"); rotation && rotation->is_number_integer()) {
    // The sign is checked before the unsigned read, which would turn -90 into a huge number. A
    // negative or non-integer rotation leaves the face at 0; other integers must be one of the
    // four quarter turns.
    const bool negative = !rotation->is_number_unsigned() && rotation->get<std::int64_t>() < 0;
    if (!negative) {
      const auto value = rotation->get<std::uint64_t>();
      if (value != 0 && value != 90 && value != 180 && value != 270)
        return std::unexpected(
            diagnostic("face_rotation_invalid", fmt::format("Face rotation {} is not a quarter turn.", value)));
      out.rotation = static_cast<std::uint16_t>(value);
    }
  }
  // Without a uv the field stays empty, so a consumer can tell absent coordinates from four zeros.
  if (const json* uv = member(face, "uv")) {
    if (!uv->is_array()) return std::unexpected(json_invalid("Missing face uv."));
    if (uv->size() != 4) return std::unexpected(json_invalid("face uv must have four coordinates."));
    std::array<float, 4> corners{};
    for (std::size_t i = 0; i < 4; ++i) {
      auto n = number((*uv)[i], "face uv");
      if (!n) return std::unexpected(n.error());
      corners[i] = *n;
    }
    out.uv = corners;
  }
  if (const json* cullface = member(face, "cullface"); cullface && cullface->is_string())
    out.cullface = cullface->get<std::string>();
  out.tint_index = low_int32(member(face, "tintindex"));
  return out;
}

std::expected<BakedModelElement, ModelDiagnostic> bake_element(TextureScans& scans, const json& element,
                                                               const TextureVariables& variables,
                                                               std::string_view texture_namespace,
                                                               std::vector<ModelDiagnostic>& warnings) {
  BakedModelElement out;
  auto from = vector3(member(element, "from"), "element from");
  if (!from) return std::unexpected(from.error());
  auto to = vector3(member(element, "to"), "element to");
  if (!to) return std::unexpected(to.error());
  out.from = *from;
  out.to = *to;
  // The rotation is optional, but once present its origin, axis and angle are all required. Only
  // rescale has a default, false.
  if (const json* rotation = member(element, "rotation")) {
    ElementRotation r;
    auto origin = vector3(member(*rotation, "origin"), "rotation origin");
    if (!origin) return std::unexpected(origin.error());
    auto axis = required_string(member(*rotation, "axis"), "rotation axis");
    if (!axis) return std::unexpected(axis.error());
    const json* angle = member(*rotation, "angle");
    if (!angle || !angle->is_number())
      return std::unexpected(diagnostic("model_rotation_invalid", "Missing rotation angle."));
    const json* rescale = member(*rotation, "rescale");
    r.origin = *origin;
    r.axis = std::move(*axis);
    r.angle = static_cast<float>(angle->get<double>());
    r.rescale = rescale && rescale->is_boolean() && rescale->get<bool>();
    out.rotation = std::move(r);
  }
  const json* faces = member(element, "faces");
  // An empty faces object passes and gives an element without faces; only a missing or mistyped
  // one is an error.
  if (!faces || !faces->is_object())
    return std::unexpected(diagnostic("model_faces_missing", "Model element has no faces."));
  for (const auto& [direction, face] : faces->items()) {
    auto baked = bake_face(scans, direction, face, variables, texture_namespace, warnings);
    if (!baked) return std::unexpected(baked.error());
    out.faces.push_back(std::move(*baked));
  }
  // Sorting makes the face order depend on the direction names alone, not on the order in which
  // the JSON object is walked.
  std::ranges::stable_sort(out.faces, {}, &BakedModelFace::direction);
  const json* shade = member(element, "shade");
  // Only an explicit false turns shading off; an absent or non-boolean value counts as true.
  out.shade = !(shade && shade->is_boolean()) || shade->get<bool>();
  return out;
}

}  // namespace

// Splits at the first colon, and a later colon stays in the path for the path check to judge. The
// default namespace applies only when there is no colon, so ":stone" is refused for its empty
// namespace while "stone" takes the default.
std::expected<std::pair<std::string, std::string>, std::string> split_resource_id(std::string_view id,
                                                                                  std::string_view default_namespace) {
  const auto colon = id.find(':');
  const auto ns = colon == std::string_view::npos ? default_namespace : id.substr(0, colon);
  const auto path = colon == std::string_view::npos ? id : id.substr(colon + 1);
  if (ns.empty() || path.empty() || id.find('\0') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || !resource_path_parts_valid(path))
    return std::unexpected(fmt::format("Invalid resource identifier {}.", id));
  return std::pair{std::string(ns), std::string(path)};
}

std::expected<std::string, std::string> normalize_model_id(std::string_view id, std::string_view default_namespace) {
  auto split = split_resource_id(id, default_namespace);
  if (!split) return std::unexpected(std::move(split.error()));
  auto& [ns, path] = *split;
  // With the default namespace minecraft, "stone" becomes "minecraft:block/stone", while
  // "item/stick" gains only its namespace. Normalising a result again changes nothing, so
  // bake_application can accept choices that are already normalised.
  if (!path.starts_with("block/") && !path.starts_with("item/")) path = "block/" + path;
  return ns + ":" + path;
}

std::optional<ModelChoice> choose_weighted(const std::vector<ModelChoice>& choices, const BlockModelRequest& request,
                                           std::string_view pick_label) {
  // The sum is 64 bits wide because a few large 32-bit weights would overflow a 32-bit total.
  std::uint64_t total = 0;
  for (const auto& c : choices) total += c.weight;
  if (choices.empty() || total == 0) return std::nullopt;
  if (choices.size() == 1) return choices.front();  // whatever the digest says
  std::string message;  // hashed in one call: a block's pick is a few dozen bytes
  // The 12 is the three coordinates at four bytes each.
  message.reserve(request.resource_revision.size() + request.block_state.size() + 12 + pick_label.size());
  message += request.resource_revision;
  message += request.block_state;
  for (const std::int32_t v : {request.x, request.y, request.z}) {
    // Converting to unsigned first gives negative coordinates fixed bytes: -2 is appended as fe ff
    // ff ff. The order and width of these bytes are part of the pick, so changing either would
    // change which model a position gets.
    const auto u = static_cast<std::uint32_t>(v);
    const char bytes[4] = {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                           static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24)};
    message.append(bytes, 4);
  }
  message += pick_label;
  const auto digest = sha256(message);
  std::uint64_t r = 0;
  // Reads the first eight digest bytes as a little-endian number: byte 7 goes in first and ends up
  // highest, byte 0 lowest.
  for (int i = 7; i >= 0; --i) r = (r << 8) | digest[static_cast<std::size_t>(i)];
  r %= total;
  // Walks the weights as consecutive ranges. With weights 1 and 3 and r = 2, the first range does
  // not hold 2, r drops to 1, and the second choice is taken; r = 0 alone picks the first.
  for (const auto& c : choices) {
    if (r < c.weight) return c;
    r -= c.weight;
  }
  // Since r starts below the total, the loop has already returned by this point.
  return std::nullopt;
}

std::expected<BlockModelPlan, ModelDiagnostic> plan_block_models(const ResourceStack& stack,
                                                                 std::string_view block_state) {
  const auto state = trim_white_space(block_state);
  // The text goes on to form a resource path, so an empty or oversized state, a NUL and a
  // backslash are refused before any lookup.
  if (state.empty() || state.size() > kMaxBlockStateBytes || state.find('\0') != std::string_view::npos ||
      state.find('\\') != std::string_view::npos)
    return std::unexpected(diagnostic("invalid_block_state", "Block state is empty, oversized, or unsafe."));
  std::string_view name = state, property_text;
  if (const auto open = state.find('['); open != std::string_view::npos) {
    if (!state.ends_with(']'))
      return std::unexpected(diagnostic("invalid_block_state", "Block-state properties are not closed."));
    name = state.substr(0, open);
    // For "oak_log[axis=y]" the bracket is at 7 and the size is 15, so six characters from 8 give
    // "axis=y". The closing bracket checked above guarantees at least two characters from the
    // opening one, so the subtraction cannot wrap.
    property_text = state.substr(open + 1, state.size() - open - 2);
  }
  auto id = split_resource_id(name, "minecraft");
  if (!id) return std::unexpected(diagnostic("invalid_block_state", std::move(id.error())));
  const auto properties = selector_properties(property_text);
  if (!properties)
    return std::unexpected(diagnostic("invalid_block_state", "Block-state properties are invalid."));
  auto file = lookup_json(stack, "assets/" + id->first + "/blockstates/" + id->second + ".json");
  if (!file) return std::unexpected(std::move(file.error()));

  BlockModelPlan out{std::string(state), id->first, {}, false};
  std::size_t picks = 0;
  const json* variants = member(file->value, "variants");
  const json* multipart = member(file->value, "multipart");
  // The two sections are not exclusive. A file with both contributes its variant first and then
  // its multipart entries, all counted against the same limit.
  if (variants && variants->is_object()) select_variant(out, picks, *variants, *properties);
  if (multipart && multipart->is_array()) {
    for (std::size_t i = 0; i < multipart->size() && !out.over_limit; ++i) {
      const json& entry = (*multipart)[i];
      if (!multipart_matches(member(entry, "when"), *properties)) continue;
      const json* apply = member(entry, "apply");
      if (!apply) {
        // An entry without "apply" costs only itself: the diagnostic takes its place in the steps
        // and matching goes on.
        out.steps.push_back(
            {diagnostic("multipart_apply_missing", fmt::format("Multipart entry {} has no apply value.", i)), {}, {}});
        continue;
      }
      // The index counts all entries, including those that did not match. As the label is part of
      // the hashed text, entries at the same position draw separately, and reordering the file's
      // entries can change the picks.
      out.over_limit = !add_pick(out, picks, *apply, fmt::format("multipart-{}", i));
    }
  }
  if (!variants && !multipart)
    out.steps.push_back({diagnostic("unsupported_blockstate_shape", "Blockstate has neither variants nor multipart."), {}, {}});
  return out;
}

BlockModelSelection pick_block_models(const BlockModelPlan& plan, const BlockModelRequest& request) {
  BlockModelSelection out{plan.block_state, plan.block_namespace, {}, {}};
  // Steps are taken in plan order, so choices and diagnostics each keep the order of the file. A
  // pick step from the planner has at least one choice of non-zero weight and therefore yields
  // exactly one model.
  for (const auto& step : plan.steps) {
    if (step.diagnostic) out.diagnostics.push_back(*step.diagnostic);
    else if (auto pick = choose_weighted(step.choices, request, step.label)) out.choices.push_back(std::move(*pick));
  }
  if (plan.over_limit)
    out.diagnostics.push_back(
        diagnostic("application_limit", fmt::format("Model application count exceeds {}.", kMaxApplications)));
  return out;
}

std::expected<BlockModelSelection, ModelDiagnostic> select_block_models(const ResourceStack& stack,
                                                                        const BlockModelRequest& request) {
  // The state is passed on untrimmed. Planning trims its own view, while the pick hashes the
  // request's text as it came, so surrounding white space can alter the pick but not the match.
  auto plan = plan_block_models(stack, request.block_state);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return pick_block_models(*plan, request);
}

std::expected<BakedApplication, ModelDiagnostic> bake_application(const ResourceStack& stack,
                                                                  const ModelChoice& choice) {
  // These scans last for this call only; a caller baking several models should use the overload
  // below with its own.
  TextureScans scans(stack);
  return bake_application(stack, choice, scans);
}

std::expected<BakedApplication, ModelDiagnostic> bake_application(const ResourceStack& stack, const ModelChoice& choice,
                                                                  TextureScans& scans) {
  auto start = normalize_model_id(choice.model, "minecraft");
  if (!start) return std::unexpected(diagnostic("model_id_invalid", std::move(start.error())));

  // The parent chain, the application's own model first.
  std::vector<JsonAsset> chain;
  std::vector<std::string> ids;
  std::string next = std::move(*start);
  while (true) {
    // The identifier is compared with those already loaded before it is looked up. If a names b
    // and b names a, the second a is caught here with both providers in the diagnostic.
    if (std::ranges::find(ids, next) != ids.end())
      return std::unexpected(
          diagnostic("model_parent_cycle", "Model parent cycle detected at " + next + ".", providers_of(chain)));
    auto split = split_resource_id(next, "minecraft");
    if (!split) return std::unexpected(diagnostic("model_id_invalid", std::move(split.error())));
    auto model = lookup_json(stack, "assets/" + split->first + "/models/" + split->second + ".json");
    if (!model) return std::unexpected(std::move(model.error()));
    chain.push_back(std::move(*model));
    // ids and chain grow together, so ids[i] names chain[i] in the messages below.
    ids.push_back(next);
    const json* parent = member(chain.back().value, "parent");
    if (!parent || !parent->is_string()) break;
    // Reached only when there is a further parent, so a chain of exactly 32 models whose last has
    // no parent is accepted.
    if (chain.size() == kMaxParentChain)
      return std::unexpected(
          diagnostic("model_parent_limit", fmt::format("Model parent chain exceeds {}.", kMaxParentChain)));
    // A parent without a namespace takes that of the model naming it: "cube" named by
    // "mod:block/a" becomes "mod:block/cube".
    auto parent_id = normalize_model_id(parent->get_ref<const std::string&>(), split->first);
    if (!parent_id) return std::unexpected(diagnostic("model_parent_invalid", std::move(parent_id.error())));
    next = std::move(*parent_id);
  }

  // The whole chain is checked before anything is baked, since a parent's custom loader or
  // geometry rules the application out as much as its own model's would.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (const json* loader = member(chain[i].value, "loader"); loader && loader->is_string())
      return std::unexpected(diagnostic(
          "unsupported_custom_loader",
          fmt::format("Model {} uses unsupported custom loader {}.", ids[i], loader->get_ref<const std::string&>()),
          {chain[i].source}));
    if (member(chain[i].value, "geometry") || member(chain[i].value, "forge_data"))
      return std::unexpected(diagnostic("unsupported_custom_renderer",
                                        "Model " + ids[i] + " declares unsupported runtime geometry.",
                                        {chain[i].source}));
  }

  // Children override their parents' texture variables.
  TextureVariables variables;
  // Walking from the last parent down to the model lets plain assignment do the overriding. A
  // value that is not a string is skipped, so the parent's entry for that name stays.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (const json* textures = member(it->value, "textures"); textures && textures->is_object())
      for (const auto& [name, value] : textures->items())
        if (value.is_string()) variables[name] = value.get<std::string>();

  const json* elements = nullptr;
  // Elements are not merged: the nearest model that has the key supplies the complete list. A
  // value that is not an array also ends the search and is refused below.
  for (const auto& model : chain)
    if ((elements = member(model.value, "elements"))) break;
  if (!elements)
    return std::unexpected(diagnostic("model_elements_missing",
                                      "Model " + choice.model + " has no inherited elements.", providers_of(chain)));
  if (!elements->is_array())
    return std::unexpected(
        diagnostic("model_elements_invalid", "Model " + choice.model + " elements must be an array."));
  if (elements->size() > kMaxElements)
    return std::unexpected(diagnostic("model_element_limit",
                                      fmt::format("Model {} exceeds {} elements.", choice.model, kMaxElements)));

  // The namespace comes from the chosen model, so a texture without one is read in that namespace
  // even when a parent from another namespace declares it.
  const auto colon = choice.model.find(':');
  const std::string texture_namespace = colon == std::string::npos ? "minecraft" : choice.model.substr(0, colon);
  BakedApplication out{{choice.model, chain.front().source, {}, quarter(choice.x), quarter(choice.y), choice.uvlock},
                       {}};
  // One bad element discards the whole application, including warnings gathered so far, so a
  // caller does not receive a partly built model.
  for (const auto& element : *elements) {
    auto baked = bake_element(scans, element, variables, texture_namespace, out.diagnostics);
    if (!baked) return std::unexpected(baked.error());
    out.application.elements.push_back(std::move(*baked));
  }
  return out;
}

BakedBlockModel bake_block_model(const ResourceStack& stack, const BlockModelRequest& request) {
  // Declared outside the loop so that all applications of this block use the same scans.
  TextureScans scans(stack);
  auto selection = select_block_models(stack, request);
  if (!selection) {
    // A refused state is returned exactly as requested. For other failures, such as a missing
    // blockstate file, the state was valid and is returned trimmed, as on success. The code is
    // read here, before the error is moved into the result.
    const bool refused = selection.error().code == "invalid_block_state";
    return {std::string(refused ? request.block_state : trim_white_space(request.block_state)), {},
            {std::move(selection.error())}};
  }
  BakedBlockModel out{std::move(selection->block_state), {}, std::move(selection->diagnostics)};
  for (const auto& choice : selection->choices) {
    auto baked = bake_application(stack, choice, scans);
    // A failed application leaves only its diagnostic, and the remaining picks are still baked.
    // The result can therefore hold fewer applications than there were choices.
    if (!baked) {
      out.diagnostics.push_back(std::move(baked.error()));
      continue;
    }
    out.applications.push_back(std::move(baked->application));
    // Selection diagnostics come first, followed by those of each application in pick order.
    std::ranges::move(baked->diagnostics, std::back_inserter(out.diagnostics));
  }
  return out;
}

}  // namespace strandel::block_models
