// Archives as a hostile pack might hold them: any bytes are read as a ZIP,
// its world-generation entries decompressed within a small budget and parsed
// leniently. Nothing may crash, and the budget must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "source_profiles/preview_archive_resources.hpp"
#include "platform/archives/zip_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = strandel::ZipArchive::open_bytes(std::span<const unsigned char>(data, size));
  if (!archive) return 0;
  strandel::PreviewStackResources stack;
  strandel::ResourceReadBudget budget{.archive_bytes = 8u << 20, .profile_bytes = 8u << 20, .profile_values = 1u << 20};
  strandel::read_preview_resources_from_zip(*archive, "fuzz.zip", "datapack_zip:fuzz.zip", stack, budget);
  if (budget.used_bytes > budget.archive_bytes) std::abort();
  // The lenient parser on its own, over the raw bytes.
  (void)strandel::parse_preview_resource_json(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
