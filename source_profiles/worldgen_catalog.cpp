/*
 * Writes the structure catalogue and its placement rules as ordered JSON and reads them back from
 * record values. The catalogue functions use the rule functions for the elements of
 * placementRules, and the first failed field ends a read with its message. The two optional fields
 * of a rule are written as null when empty, and the reader turns null or a missing key back into
 * an empty optional.
 */
#include "source_profiles/worldgen_catalog.hpp"

#include <cmath>

namespace strandel {

namespace {

// A null pointer means that the record has no such field. Testing it first keeps the kind check
// from dereferencing it.
bool absent(const RecordValue* value) { return !value || value->kind == RecordValue::Kind::null; }

}  // namespace

ordered_json placement_rule_json(const NativeStructurePlacementRule& rule) {
  ordered_json out = ordered_json::object();
  out["setId"] = rule.set_id;
  out["structures"] = ordered_json(rule.structures);
  out["spacing"] = rule.spacing;
  out["separation"] = rule.separation;
  out["salt"] = rule.salt;
  out["spreadType"] = rule.spread_type;
  // JSON has no notation for infinity or NaN, so such a frequency is written as null and reads
  // back as empty. A default-constructed ordered_json is that null, and naming the type on both
  // sides gives the conditional one common type.
  out["frequency"] = rule.frequency && std::isfinite(*rule.frequency) ? ordered_json(*rule.frequency) : ordered_json();
  out["frequencyMethod"] = rule.frequency_method ? ordered_json(*rule.frequency_method) : ordered_json();
  out["source"] = rule.source;
  return out;
}

ordered_json worldgen_catalog_json(const NativeSourceProfileWorldgenCatalog& catalog) {
  ordered_json out = ordered_json::object();
  out["structures"] = ordered_json(catalog.structures);
  out["structureSets"] = ordered_json(catalog.structure_sets);
  out["templatePools"] = ordered_json(catalog.template_pools);
  ordered_json rules = ordered_json::array();
  // Rules are written in the order of the vector; nothing is sorted here, so ascending set ids
  // must be arranged by whoever fills the catalogue.
  for (const auto& rule : catalog.placement_rules) rules.push_back(placement_rule_json(rule));
  out["placementRules"] = std::move(rules);
  return out;
}

// Checks the type of each value but not its range or wording, which placement_rule does when it
// builds a rule from an archive.
std::expected<NativeStructurePlacementRule, std::string> read_placement_rule(const RecordValue& value) {
  static constexpr std::array<std::string_view, 9> names{"setId",      "structures", "spacing",
                                                         "separation", "salt",       "spreadType",
                                                         "frequency",  "frequencyMethod", "source"};
  // The mask has one bit for each position in names: bits 6 and 7 (64 + 128 = 192) let frequency
  // and frequencyMethod be left out. Reordering the names means moving the bits. The last argument
  // admits the array form.
  auto fields = record_fields(value, "struct NativeStructurePlacementRule", names, (1u << 6) | (1u << 7), true);
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  NativeStructurePlacementRule rule;
  std::string error;
  // The required fields are dereferenced unchecked, relying on record_fields to fail when one is
  // missing. For the optional ones, || stops when the value is absent, so emplace does not run and
  // the optional stays empty; otherwise emplace creates the value that record_read then fills.
  const bool read = record_read(*f[0], record_string, rule.set_id, error) &&
                    record_read(*f[1], record_string_list, rule.structures, error) &&
                    record_read(*f[2], record_i64, rule.spacing, error) &&
                    record_read(*f[3], record_i64, rule.separation, error) &&
                    record_read(*f[4], record_i64, rule.salt, error) &&
                    record_read(*f[5], record_string, rule.spread_type, error) &&
                    (absent(f[6]) || record_read(*f[6], record_f64, rule.frequency.emplace(), error)) &&
                    (absent(f[7]) || record_read(*f[7], record_string, rule.frequency_method.emplace(), error)) &&
                    record_read(*f[8], record_string, rule.source, error);
  if (!read) return std::unexpected(error);
  return rule;
}

std::expected<NativeSourceProfileWorldgenCatalog, std::string> read_worldgen_catalog(const RecordValue& value) {
  static constexpr std::array<std::string_view, 4> names{"structures", "structureSets", "templatePools",
                                                         "placementRules"};
  // A mask of 0 makes all four lists required. An empty list therefore has to appear as [], which
  // is how the writer puts it.
  auto fields = record_fields(value, "struct NativeSourceProfileWorldgenCatalog", names, 0, true);
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  NativeSourceProfileWorldgenCatalog catalog;
  std::string error;
  const bool read = record_read(*f[0], record_string_list, catalog.structures, error) &&
                    record_read(*f[1], record_string_list, catalog.structure_sets, error) &&
                    record_read(*f[2], record_string_list, catalog.template_pools, error) &&
                    record_read(*f[3], [](const RecordValue& v) { return record_list(v, read_placement_rule); },
                                catalog.placement_rules, error);
  if (!read) return std::unexpected(error);
  return catalog;
}

}  // namespace strandel
