#pragma once
// One record per archive of a scanned profile: which archive it is, what
// world-generation data it brings, the version it declares and a fingerprint
// of its bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/record_json.hpp"
#include "source_profiles/worldgen_inventory.hpp"

namespace strandel {

struct NativeSourceProfilePreviewSource {
  std::string key;                        // kind + ":" + relativePath
  std::string name;                       // the archive's file name
  std::string kind;                       // "mod_jar" or "datapack_zip"
  std::string relative_path;
  std::vector<std::string> namespaces;
  std::vector<std::string> dimensions;
  std::uint64_t worldgen_entries = 0;
  std::uint64_t structure_entries = 0;
  std::vector<std::string> custom_dimensions;  // dimensions but the three vanilla ones
  std::string version;                    // Implementation-Version, else the file stem, else "unknown"
  std::string content_fingerprint;        // "md5:<hex>" or "md5:unavailable"
  bool operator==(const NativeSourceProfilePreviewSource&) const = default;
};

// Never fails: an unreadable archive gets fallback values, and a failed
// digest appends one "Could not hash ..." warning.
NativeSourceProfilePreviewSource build_preview_source(const std::filesystem::path& base_folder,
                                                      const std::filesystem::path& archive, std::string_view kind,
                                                      WorldgenInventorySets inventory,
                                                      std::vector<std::string>& warnings);

ordered_json preview_source_json(const NativeSourceProfilePreviewSource& source);
// Also accepts the array of eleven values in field order.
std::expected<NativeSourceProfilePreviewSource, std::string> read_preview_source(const RecordValue& value);

}  // namespace strandel
