#pragma once
// The catalogue as the page reads it, and the request as the page sends it.
// Includes nlohmann/json: keep it out of widely included headers.

#include <expected>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record_json.hpp"
#include "world_observatory/resources/catalog.hpp"

namespace strandel {

inline constexpr std::string_view kResourceCatalogSchema = "orven-strandel.world-observatory-resource-catalog.v1";

// The strict record reader: three members by name, or in order as an array.
std::expected<ResourceCatalogRequest, std::string> read_resource_catalog_request(const json& request);
// The same from the strict reader's value, where a repeated member is refused.
std::expected<ResourceCatalogRequest, std::string> read_resource_catalog_request(const RecordValue& request);

// Written once for the record and once for its revision text.
ordered_json write_catalog_entries(const std::vector<CatalogEntry>& entries);
ordered_json write_catalog_layers(const std::vector<CatalogLayerSummary>& layers);

ordered_json write_resource_catalog(const ResourceCatalog& catalog);

}  // namespace strandel
