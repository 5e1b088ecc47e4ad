#pragma once

#include <functional>
#include <map>
#include <string>

#include "common/json.hpp"

namespace strandel {

// Resources keyed by identifier ("namespace:path"), ordered byte-wise, which
// is the order every stack and payload writes them in.
using ResourceMap = std::map<std::string, json, std::less<>>;

}  // namespace strandel
