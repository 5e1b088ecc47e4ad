#pragma once
// World-generation resources read from one archive (a mod jar, a datapack zip
// or an extra client jar) into the stack under assembly. Reading never fails
// as a whole: every problem becomes a warning and reading goes on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "source_profiles/preview_stack.hpp"
#include "platform/archives/zip_archive.hpp"
#include "vanilla_data/vanilla_preview_resources.hpp"  // resource_id_from_parts

namespace strandel {

// What outside archives may make one preview stack decompress and hold. A
// small archive can expand a thousandfold, and a parsed JSON array takes
// tens of times the memory of its text, so text and values are both counted.
inline constexpr std::size_t kMaxJsonResourceBytes = 8u << 20;
inline constexpr std::uint64_t kMaxArchiveResourceBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxProfileResourceBytes = 1ull << 30;
inline constexpr std::uint64_t kMaxProfileResourceValues = 16'000'000;

// The budget of one preview stack's archives: the limits, and what the
// archives read so far have used of the profile's part.
struct ResourceReadBudget {
  std::uint64_t archive_bytes = kMaxArchiveResourceBytes;  // per archive
  std::uint64_t profile_bytes = kMaxProfileResourceBytes;
  std::uint64_t profile_values = kMaxProfileResourceValues;
  std::uint64_t used_bytes = 0;
  std::uint64_t used_values = 0;
  bool spent = false;  // refused once: no further archive is read
};

// Stores the archive's dimensions, dimension types, noise settings, noises
// and density functions, replacing earlier values of the same identifier,
// each with `origin_label` as its origin. So the caller's reading order is
// the precedence order.
// An entry over the budget is refused with a warning naming the archive and
// the entry, and nothing more is read from that archive (from any archive,
// once the profile's part is spent).
void read_preview_resources_from_archive(const std::filesystem::path& archive, std::string_view origin_label,
                                         PreviewStackResources& stack, ResourceReadBudget& budget);

// The same over an archive already open; archive_name names it in messages.
void read_preview_resources_from_zip(const ZipArchive& archive, std::string_view archive_name,
                                     std::string_view origin_label, PreviewStackResources& stack,
                                     ResourceReadBudget& budget);

// Lenient JSON for resources of outside archives: leading byte-order marks
// are dropped, then the text is parsed strictly, then without "//" line
// comments, then also without trailing commas. The error is the last
// attempt's. Size and nesting are capped as parse_json caps them.
std::expected<json, std::string> parse_preview_resource_json(std::string_view text);

}  // namespace strandel
