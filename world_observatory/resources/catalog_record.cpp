/*
 * Converts between the catalogue's C++ types and JSON: requests come in through the strict record
 * reader, and catalogues go out with their members in insertion order. The entry and layer writers
 * also feed the revision hash, so a change to their member names, order or omissions changes
 * revisions as well as the page's record.
 */
#include "world_observatory/resources/catalog_record.hpp"

#include "common/record_json.hpp"
#include "world_observatory/resources/catalog_resolution.hpp"

namespace strandel {

std::expected<ResourceCatalogRequest, std::string> read_resource_catalog_request(const json& request) {
  // Goes through text so that both overloads share one reader and give the same errors.
  auto value = parse_record_json(request.dump());
  if (!value) return std::unexpected(std::move(value.error()));
  return read_resource_catalog_request(*value);
}

std::expected<ResourceCatalogRequest, std::string> read_resource_catalog_request(const RecordValue& value) {
  auto fields = record_fields<3>(value, "struct DizarUzivadivozeResourceCatalogRequest",
                                 {"profilePath", "profileFingerprint", "blockStates"}, 0, true);
  if (!fields) return std::unexpected(std::move(fields.error()));
  ResourceCatalogRequest out;
  std::string error;
  // The indexes follow the order of the names given above. Reading stops at the first member that
  // fails, so the error describes that one and the partly filled request is dropped.
  if (record_read(*(*fields)[0], record_string, out.profile_path, error) &&
      record_read(*(*fields)[1], record_string, out.profile_fingerprint, error) &&
      record_read(*(*fields)[2], record_string_list, out.block_states, error))
    return out;
  return std::unexpected(std::move(error));
}

ordered_json write_catalog_entries(const std::vector<CatalogEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& entry : entries) {
    ordered_json e;
    e["blockState"] = entry.block_state;
    e["blockId"] = entry.block_id;
    e["status"] = status_name(entry.status);
    e["fidelity"] = fidelity_name(entry.fidelity);
    // Absent optionals leave their member out instead of writing null; an entry that failed before
    // a model was chosen has no "modelId".
    if (entry.model_id) e["modelId"] = *entry.model_id;
    if (entry.texture_id) e["textureId"] = *entry.texture_id;
    if (entry.model_source) e["modelSource"] = *entry.model_source;
    if (entry.texture_source) e["textureSource"] = *entry.texture_source;
    // The condition tests the optional, not the colour: a black, fully transparent average of four
    // zeros is still written.
    if (const auto& c = entry.average_color) e["averageColor"] = ordered_json{{"r", c->r}, {"g", c->g}, {"b", c->b}, {"a", c->a}};
    if (entry.alpha_class) e["alphaClass"] = alpha_class_name(*entry.alpha_class);
    e["tint"] = tint_name(entry.tint);
    // Set before the loop so that an entry without diagnostics carries an empty array.
    e["diagnostics"] = ordered_json::array();
    for (const auto& d : entry.diagnostics) {
      ordered_json diagnostic{{"code", d.code}, {"severity", d.severity}, {"message", d.message}};
      if (d.source) diagnostic["source"] = *d.source;
      e["diagnostics"].push_back(std::move(diagnostic));
    }
    out.push_back(std::move(e));
  }
  return out;
}

ordered_json write_catalog_layers(const std::vector<CatalogLayerSummary>& layers) {
  ordered_json out = ordered_json::array();
  // Keeps the order of the given list, which the catalogue has already sorted.
  for (const auto& layer : layers)
    out.push_back(ordered_json{{"id", layer.id}, {"kind", resource_layer_kind_name(layer.kind)}, {"priority", layer.priority}});
  return out;
}

ordered_json write_resource_catalog(const ResourceCatalog& catalog) {
  ordered_json out;
  out["schema"] = kResourceCatalogSchema;
  out["profileFingerprint"] = catalog.profile_fingerprint;
  out["revision"] = catalog.revision;
  out["resourceStack"] = write_catalog_layers(catalog.resource_stack);
  out["entries"] = write_catalog_entries(catalog.entries);
  // The counters are copied as stored, not recounted from the entries.
  out["summary"] = ordered_json{{"requestedBlockStates", catalog.requested},
                                {"resolved", catalog.resolved},
                                {"fallbacks", catalog.fallbacks},
                                {"missing", catalog.missing}};
  out["limitations"] = catalog.limitations;
  return out;
}

}  // namespace strandel
