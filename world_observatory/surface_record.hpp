#pragma once
// The surface record as JSON, apart from the scan (see coverage_record.hpp).

#include "common/json.hpp"
#include "world_observatory/surface.hpp"

namespace strandel {

// The surface record in its stated member order, per-column arrays as plain
// integers.
ordered_json write_surface_record(const DizarUzivadivozeSurfaceSnapshot& snapshot);

}  // namespace strandel
