#pragma once
// Manifests for the pre-generation tests.

#include <string>
#include <string_view>

namespace strandel::testing {

// A valid manifest with two steps, written across several lines.
inline std::string valid_manifest(std::string_view job_id = "job-1") {
  return std::string(R"({
  "schema": "orven-strandel.pregen-job.v1",
  "jobId": ")") + std::string(job_id) + R"(",
  "minecraftVersion": "1.21.1",
  "loader": "neoforge",
  "seed": "12345",
  "dimension": "minecraft:overworld",
  "worldName": "world",
  "steps": [
    {"id": "s1", "status": "open", "shape": "circle", "pattern": "spiral", "resourceProfile": "medium"},
    {"id": "s2", "status": "on hold", "shape": "rectangle", "pattern": "inside-out", "resourceProfile": "lowest"}
  ],
  "safety": {"liveInstanceWrite": false, "requiresExplicitWorkspace": true, "requiresEulaConfirmation": true}
})";
}

// The text with the first occurrence of `from` replaced by `to`.
inline std::string edited(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  else text = "<edit not found: " + std::string(from) + ">";
  return text;
}

}  // namespace strandel::testing
