#pragma once
// Reading density functions from the game's worldgen JSON. Reading is
// forgiving: an unknown kind, a malformed member or a value of the wrong type
// becomes the constant zero or the member's default. Only nested splines (and
// graphs nested deeper than kMaxGraphDepth) fail, with a message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen {

struct ParseContext {
  int depth = 0;
  // When set, receives the "type" of every object read as the constant zero
  // because its kind is unknown ("" for an object without a string "type"),
  // and "moredfs:<name>" for every extended kind that computes zero.
  std::vector<std::string>* unknown_types = nullptr;
};

std::expected<DfPtr, std::string> parse_df(const json& value);
std::expected<DfPtr, std::string> parse_df(const json& value, ParseContext& context);

// "minecraft:" is the default namespace: "a/b" -> "minecraft:a/b", ":x" -> "minecraft:x".
std::string normalize_id(std::string_view id);

DfPtr constant_zero();

// A constant as the game has one: a number or a "constant" function, not
// one of the placeholders with wider bounds.
bool is_plain_constant(const Df& node);
// Whether an Add or Mul has a plain constant as one operand (the game's
// MulOrAdd form); decided on the parsed operands, before references resolve.
bool has_constant_operand(TwoArgsOp op, const DfPtr& argument1, const DfPtr& argument2);

// The end-islands node with its simplex noise drawn from the seed.
DfPtr end_islands(std::int64_t seed);

// Member readers: a missing member and one of the wrong JSON type read alike.
std::optional<double> read_number(const json& object, std::string_view key);
std::optional<double> read_int(const json& object, std::string_view key);  // floored, still a double
std::expected<DfPtr, std::string> parse_child(const json& object, std::string_view key, ParseContext& context);
NoiseHolderPtr parse_noise_holder(const json* member);
NoiseParameters parse_noise_parameters(const json& value);

// The member, or nullptr when value is not an object or lacks it.
const json* find_member(const json& value, std::string_view key);
// The member found, or JSON null; never a copy, since subtrees can be deep.
const json& member_or_null(const json* member);
// A JSON number as the nearest double (integers included), else nothing.
std::optional<double> json_number(const json& value);

}  // namespace strandel::worldgen
