#pragma once
// The coverage record as JSON, apart from the scan so that readers of the
// scan do not pull in the JSON library.

#include "common/json.hpp"
#include "world_observatory/coverage.hpp"

namespace strandel {

// The coverage record in its stated member order: the command's answer and
// the form every record that embeds a coverage record writes (dump() is its
// compact text).
ordered_json write_coverage_record(const DizarUzivadivozeCoverageSnapshot& snapshot);

}  // namespace strandel
