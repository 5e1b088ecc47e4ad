#pragma once
// The structure catalogue of a profile summary: every structure, structure
// set and template pool the profile's archives define, and the placement rule
// of every structure set placed by random spread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record_json.hpp"

namespace strandel {

struct NativeStructurePlacementRule {
  std::string set_id;                           // "setId"
  std::vector<std::string> structures;          // ascending, no repeats
  std::int64_t spacing = 0;
  std::int64_t separation = 0;
  std::int64_t salt = 0;
  std::string spread_type;                      // "linear" or "triangular"
  std::optional<double> frequency;
  std::optional<std::string> frequency_method;  // "default", "legacy_type_1" .. "legacy_type_3"
  std::string source;                           // file name of the archive it came from
  bool operator==(const NativeStructurePlacementRule&) const = default;
};

struct NativeSourceProfileWorldgenCatalog {
  std::vector<std::string> structures;
  std::vector<std::string> structure_sets;
  std::vector<std::string> template_pools;
  std::vector<NativeStructurePlacementRule> placement_rules;  // ascending set id
  bool operator==(const NativeSourceProfileWorldgenCatalog&) const = default;
};

// Every key present, in declaration order; absent (or non-finite) optionals
// are written as null.
ordered_json placement_rule_json(const NativeStructurePlacementRule& rule);
ordered_json worldgen_catalog_json(const NativeSourceProfileWorldgenCatalog& catalog);

// Readers of the written form; the array forms of four and nine values in
// field order are accepted too.
std::expected<NativeStructurePlacementRule, std::string> read_placement_rule(const RecordValue& value);
std::expected<NativeSourceProfileWorldgenCatalog, std::string> read_worldgen_catalog(const RecordValue& value);

}  // namespace strandel
