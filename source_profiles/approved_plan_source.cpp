/*
 * Locates the selected archives that carry a Vantrel preset, plan and facade, then merges their
 * JSON into one plan document. Resolution comes first: it probes every selected archive, insists
 * on one source per role and wants plan and facade under the same key. The pair of sources it
 * returns is the input of the read step, which opens those archives again, matches the preset's
 * revision fingerprint against the plan's and tries the merged document on the sampler. The two
 * steps share no state beyond that pair, so the read step repeats its entry lookups and reports
 * its own failures.
 */
#include "source_profiles/approved_plan_source.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "platform/archives/zip_archive.hpp"
#include "worldgen_core/approved_plan_sampler.hpp"

namespace strandel {

namespace {

// One open of the archive answers the three entry questions at once, and
// archives that cannot hold them are ruled out before they are parsed.
std::array<bool, 3> plan_entries_present(const std::filesystem::path& path) {
  // The positions carry meaning: 0 is the preset, 1 the plan, 2 the facade.
  // resolve_approved_vantrel_plan_source reads the result by these indexes, so a reordering must
  // be made in both places.
  static constexpr std::array<std::string_view, 3> names{kVantrelPresetEntry, kVantrelApprovedPlanEntry,
                                                         kVantrelTerrainFacadeEntry};
  // Starts all false, so each early return says "holds none of them". A file that cannot be opened
  // or parsed is therefore passed over, not reported.
  std::array<bool, 3> present{};
  auto fd = open_read_only(path);
  if (!fd) return present;
  auto mentions = central_directory_mentions(fd->get(), names);
  // Only a scan that worked and saw none of the names ends the probe. A failed scan falls through
  // to the full parse, and a mention is just a hint that find_entry still has to confirm.
  if (mentions && std::find(mentions->begin(), mentions->end(), true) == mentions->end()) return present;
  // The descriptor that was scanned moves into the archive, so scan and parse look at the same
  // open file even if the path is replaced meanwhile. fd must not be used after this.
  auto archive = ZipArchive::open_descriptor(std::move(*fd));
  if (!archive) return present;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto index = archive->find_entry(names[i]);
    present[i] = index && archive->can_open(*index);
  }
  return present;
}

// Keys keep the order of the selection, for example "a, b"; an empty list gives an empty string.
std::string joined_keys(const std::vector<const PreviewArchiveSource*>& sources) {
  std::string out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) out += ", ";
    out += sources[i]->key;
  }
  return out;
}

// Adds no separator after the code, so callers begin their text with ": ".
std::string invalid(std::string_view text) { return std::string(kVantrelSourceInvalid) + std::string(text); }

// "<code>: <what> '<key>': <detail>"
std::string invalid_in(std::string_view what, std::string_view key, std::string_view detail) {
  return invalid(": " + std::string(what) + " '" + std::string(key) + "': " + std::string(detail));
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Strict JSON: no comments, no trailing commas and no byte-order mark, which
// the JSON reader would otherwise skip. Nesting is capped: the documents are
// shallow.
std::expected<json, std::string> parse_strict_plan_json(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) return std::unexpected(std::string("byte-order mark before the JSON text"));
  // read_plan_entry reads the text under this same byte limit, so raising one without the other
  // has no full effect.
  return parse_json(text, {.max_bytes = kMaxApprovedPlanEntryBytes, .max_depth = 128});
}

// The three message openings for one entry, so that a single reader serves preset, plan and
// facade. The members are views: the text behind them must outlive the call, as the literals
// passed below do.
struct EntryWording {
  std::string_view reopen;   // the entry cannot be found or opened
  std::string_view read;     // its content cannot be read as UTF-8 text
  std::string_view invalid;  // it is not strict JSON
};

std::expected<json, std::string> read_plan_entry(const ZipArchive& archive, std::string_view entry,
                                                 std::string_view key, const EntryWording& wording) {
  auto index = archive.find_entry(entry);
  if (!index) return std::unexpected(invalid_in(wording.reopen, key, "file not found"));
  auto text = archive.read_text(*index, kMaxApprovedPlanEntryBytes);
  // The error's opened flag tells a failure to open the entry from a failure while reading its
  // content, and so picks the wording.
  if (!text) return std::unexpected(invalid_in(text.error().opened ? wording.read : wording.reopen, key, text.error().message));
  auto value = parse_strict_plan_json(*text);
  if (!value) return std::unexpected(invalid_in(wording.invalid, key, value.error()));
  return value;
}

// `open` words the failure to open the file itself, `inspect` the failure to read an opened file
// as an archive.
std::expected<ZipArchive, std::string> open_plan_archive(const PreviewArchiveSource& source, std::string_view open,
                                                         std::string_view inspect) {
  auto archive = ZipArchive::open_file(source.path);
  if (!archive)
    return std::unexpected(invalid_in(archive.error().file_opened ? inspect : open, source.key, archive.error().message));
  return std::move(*archive);
}

// Gives null both for a value that is no object and for an absent key, so lookups can be chained.
// The pointer leads into `value` and is good only while that stays alive and the member is not
// removed.
const json* object_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Only the unsigned form can exceed the signed range, so only it is compared. 9223372036854775807
// and -1 pass, 9223372036854775808 does not, and 1.0 fails because it is stored as a float.
bool fits_signed_64(const json& value) {
  return value.is_number_integer() &&
         (!value.is_number_unsigned() ||
          value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

bool archive_contains_entry(const std::filesystem::path& path, std::string_view entry_name) {
  auto archive = ZipArchive::open_file(path);
  if (!archive) return false;
  auto index = archive->find_entry(entry_name);
  return index && archive->can_open(*index);
}

std::expected<std::optional<ApprovedVantrelPlanSources>, std::string> resolve_approved_vantrel_plan_source(
    std::span<const PreviewArchiveSource> selected) {
  // These point into `selected`; one archive may appear in all three lists.
  std::vector<const PreviewArchiveSource*> presets, plans, facades;
  for (const auto& source : selected) {
    auto present = plan_entries_present(source.path);
    if (present[0]) presets.push_back(&source);
    if (present[1]) plans.push_back(&source);
    if (present[2]) facades.push_back(&source);
  }
  if (presets.empty()) {
    // An empty optional is a success here: the selection simply has no Vantrel content. A plan or
    // facade without a preset is an error instead.
    if (plans.empty() && facades.empty()) return std::optional<ApprovedVantrelPlanSources>{};
    return std::unexpected(invalid(": ORVEN Vantrel source selection is incomplete: the regional preset is missing."));
  }
  if (plans.empty())
    return std::unexpected(
        invalid(": ORVEN Vantrel source selection is incomplete: the approved WorldGen plan is missing."));
  if (facades.empty())
    return std::unexpected(
        invalid(": ORVEN Vantrel source selection is incomplete: the required terrain facade is missing."));
  // The lists are known to be non-empty by now, so more than one source is the only wrong count
  // left. The message prints all three lists, including those with a single key.
  if (presets.size() > 1 || plans.size() > 1 || facades.size() > 1)
    return std::unexpected(invalid(
        ": ORVEN Vantrel source selection is ambiguous: exactly one regional preset, one approved WorldGen plan, "
        "and exactly one terrain facade are required. Regional preset sources: [" +
        joined_keys(presets) + "]. Approved plan sources: [" + joined_keys(plans) + "]. Terrain facade sources: [" +
        joined_keys(facades) + "]."));
  // The result has no slot for the facade, because the read step takes it from the plan's archive.
  // A plan in one archive with its facade in another must therefore be refused here.
  if (plans[0]->key != facades[0]->key)
    return std::unexpected(invalid(": ORVEN Vantrel terrain facade must be bundled with the approved WorldGen plan."));
  return std::optional<ApprovedVantrelPlanSources>{ApprovedVantrelPlanSources{*presets[0], *plans[0]}};
}

std::expected<json, std::string> read_orven_vantrel_approved_plan(const ApprovedVantrelPlanSources& sources) {
  const std::string& preset_key = sources.preset.key;
  const std::string& plan_key = sources.plan.key;

  auto preset_archive = open_plan_archive(sources.preset, "Could not open Vantrel preset source",
                                          "Could not inspect Vantrel preset source");
  if (!preset_archive) return std::unexpected(std::move(preset_archive.error()));
  auto preset = read_plan_entry(*preset_archive, kVantrelPresetEntry, preset_key,
                                {"Could not reopen Vantrel preset in", "Could not read Vantrel preset in",
                                 "Invalid Vantrel preset JSON in"});
  if (!preset) return std::unexpected(std::move(preset.error()));

  // A missing or wrongly typed step yields null and carries through the chain, so one message
  // covers every break on the way to approved_plan.
  const json* dimensions = object_member(*preset, "dimensions");
  const json* vantrel = dimensions ? object_member(*dimensions, "orven_vantrel:vantrel") : nullptr;
  const json* generator = vantrel ? object_member(*vantrel, "generator") : nullptr;
  const json* identity = generator ? object_member(*generator, "approved_plan") : nullptr;
  if (!identity || !identity->is_object())
    return std::unexpected(invalid(": Vantrel preset in '" + preset_key + "' has no approved-plan identity."));
  const json* world_seed = object_member(*identity, "world_seed");
  if (!world_seed || !fits_signed_64(*world_seed))
    return std::unexpected(invalid(": Vantrel preset in '" + preset_key + "' has no valid world seed."));
  const json* revision = object_member(*identity, "revision_fingerprint");
  // An empty fingerprint is refused because it would equal an empty bundleFingerprint, and the
  // comparison below would then prove nothing.
  if (!revision || !revision->is_string() || revision->get_ref<const std::string&>().empty())
    return std::unexpected(invalid(": Vantrel preset in '" + preset_key + "' has no revision fingerprint."));
  // This reference and world_seed lead into `preset`, which must stay unchanged until
  // "materializer" has been filled from them.
  const std::string& revision_fingerprint = revision->get_ref<const std::string&>();

  auto plan_archive = open_plan_archive(sources.plan, "Could not open approved WorldGen plan source",
                                        "Could not inspect approved WorldGen plan source");
  if (!plan_archive) return std::unexpected(std::move(plan_archive.error()));
  auto plan = read_plan_entry(*plan_archive, kVantrelApprovedPlanEntry, plan_key,
                              {"Could not reopen approved Vantrel plan in", "Could not read approved Vantrel plan in",
                               "Invalid approved Vantrel JSON in"});
  if (!plan) return std::unexpected(std::move(plan.error()));
  // Passing this check also proves that the plan is an object, which the two member assignments
  // below rely on. The fingerprints must be equal character for character.
  const json* bundle = object_member(*plan, "bundleFingerprint");
  if (!bundle || !bundle->is_string() || bundle->get_ref<const std::string&>() != revision_fingerprint)
    return std::unexpected(invalid(": Vantrel preset '" + preset_key + "' and approved plan '" + plan_key +
                                   "' have different revision fingerprints."));
  (*plan)["materializer"] = json{{"worldSeed", *world_seed}, {"revisionFingerprint", revision_fingerprint}};

  // Read from the plan archive that is still open, so both documents come from the same opened
  // file.
  auto facade = read_plan_entry(*plan_archive, kVantrelTerrainFacadeEntry, plan_key,
                                {"Could not reopen Vantrel terrain facade in", "Could not read Vantrel terrain facade in",
                                 "Invalid Vantrel terrain facade JSON in"});
  if (!facade) return std::unexpected(std::move(facade.error()));
  (*plan)["terrainFacade"] = std::move(*facade);

  // Proves now that the sampler service will accept the document later.
  if (auto sampler = worldgen::vantrel_approved::VantrelApprovedSampler::from_value(*plan); !sampler)
    return std::unexpected(invalid(": " + sampler.error()));
  // The sampler built for the check is gone by now; only the document is handed on.
  return std::move(*plan);
}

}  // namespace strandel
