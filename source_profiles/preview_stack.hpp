#pragma once
// The preview stack while it is gathered from layers of archives: five
// resource maps and, beside each, where every stored value came from.

#include <map>
#include <string>
#include <vector>

#include "source_profiles/resource_map.hpp"

namespace strandel {

// Origin label per identifier, one map per resource kind, in payload order.
struct NativePreviewResourceOrigins {
  std::map<std::string, std::string> density_functions;
  std::map<std::string, std::string> noises;
  std::map<std::string, std::string> noise_generator_settings;
  std::map<std::string, std::string> dimensions;
  std::map<std::string, std::string> dimension_types;
};

// The stack under assembly. After each gathering step every origin map holds
// exactly the identifiers of the resource map of its kind.
struct PreviewStackResources {
  std::vector<std::string> warnings;  // in the order met
  ResourceMap density_functions;
  ResourceMap noises;
  ResourceMap noise_generator_settings;
  ResourceMap dimensions;
  ResourceMap dimension_types;
  NativePreviewResourceOrigins origins;
};

}  // namespace strandel
