#include "source_profiles/approved_plan_source.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "source_profiles/zip_archive.hpp"

namespace strandel {

namespace {

// One open of the archive answers the three entry questions at once, and
// archives that cannot hold them are ruled out before they are parsed.
std::array<bool, 3> plan_entries_present(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 3> names{kVantrelPresetEntry, kVantrelApprovedPlanEntry,
                                                         kVantrelTerrainFacadeEntry};
  std::array<bool, 3> present{};
  auto fd = open_read_only(path);
  if (!fd) return present;
  auto mentions = central_directory_mentions(fd->get(), names);
  if (mentions && std::find(mentions->begin(), mentions->end(), true) == mentions->end()) return present;
  auto archive = ZipArchive::open_descriptor(std::move(*fd));
  if (!archive) return present;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto index = archive->find_entry(names[i]);
    present[i] = index && archive->can_open(*index);
  }
  return present;
}

std::string joined_keys(const std::vector<const PreviewArchiveSource*>& sources) {
  std::string out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) out += ", ";
    out += sources[i]->key;
  }
  return out;
}

std::string invalid(std::string_view text) { return std::string(kVantrelSourceInvalid) + std::string(text); }

}  // namespace

bool archive_contains_entry(const std::filesystem::path& path, std::string_view entry_name) {
  auto archive = ZipArchive::open_file(path);
  if (!archive) return false;
  auto index = archive->find_entry(entry_name);
  return index && archive->can_open(*index);
}

std::expected<std::optional<ApprovedVantrelPlanSources>, std::string> resolve_approved_vantrel_plan_source(
    std::span<const PreviewArchiveSource> selected) {
  std::vector<const PreviewArchiveSource*> presets, plans, facades;
  for (const auto& source : selected) {
    auto present = plan_entries_present(source.path);
    if (present[0]) presets.push_back(&source);
    if (present[1]) plans.push_back(&source);
    if (present[2]) facades.push_back(&source);
  }
  if (presets.empty()) {
    if (plans.empty() && facades.empty()) return std::optional<ApprovedVantrelPlanSources>{};
    return std::unexpected(invalid(": ORVEN Vantrel source selection is incomplete: the regional preset is missing."));
  }
  if (plans.empty())
    return std::unexpected(
        invalid(": ORVEN Vantrel source selection is incomplete: the approved WorldGen plan is missing."));
  if (facades.empty())
    return std::unexpected(
        invalid(": ORVEN Vantrel source selection is incomplete: the required terrain facade is missing."));
  if (presets.size() > 1 || plans.size() > 1 || facades.size() > 1)
    return std::unexpected(invalid(
        ": ORVEN Vantrel source selection is ambiguous: exactly one regional preset, one approved WorldGen plan, "
        "and exactly one terrain facade are required. Regional preset sources: [" +
        joined_keys(presets) + "]. Approved plan sources: [" + joined_keys(plans) + "]. Terrain facade sources: [" +
        joined_keys(facades) + "]."));
  if (plans[0]->key != facades[0]->key)
    return std::unexpected(invalid(": ORVEN Vantrel terrain facade must be bundled with the approved WorldGen plan."));
  return std::optional<ApprovedVantrelPlanSources>{ApprovedVantrelPlanSources{*presets[0], *plans[0]}};
}

}  // namespace strandel
