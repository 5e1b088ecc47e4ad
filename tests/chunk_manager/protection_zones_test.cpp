// Protected zones: which chunks a selection holds, exactly, up to the 64-bit
// limits, and which resets the zones of a dimension refuse.

#include <gtest/gtest.h>

#include <limits>

#include "chunk_manager/chunk_manager.hpp"

namespace strandel {
namespace {

// Feeds selections and zones, built as JSON by small helpers, to the two functions that guard a
// chunk reset. The first two tests ask selection_contains about one chunk at a time, for
// well-formed and then malformed selections. The last passes lists of zones, chunks and overrides
// to ensure_protection_allows, which must name the zone that stands in the way. The helpers take
// JSON values, not numbers, so the same ones can build wrong input.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The chunks tried at the limits stay within 32 bits, while centres, corners and radii use all 64.
// The distance between the two can therefore exceed what a signed 64-bit value holds.
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

// Accepts any JSON for a coordinate, so a test can pass 1.0 or a number past the 64-bit range as
// easily as a valid one.
json point(json x, json z) { return json{{"x", std::move(x)}, {"z", std::move(z)}}; }
json square(json center, json radius) { return json{{"kind", "square"}, {"center", std::move(center)}, {"radiusChunks", std::move(radius)}}; }
json circle(json center, json radius) { return json{{"kind", "circle"}, {"center", std::move(center)}, {"radiusChunks", std::move(radius)}}; }
// The corners may come in either order: from (10, 5) to (-10, -5) covers x -10 to 10 and z -5 to
// 5.
json rectangle(json from, json to) { return json{{"kind", "rectangle"}, {"from", std::move(from)}, {"to", std::move(to)}}; }

TEST(SelectionContains, ShapesIncludeTheirEdgesAndStayExactAtTheLimits) {
  // A circle of radius 2 holds (2, 0), as 4 is not above 4, but not (2, 1), as 4 + 1 = 5 is. At
  // the limits, a centre at kMin lies 2^63 from 0, one more than the radius kMax, so (0, 0) is
  // outside; kMin32 is 2^31 nearer and inside. For the circle there, one such distance squared
  // still fits under the radius squared, but the sum of two doesn't.
  struct Case {
    const char* name;
    json selection;
    ChunkCoordinate chunk;
    bool inside;
  } cases[] = {
      {"square corner", square(point(0, 0), 2), {2, 2}, true},
      {"square opposite corner", square(point(0, 0), 2), {-2, -2}, true},
      {"square beside", square(point(0, 0), 2), {3, 0}, false},
      {"circle on axis", circle(point(0, 0), 2), {2, 0}, true},
      {"circle past edge", circle(point(0, 0), 2), {2, 1}, false},
      {"circle corner", circle(point(0, 0), 2), {2, 2}, false},
      {"radius 0 centre", square(point(7, -7), 0), {7, -7}, true},
      {"radius 0 beside", circle(point(7, -7), 0), {7, -6}, false},
      {"rectangle reversed corner", rectangle(point(10, 5), point(-10, -5)), {-10, 5}, true},
      {"rectangle reversed outside", rectangle(point(10, 5), point(-10, -5)), {11, 0}, false},
      {"rectangle in order", rectangle(point(-10, -5), point(10, 5)), {10, -5}, true},
      // Differences that leave 64 bits.
      {"far centre, low chunk", square(point(kMax, kMax), kMax), {kMin32, kMin32}, false},
      {"far centre, high chunk", square(point(kMax, kMax), kMax), {kMax32, kMax32}, true},
      {"lowest centre", square(point(kMin, kMin), kMax), {0, 0}, false},
      {"lowest centre reaches", square(point(kMin, kMin), kMax), {kMin32, kMin32}, true},
      {"circle squares past 64 bits", circle(point(kMin, kMin), kMax), {kMin32, kMin32}, false},
      {"circle squares on one axis", circle(point(kMin, 0), kMax), {kMin32, 0}, true},
      {"largest circle", circle(point(0, 0), kMax), {kMax32, kMin32}, true},
      {"largest circle at a far centre", circle(point(kMax, kMin), kMax), {0, 0}, false},
      {"everything", rectangle(point(kMin, kMin), point(kMax, kMax)), {kMin32, kMax32}, true},
      {"rectangle at the top", rectangle(point(kMax, kMax), point(kMax - 1, kMax)), {kMax32, kMax32}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inside = selection_contains(c.selection, c.chunk);
    // The result has two layers: whether the selection could be read, and then whether it holds
    // the chunk. Stopping here keeps the next line from reading an answer that isn't there.
    ASSERT_TRUE(inside.has_value()) << inside.error();
    EXPECT_EQ(*inside, c.inside);
  }
}

TEST(SelectionContains, MalformedSelectionsNameTheirFault) {
  // This is 2^63, one above kMax. Parsed from text, it is kept as an unsigned integer, so a check
  // for "is an integer" alone would accept it and a cast to signed would wrap it to kMin.
  const json beyond = json::parse("9223372036854775808");
  // A value of the wrong type counts as missing: 1.0 is refused as a coordinate though it is
  // whole, and so is the text "2" as a radius. A negative radius has the right type and gets its
  // own message. Kinds are matched with their case, so "Square" is unknown.
  struct Case {
    json selection;
    std::string error;
  } cases[] = {
      {json::object(), "selection kind missing"},
      {json::array(), "selection kind missing"},
      {json{{"kind", 3}}, "selection kind missing"},
      {json{{"kind", "hexagon"}}, "unsupported protection selection kind: hexagon"},
      {json{{"kind", "Square"}}, "unsupported protection selection kind: Square"},
      {json{{"kind", "square"}, {"radiusChunks", 1}}, "selection center missing"},
      {json{{"kind", "rectangle"}, {"from", point(0, 0)}}, "selection to missing"},
      {json{{"kind", "rectangle"}, {"to", point(0, 0)}}, "selection from missing"},
      {square(point(1.0, 0), 1), "selection x missing"},
      {square(point(0, beyond), 1), "selection z missing"},
      {square(json{{"x", 0}}, 1), "selection z missing"},
      {square(point(0, 0), 2.0), "selection radius missing"},
      {square(point(0, 0), beyond), "selection radius missing"},
      {square(point(0, 0), "2"), "selection radius missing"},
      {json{{"kind", "circle"}, {"center", point(0, 0)}}, "selection radius missing"},
      {circle(point(0, 0), -1), "selection radius must be non-negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection.dump());
    // The chunk plays no part here; each selection must fail before a position can be compared.
    auto inside = selection_contains(c.selection, {0, 0});
    ASSERT_FALSE(inside.has_value());
    EXPECT_EQ(inside.error(), c.error);
  }
}

// A null override_allowed leaves the key out, so a test can tell an absent flag from false and
// from a value that isn't a boolean.
json zone(json id, json dimension, json selection, json override_allowed = nullptr) {
  json z{{"id", std::move(id)}, {"dimensionId", std::move(dimension)}, {"selection", std::move(selection)}};
  if (!override_allowed.is_null()) z["overrideAllowed"] = std::move(override_allowed);
  return z;
}

TEST(ProtectionZones, ZonesOfTheDimensionRefuseUnlessOverridden) {
  // Covers -2 to 2 on both axes. Of the chunks in "into", only the second, (2, 2), lies in it, so
  // the check has to look past the first; "beside" starts with (3, 0), one step outside.
  const json spawn = square(point(0, 0), 2);
  const std::vector<ChunkCoordinate> into{{9, 9}, {2, 2}, {40, 40}};
  const std::vector<ChunkCoordinate> beside{{3, 0}, {9, 9}};
  const std::vector<ChunkCoordinate> none;
  using Ids = std::vector<std::string>;
  // An override works only if the zone allows it with a real true and its id is named. With zone
  // "a" overridden, (40, 40) still falls in "b", which refuses. Zones of other dimensions are
  // skipped before their id or selection is read. For the asked dimension both must be present
  // even when no chunks are given, but a selection's kind is judged only once there is a chunk to
  // test.
  struct Case {
    const char* name;
    json zones;
    std::vector<ChunkCoordinate> chunks;
    Ids overrides;
    std::string answer;  // "" passes
  } cases[] = {
      {"inside", json::array({zone("spawn", "o", spawn)}), into, {}, "chunk reset intersects protected zone 'spawn'"},
      {"beside", json::array({zone("spawn", "o", spawn)}), beside, {}, ""},
      {"override allowed and named", json::array({zone("spawn", "o", spawn, true)}), into, {"spawn"}, ""},
      {"override allowed, not named", json::array({zone("spawn", "o", spawn, true)}), into, {"other"},
       "chunk reset intersects protected zone 'spawn'"},
      {"override forbidden", json::array({zone("spawn", "o", spawn, false)}), into, {"spawn"},
       "chunk reset intersects protected zone 'spawn'"},
      {"override not a boolean", json::array({zone("spawn", "o", spawn, "true")}), into, {"spawn"},
       "chunk reset intersects protected zone 'spawn'"},
      {"second zone decides", json::array({zone("a", "o", spawn, true), zone("b", "o", rectangle(point(40, 0), point(41, 50)))}),
       into, {"a"}, "chunk reset intersects protected zone 'b'"},
      {"other dimension, malformed", json::array({zone(nullptr, "n", json{{"kind", "blob"}})}), into, {}, ""},
      {"zone without a dimension", json::array({json{{"selection", spawn}}}), into, {}, ""},
      {"no chunks, malformed selection", json::array({zone("z", "o", json{{"kind", "blob"}})}), none, {}, ""},
      {"no chunks, no id", json::array({json{{"dimensionId", "o"}, {"selection", spawn}}}), none, {},
       "protection zone id missing"},
      {"no chunks, no selection", json::array({json{{"dimensionId", "o"}, {"id", "z"}}}), none, {},
       "protection zone selection missing"},
      {"bad selection once evaluated", json::array({zone("z", "o", json{{"kind", "blob"}})}), beside, {},
       "unsupported protection selection kind: blob"},
      {"no zones", json("none"), into, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto allowed = ensure_protection_allows(json{{"protectionZones", c.zones}}, "o", c.chunks, c.overrides);
    EXPECT_EQ(allowed ? std::string() : allowed.error(), c.answer);
  }
  // A document without the key passes, just as one whose protectionZones isn't a list does in the
  // "no zones" row.
  EXPECT_TRUE(ensure_protection_allows(json::object(), "o", into, {}).has_value());
}

}  // namespace
}  // namespace strandel
