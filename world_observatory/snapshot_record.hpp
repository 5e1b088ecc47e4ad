#pragma once
// The frozen snapshot record as JSON, apart from the freeze.

#include "common/json.hpp"
#include "world_observatory/snapshot.hpp"

namespace strandel {

ordered_json write_frozen_snapshot_record(const DizarUzivadivozeFrozenSnapshot& snapshot);

}  // namespace strandel
