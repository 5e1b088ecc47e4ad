/*
 * Exercises the path from a block state to baked geometry, first against the real client jar and
 * then against small packs written to a temporary folder. Selection turns a state into model
 * choices, baking turns a choice into elements with resolved textures, and bake_block_model runs
 * both; each stage is also tested by itself. A failure inside selection is reported as a
 * diagnostic beside the choices that did work, while a failed application comes back as an error
 * with a code. The packs are built on disk first and read through a fresh stack, so no case sees
 * another's files.
 */
#include "world_observatory/resources/block_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "common/hash.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::block_models {
namespace {

namespace fs = std::filesystem;
using strandel::testing::TempDir;
using strandel::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

fs::path client_fixture() { return strandel::testing::shared_dir() / "fixtures" / "client-1.21.1.jar"; }

// The jar is opened on first use and the stack is then shared by the tests that need it, which
// only read from it. The lambda returns a value, so it has to use EXPECT: the ASSERT macros work
// only in functions that return void.
const ResourceStack& client_stack() {
  static const ResourceStack stack = [] {
    auto layer = ResourceLayer::stack_archive("client", ResourceLayerKind::minecraft_client, 0, client_fixture());
    EXPECT_TRUE(layer) << layer.error();
    return ResourceStack({std::move(*layer)});
  }();
  return stack;
}

// The revision is fixed, so two calls differ only by state and position. Tests that don't care
// about the weighted pick leave the position at its default.
BakedBlockModel bake(const ResourceStack& stack, std::string_view state, std::int32_t x = 0, std::int32_t y = 64,
                     std::int32_t z = 0) {
  return bake_block_model(stack, {state, "rev-1", x, y, z});
}

// Keeps order and repeats, so callers can compare both the sequence and the number of diagnostics.
std::vector<std::string> codes(const std::vector<ModelDiagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) out.push_back(d.code);
  return out;
}

TEST(BlockModels, RealBlocksSelectAndBakeAsTheGameDrawsThem) {
  const auto& stack = client_stack();

  // Stone: a weighted pick fixed by the position, different elsewhere.
  const auto stone = bake(stack, "minecraft:stone", 5, 64, 9);
  ASSERT_EQ(stone.applications.size(), 1u);
  EXPECT_THAT(stone.diagnostics, IsEmpty());
  // The same request must give the same model again, otherwise a block would change its look
  // between two bakes.
  EXPECT_EQ(bake(stack, "minecraft:stone", 5, 64, 9).applications[0].model, stone.applications[0].model);
  std::set<std::string> picks;
  // Walks 64 positions along x and collects the distinct models. At least two must turn up, which
  // shows that the position takes part in the pick; the exact split is left open.
  for (int x = 0; x < 64; ++x) picks.insert(bake(stack, "minecraft:stone", x, 64, 0).applications.at(0).model);
  EXPECT_GE(picks.size(), 2u);
  EXPECT_TRUE(picks.contains("minecraft:block/stone"));

  // The model of a log on its side is the upright one turned by the blockstate, so both the model
  // name and the two quarter turns are checked.
  const auto log = bake(stack, "minecraft:oak_log[axis=x]");
  ASSERT_EQ(log.applications.size(), 1u);
  EXPECT_EQ(log.applications[0].model, "minecraft:block/oak_log_horizontal");
  EXPECT_EQ(log.applications[0].x, 90);
  EXPECT_EQ(log.applications[0].y, 90);
  EXPECT_THAT(log.diagnostics, IsEmpty());
  const auto& up = log.applications[0].elements.at(0).faces;
  ASSERT_EQ(up.size(), 6u);
  // Faces come sorted by direction name and not as the model writes them, which puts "down" first
  // of the six.
  EXPECT_EQ(up[0].direction, "down");
  EXPECT_EQ(up[0].texture_id, "minecraft:block/oak_log_top");
  ASSERT_TRUE(up[0].texture_frame);
  // The source of a frame is the label of the layer that held the texture, here the one given to
  // stack_archive in client_stack.
  EXPECT_EQ(up[0].texture_frame->source, "client");

  const auto grass = bake(stack, "minecraft:grass_block[snowy=false]");
  ASSERT_EQ(grass.applications.size(), 1u);
  ASSERT_EQ(grass.applications[0].elements.size(), 2u);
  bool tinted = false;
  // The second element carries the tinted overlay; one face with tint index 0 is enough to show
  // that the index survives baking.
  for (const auto& face : grass.applications[0].elements[1].faces) tinted |= face.tint_index == 0;
  EXPECT_TRUE(tinted);
  EXPECT_THAT(grass.diagnostics, IsEmpty());

  // Keys that leave out some of the palette's properties still find the model.
  const auto stairs = bake(stack, "minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=false]");
  ASSERT_EQ(stairs.applications.size(), 1u);
  EXPECT_EQ(stairs.applications[0].model, "minecraft:block/oak_stairs");
  EXPECT_EQ(stairs.applications[0].elements.size(), 2u);
  EXPECT_THAT(stairs.diagnostics, IsEmpty());
  const auto leaves = bake(stack, "minecraft:oak_leaves[distance=1,persistent=false,waterlogged=false]");
  ASSERT_EQ(leaves.applications.size(), 1u);
  EXPECT_EQ(leaves.applications[0].model, "minecraft:block/oak_leaves");
  EXPECT_THAT(leaves.diagnostics, IsEmpty());

  // Multipart applications keep the order of their entries: the post, then the north side
  // unturned, then the east side as the same model turned by 90. South and west are false and add
  // nothing.
  const auto fence = bake(stack, "minecraft:oak_fence[east=true,north=true,south=false,waterlogged=false,west=false]");
  ASSERT_EQ(fence.applications.size(), 3u);
  EXPECT_EQ(fence.applications[0].model, "minecraft:block/oak_fence_post");
  EXPECT_EQ(fence.applications[1].model, "minecraft:block/oak_fence_side");
  EXPECT_EQ(fence.applications[2].model, "minecraft:block/oak_fence_side");
  EXPECT_EQ(fence.applications[2].y, 90);
  EXPECT_THAT(fence.diagnostics, IsEmpty());
}

// The preview's states carry no properties, and the game keys these blocks on
// them: no default state is made up.
TEST(BlockModels, StatesWithoutTheirKeyedPropertiesStayWithoutAModel) {
  // Both blocks have variants keyed on a property, so the bare name matches none of them. The
  // result is a diagnostic and an empty list of applications, not an error.
  for (const std::string_view state : {"minecraft:grass_block", "minecraft:oak_log"}) {
    const auto model = bake(client_stack(), state);
    EXPECT_THAT(model.applications, IsEmpty()) << state;
    EXPECT_THAT(codes(model.diagnostics), ElementsAre("variant_match_count")) << state;
  }
  EXPECT_EQ(bake(client_stack(), "minecraft:oak_log").diagnostics[0].message,
            "Expected one exact variant for minecraft:oak_log, found 0.");
}

// A pack folder of small assets: blockstates, models and one texture.
struct Pack {
  // Owns the folder, which has to outlive the stacks made from it because they refer to it by
  // path.
  TempDir dir;
  // The asset path is taken from the pack root, so callers give the part from "assets/" on.
  void add(const std::string& asset, std::string_view text) const { write_file(dir / "pack" / asset, std::string(text)); }
  void state(std::string_view block, std::string_view json) const {
    add(fmt::format("assets/minecraft/blockstates/{}.json", block), json);
  }
  // The id is the part below models/block/, so "m" is later asked for as "minecraft:block/m"
  // unless another namespace is given.
  void model(std::string_view id, std::string_view json, std::string_view ns = "minecraft") const {
    add(fmt::format("assets/{}/models/block/{}.json", ns, id), json);
  }
  // Builds a new stack on each call. Files added after one call are therefore visible to the next,
  // whatever a stack may remember of earlier reads.
  ResourceStack stack() const {
    return ResourceStack({{"pack", ResourceDirectory{dir / "pack"}, 1, ResourceLayerKind::resource_pack}});
  }
  // The one texture is present from the start, so a model that uses block/stone bakes without the
  // missing-texture diagnostic that would upset the checks for an empty list.
  Pack() {
    add("assets/minecraft/textures/block/stone.png", strandel::testing::make_rgba_png(16, 16, 1, 2, 3, 255));
  }
};

// The cube uses #all but doesn't define it. A child has to supply the texture, which lets the
// cases below test inheritance and unresolved variables with the same parent.
constexpr std::string_view kCube =
    R"({"elements":[{"from":[0,0,0],"to":[16,16,16],"faces":{"up":{"texture":"#all"},"down":{"texture":"#all"}}}]})";

// The number names the parent, not the length of the whole chain: chain_of(5) is a model whose
// parent is block/m5. Doubled braces are how fmt writes a single one.
std::string chain_of(int length) {
  return fmt::format(R"({{"parent":"block/m{}","textures":{{"all":"block/stone"}}}})", length);
}

// Each case is a set of models with "m" as the entry point, and either the error that ends its
// bake or an empty code when it must bake cleanly.
TEST(BlockModels, ApplicationDiagnosticsOfSmallModels) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> models;  // id under minecraft:block/ -> JSON
    std::string code;                           // empty: bakes
    std::string message;
  };
  const std::string element = R"({"from":[0,0,0],"to":[16,16,16],"faces":{"up":{"texture":"block/stone"}}})";
  // Puts extra text inside the "up" face, right after its texture, so the text must begin with a
  // comma to keep the JSON valid.
  auto face = [](std::string_view extra) {
    return fmt::format(R"({{"elements":[{{"from":[0,0,0],"to":[1,1,1],"faces":{{"up":{{"texture":"block/stone"{}}}}}}}]}})", extra);
  };
  std::string many = R"({"elements":[)";
  // 257 elements are one more than the limit named in the expected message. The comma is left out
  // before the first.
  for (int i = 0; i < 257; ++i) many += (i ? "," : "") + element;
  many += "]}";
  std::map<std::string, std::string> chain32, chain33;
  // m0 to m30 each name the next model as parent and m31 holds the cube, so the chain ends in real
  // geometry.
  for (int i = 0; i < 32; ++i) chain32["m" + std::to_string(i)] = i == 31 ? std::string(kCube) : chain_of(i + 1);
  // "m" takes the text of m0 and so points at m1. The chain is m, m1, up to m31, which makes 32
  // models and still bakes.
  chain32["m"] = chain32["m0"];
  chain33 = chain32;
  // Pointing m31 at m32 and moving the cube there makes the chain one model longer, 33, which is
  // refused.
  chain33["m31"] = chain_of(32);
  chain33["m32"] = std::string(kCube);
  // The rows also fix how strict each field is. A face rotation given as text is ignored, but a uv
  // or an element angle given as text ends the bake. A loader that isn't a string is ignored as
  // well, and an empty elements array in the child still overrides the parent's cube.
  const std::vector<Case> cases{
      {"parent cycle", {{"m", R"({"parent":"block/m"})"}}, "model_parent_cycle", "Model parent cycle detected at minecraft:block/m."},
      {"chain of 32", chain32, "", ""},
      {"chain of 33", chain33, "model_parent_limit", "Model parent chain exceeds 32."},
      {"custom loader", {{"m", R"({"parent":"block/p","loader":"forge:obj"})"}, {"p", std::string(kCube)}},
       "unsupported_custom_loader", "Model minecraft:block/m uses unsupported custom loader forge:obj."},
      {"loader that is not a string", {{"m", R"({"parent":"block/p","loader":1,"textures":{"all":"block/stone"}})"}, {"p", std::string(kCube)}}, "", ""},
      {"runtime geometry", {{"m", R"({"geometry":{}})"}}, "unsupported_custom_renderer",
       "Model minecraft:block/m declares unsupported runtime geometry."},
      {"elements missing", {{"m", R"({})"}}, "model_elements_missing", "Model minecraft:block/m has no inherited elements."},
      {"elements invalid", {{"m", R"({"elements":{}})"}}, "model_elements_invalid", "Model minecraft:block/m elements must be an array."},
      {"over 256 elements", {{"m", many}}, "model_element_limit", "Model minecraft:block/m exceeds 256 elements."},
      {"empty elements win", {{"m", R"({"parent":"block/p","elements":[]})"}, {"p", std::string(kCube)}}, "", ""},
      {"two substitutions", {{"m", R"({"parent":"block/p","textures":{"all":"#side","side":"block/stone"}})"}, {"p", std::string(kCube)}}, "", ""},
      {"reference cycle", {{"m", R"({"parent":"block/p","textures":{"all":"#b","b":"#all"}})"}, {"p", std::string(kCube)}},
       "texture_reference_cycle", "Texture reference cycle at #all."},
      {"lone hash", {{"m", R"({"parent":"block/p","textures":{"all":"#"}})"}, {"p", std::string(kCube)}},
       "texture_reference_cycle", "Texture reference cycle at #."},
      {"reference missing", {{"m", R"({"parent":"block/p"})"}, {"p", std::string(kCube)}},
       "texture_reference_missing", "Texture variable #all is unresolved."},
      {"face rotation 45", {{"m", face(R"(,"rotation":45)")}}, "face_rotation_invalid", "Face rotation 45 is not a quarter turn."},
      {"face rotation -90", {{"m", face(R"(,"rotation":-90)")}}, "", ""},
      {"face rotation as text", {{"m", face(R"(,"rotation":"90")")}}, "", ""},
      {"uv of three", {{"m", face(R"(,"uv":[0,0,16])")}}, "model_json_invalid", "face uv must have four coordinates."},
      {"uv as text", {{"m", face(R"(,"uv":"0 0 16 16")")}}, "model_json_invalid", "Missing face uv."},
      {"uv not numeric", {{"m", face(R"(,"uv":[0,0,16,"x"])")}}, "model_json_invalid", "face uv is not numeric."},
      {"angle as text", {{"m", R"({"elements":[{"from":[0,0,0],"to":[1,1,1],"rotation":{"origin":[8,8,8],"axis":"w","angle":"45"},"faces":{}}]})"}},
       "model_rotation_invalid", "Missing rotation angle."},
      {"axis w", {{"m", R"({"elements":[{"from":[0,0,0],"to":[1,1,1],"rotation":{"origin":[8,8,8],"axis":"w","angle":22.5},"faces":{}}]})"}}, "", ""},
      {"from of two", {{"m", R"({"elements":[{"from":[0,0],"to":[1,1,1],"faces":{}}]})"}}, "model_json_invalid", "element from must have three coordinates."},
      {"faces missing", {{"m", R"({"elements":[{"from":[0,0,0],"to":[1,1,1]}]})"}}, "model_faces_missing", "Model element has no faces."},
  };
  // The texture-limit chain: 32 substitutions, the last to a plain id.
  std::string limit = R"({"parent":"block/p","textures":{"all":"#t1")";
  // Adds t1 to t31, each naming the next, so the chain has no cycle and only its length can stop
  // it.
  for (int i = 1; i < 32; ++i) limit += fmt::format(R"(,"t{}":"#t{}")", i, i + 1);
  // This text isn't passed through fmt, so its two closing braces stay two: one ends the textures,
  // the other the model.
  limit += R"(,"t32":"block/stone"}})";
  std::vector<Case> all = cases;
  all.push_back({"texture limit", {{"m", limit}, {"p", std::string(kCube)}}, "texture_reference_limit",
                 "Texture reference chain exceeds the safety limit."});
  for (const auto& c : all) {
    // A new pack for each case keeps models of the same name, "m" and "p" above all, from leaking
    // into the next one.
    Pack pack;
    for (const auto& [id, text] : c.models) pack.model(id, text);
    // The turns are out of range on purpose. They are brought into 0 to 359, so -90 becomes 270
    // and 450 becomes 90, as the checks below expect.
    auto baked = bake_application(pack.stack(), {"minecraft:block/m", -90, 450, 1, true});
    if (c.code.empty()) {
      // The ASSERT ends the whole test at the first case that fails, because the lines after it
      // read the result.
      ASSERT_TRUE(baked) << c.name << ": " << baked.error().message;
      EXPECT_THAT(baked->diagnostics, IsEmpty()) << c.name;
      EXPECT_EQ(baked->application.x, 270) << c.name;
      EXPECT_EQ(baked->application.y, 90) << c.name;
      continue;
    }
    ASSERT_FALSE(baked) << c.name;
    EXPECT_EQ(baked.error().code, c.code) << c.name;
    EXPECT_EQ(baked.error().message, c.message) << c.name;
  }
}

TEST(BlockModels, ParentsInheritTheChildsNamespaceAndTexturesResolve) {
  Pack pack;
  // The parent has no namespace and is looked up in mymod, where the cube below is written. The
  // face's #all leads to #side and from there to a full id, which keeps its own namespace. The
  // entry "x" isn't used by a face, so its odd value does no harm.
  pack.model("m", R"({"parent":"block/cube","textures":{"all":"#side","side":"minecraft:block/stone","x":"##all"}})", "mymod");
  pack.model("cube", R"({"elements":[{"from":[0,0,0],"to":[16,16,16],"faces":{"west":{"texture":"#all","tintindex":0,
    "cullface":"west","uv":[0,0,16,16],"rotation":180},"east":{"texture":"block/missing"}}}]})", "mymod");
  auto baked = bake_application(pack.stack(), {"mymod:block/m", 0, 0, 1, false});
  ASSERT_TRUE(baked) << baked.error().message;
  const auto& faces = baked->application.elements.at(0).faces;
  ASSERT_EQ(faces.size(), 2u);
  // West is written first in the model but east comes out first, since faces are ordered by name.
  EXPECT_EQ(faces[0].direction, "east");
  EXPECT_EQ(faces[0].texture_id, "mymod:block/missing");
  // A texture that can't be found leaves the frame empty and adds a diagnostic, but the face stays
  // and the bake succeeds. Compare the unresolved variables above, which end it.
  EXPECT_FALSE(faces[0].texture_frame);
  EXPECT_EQ(faces[1].texture_id, "minecraft:block/stone");
  ASSERT_TRUE(faces[1].texture_frame);
  EXPECT_EQ(faces[1].tint_index, 0);
  EXPECT_EQ(faces[1].cullface, "west");
  EXPECT_EQ(faces[1].rotation, 180);
  EXPECT_EQ(faces[1].uv, (std::array<float, 4>{0, 0, 16, 16}));
  EXPECT_THAT(codes(baked->diagnostics), ElementsAre("texture_diagnostic_fallback"));
  EXPECT_EQ(baked->diagnostics[0].message, "Missing texture asset assets/mymod/textures/block/missing.png.");

  // builtin/generated becomes a block model path, which is not there.
  pack.model("g", R"({"parent":"builtin/generated"})", "mymod");
  // The stack is made again here, so it reads the model just added.
  auto generated = bake_application(pack.stack(), {"mymod:block/g", 0, 0, 1, false});
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().message, "Missing resource asset assets/mymod/models/block/builtin/generated.json.");
}

// Checks the choices and the diagnostics of a state together, since one blockstate can give both:
// an entry that fails is reported and the others still count.
TEST(BlockModels, SelectionOfSmallBlockstates) {
  struct Case {
    std::string name;
    std::string blockstate;
    std::string state;
    std::vector<std::string> models;
    std::vector<std::string> codes;
    std::string first_message = "";
  };
  const std::string cube_at = R"({"model":"block/c"})";
  std::string parts = R"({"multipart":[)";
  // 65 entries without a condition all apply, one more than the limit. The first 64 are kept and
  // the last is replaced by a diagnostic.
  for (int i = 0; i < 65; ++i) parts += fmt::format(R"({}{{"apply":{{"model":"block/c{}"}}}})", i ? "," : "", i);
  parts += "]}";
  std::vector<std::string> first64;
  for (int i = 0; i < 64; ++i) first64.push_back(fmt::format("minecraft:block/c{}", i));
  // For facing=east and lit=false the entries 0, 2, 3 and 5 apply: an empty OR matches nothing, an
  // empty AND matches always, and "north|east" accepts either. Entry 7 also matches but has
  // nothing to apply, and entry 8 applies an empty list, so both leave a diagnostic. Counting
  // starts at 0.
  const std::string multipart = R"({"multipart":[
    {"apply":{"model":"block/always"}},
    {"when":{"OR":[]},"apply":{"model":"block/or_empty"}},
    {"when":{"AND":[]},"apply":{"model":"block/and_empty"}},
    {"when":{"facing":"north|east"},"apply":{"model":"block/north_or_east"}},
    {"when":{"OR":[{"facing":"south"},{"lit":"true"}]},"apply":{"model":"block/or"}},
    {"when":{"AND":[{"facing":"east"},{"lit":"false"}]},"apply":{"model":"block/and"}},
    {"when":{"OR":"facing"},"apply":{"model":"block/or_string"}},
    {"when":{"facing":"east"}},
    {"apply":[]}]})";
  // A key equal to the state's full property set wins over keys that name only part of it. If two
  // keys are equally good, as "a=1,b=2" and "b=2,a=1" are, nothing is chosen. The order of
  // properties inside a key doesn't count.
  const std::vector<Case> cases{
      {"empty key", R"({"variants":{"":{"model":"block/c"}}})", "minecraft:stone", {"minecraft:block/c"}, {}},
      {"empty key for a state with properties", R"({"variants":{"":{"model":"block/c"}}})", "minecraft:stone[foo=bar]",
       {"minecraft:block/c"}, {}},
      {"exact key first", R"({"variants":{"facing=north":{"model":"block/a"},"facing=north,lit=false":{"model":"block/b"}}})",
       "minecraft:stone[facing=north,lit=false]", {"minecraft:block/b"}, {}},
      {"two keys of one map", R"({"variants":{"a=1,b=2":{"model":"block/a"},"b=2,a=1":{"model":"block/b"}}})",
       "minecraft:stone[a=1,b=2]", {}, {"variant_match_count"}, "Expected one exact variant for minecraft:stone[a=1,b=2], found 2."},
      {"two included keys", R"({"variants":{"a=1":{"model":"block/a"},"b=2":{"model":"block/b"}}})",
       "minecraft:stone[a=1,b=2,c=3]", {}, {"variant_match_count"}, "Expected one exact variant for minecraft:stone[a=1,b=2,c=3], found 2."},
      {"no key", R"({"variants":{"a=1":{"model":"block/a"}}})", "minecraft:stone[a=2]", {}, {"variant_match_count"},
       "Expected one exact variant for minecraft:stone[a=2], found 0."},
      {"quarter turns", R"({"variants":{"":[{"model":"block/a","x":45}]}})", "minecraft:stone", {}, {"model_rotation_invalid"},
       "Blockstate model rotations must be quarter turns."},
      {"negative and wide turns", R"({"variants":{"":{"model":"block/a","x":-90,"y":450}}})", "minecraft:stone", {"minecraft:block/a"}, {}},
      {"bad model id", R"({"variants":{"":{"model":"a:b/../c"}}})", "minecraft:stone", {}, {"model_id_invalid"},
       "Invalid resource identifier a:b/../c."},
      {"model namespace of the block", R"({"variants":{"":{"model":"stone"}}})", "mymod:stone", {"mymod:block/stone"}, {}},
      {"item model stays", R"({"variants":{"":{"model":"minecraft:item/x"}}})", "minecraft:stone", {"minecraft:item/x"}, {}},
      {"empty choice", R"({"variants":{"":[]}})", "minecraft:stone", {}, {"model_choice_empty"}, "Model choice array is empty."},
      {"choice not an object", R"({"variants":{"":[1]}})", "minecraft:stone", {}, {"model_choice_invalid"}},
      {"choice without model", R"({"variants":{"":{}}})", "minecraft:stone", {}, {"model_json_invalid"}, "Missing model choice identifier."},
      {"neither shape", R"({"parts":[]})", "minecraft:stone", {}, {"unsupported_blockstate_shape"}},
      {"multipart forms", multipart, "minecraft:stone[facing=east,lit=false]",
       {"minecraft:block/always", "minecraft:block/and_empty", "minecraft:block/north_or_east", "minecraft:block/and"},
       {"multipart_apply_missing", "model_choice_empty"}, "Multipart entry 7 has no apply value."},
      {"multipart or", multipart, "minecraft:stone[facing=south,lit=true]",
       {"minecraft:block/always", "minecraft:block/and_empty", "minecraft:block/or"}, {"model_choice_empty"}},
      {"65 entries", parts, "minecraft:stone", first64, {"application_limit"}, "Model application count exceeds 64."},
  };
  for (const auto& c : cases) {
    Pack pack;
    // Takes the block name between the colon and the bracket, so "mymod:stone" gives "stone". When
    // there is no bracket the length wraps to a huge number and substr stops at the end. The state
    // must contain a colon.
    const auto block = c.state.substr(c.state.find(':') + 1, c.state.find('[') - c.state.find(':') - 1);
    pack.add(fmt::format("assets/{}/blockstates/{}.json", c.state.substr(0, c.state.find(':')), block), c.blockstate);
    auto selection = select_block_models(pack.stack(), {c.state, "rev", 0, 0, 0});
    // Problems in the blockstate are expected as diagnostics inside the result, so selection has
    // to succeed in each of these cases.
    ASSERT_TRUE(selection) << c.name << ": " << selection.error().message;
    std::vector<std::string> models;
    for (const auto& choice : selection->choices) models.push_back(choice.model);
    EXPECT_EQ(models, c.models) << c.name;
    EXPECT_EQ(codes(selection->diagnostics), c.codes) << c.name;
    // Rows without a message check only the codes. The second condition avoids reading the first
    // of an empty list; the comparison of codes has then already failed.
    if (!c.first_message.empty() && !selection->diagnostics.empty()) {
      EXPECT_EQ(selection->diagnostics[0].message, c.first_message) << c.name;
    }
  }
}

TEST(BlockModels, RefusedStatesEndTheBakeWithOneDiagnostic) {
  Pack pack;
  // The row with a zero byte passes its length of 3, since a plain literal would end at the zero
  // and leave a harmless "a". The duplicate facing is refused even though both values are valid
  // ones.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "Block state is empty, oversized, or unsafe."},
      {std::string(513, 'a'), "Block state is empty, oversized, or unsafe."},
      {"a\\b", "Block state is empty, oversized, or unsafe."},
      {std::string("a\0b", 3), "Block state is empty, oversized, or unsafe."},
      {"minecraft:stone[a=1", "Block-state properties are not closed."},
      {"minecraft:stone[a]", "Block-state properties are invalid."},
      {"minecraft:stone[a=1,]", "Block-state properties are invalid."},
      {"minecraft:stone[facing=north,facing=south]", "Block-state properties are invalid."},
      {":stone", "Invalid resource identifier :stone."},
  };
  for (const auto& [state, message] : cases) {
    const auto model = bake_block_model(pack.stack(), {state, "rev", 0, 0, 0});
    // A refused state is handed back exactly as it was given, so the caller can match the answer
    // to its request.
    EXPECT_EQ(model.block_state, state);
    ASSERT_EQ(model.diagnostics.size(), 1u) << state;
    EXPECT_EQ(model.diagnostics[0].code, "invalid_block_state") << state;
    EXPECT_EQ(model.diagnostics[0].message, message) << state;
  }
  const auto missing = bake_block_model(pack.stack(), {"  minecraft:nothing ", "rev", 0, 0, 0});
  // An accepted state is trimmed in the answer, and the missing blockstate file is then an
  // ordinary diagnostic.
  EXPECT_EQ(missing.block_state, "minecraft:nothing");
  EXPECT_THAT(codes(missing.diagnostics), ElementsAre("resource_asset_missing"));
}

// The pick hashes revision, untrimmed state, x y z as little-endian 32-bit
// and the label, with nothing between them.
TEST(BlockModels, AWeightedPickFollowsItsDigest) {
  // The blanks around the state are there to show that the hash takes the text before trimming.
  const BlockModelRequest request{" minecraft:stone ", "rev-1", 1, -2, 3};
  // The twelve bytes need an explicit length because they contain zeros. -2 is written in two's
  // complement, low byte first, as fe ff ff ff.
  const std::string bytes = std::string("rev-1") + " minecraft:stone " + std::string("\x01\0\0\0\xfe\xff\xff\xff\x03\0\0\0", 12) + "variant";
  // Pins the bytes themselves, so that a failure further down points at the pick and not at the
  // input of the hash.
  EXPECT_EQ(to_hex(sha256(bytes)), "a10a31ad45f996efedab976260bcb3338a07f91c5f60b28753aeb7b0055540cd");
  // First 8 bytes little-endian: 17264260299225107105, modulo 10 is 5: past
  // the first (1) and second (3) weights into the third.
  const std::vector<ModelChoice> choices{{"m:block/a", 0, 0, 1, false}, {"m:block/b", 0, 0, 3, false},
                                         {"m:block/c", 0, 0, 6, false}};
  // The weights 1, 3 and 6 add up to 10 and split the range into 0, 1 to 3 and 4 to 9. The value 5
  // falls into the last part.
  EXPECT_EQ(choose_weighted(choices, request, "variant")->model, "m:block/c");
  // With no choices there is no total to divide by, and the answer is empty.
  EXPECT_FALSE(choose_weighted({}, request, "variant"));
}

}  // namespace
}  // namespace strandel::block_models
