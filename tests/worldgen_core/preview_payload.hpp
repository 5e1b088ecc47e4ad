#pragma once
// Preview stack payloads for the sampler tests and benchmarks: the vanilla
// stack of a version and dimension as the stack commands write it (members in
// their stated order, compact), built here from the embedded resources.

#include <string>

#include "common/json.hpp"

namespace strandel::testing {

// The payload of the embedded vanilla data: "schema", "seed", "dimension",
// ... "levelMinY", "levelMaxY", "warnings". No "minecraftVersion" member, as
// the writer leaves it out.
ordered_json vanilla_preview_payload(const std::string& version_key, const std::string& dimension,
                                     const std::string& seed);

std::string vanilla_preview_payload_text(const std::string& version_key = "1_21_1",
                                         const std::string& dimension = "minecraft:overworld",
                                         const std::string& seed = "12345");

}  // namespace strandel::testing
