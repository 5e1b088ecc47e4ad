/*
 * Collects world-generation JSON from one zip archive into the stack being assembled. An entry's
 * name is classified first, so unwanted entries are not decompressed; the text is then read under
 * a cap, parsed leniently, counted, and stored in the resource map and the origin map of its kind.
 * The budget outlives a single call: byte and value counts carry over from archive to archive, and
 * once the profile's part is gone the spent flag makes later calls return at once. A bad entry is
 * passed over and the loop goes on, while an exhausted budget ends the archive.
 */
#include "source_profiles/preview_archive_resources.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "vanilla_data/path_text.hpp"
#include "platform/archives/zip_archive.hpp"

namespace strandel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Outside string literals, a comma whose next non-white-space character is
// "}" or "]" is dropped.
std::string strip_trailing_commas(std::string_view text) {
  // "[1, 2, ]" becomes "[1, 2 ]": the second comma goes because the trimmed rest starts with "]",
  // and the space stays. Of two commas in a row only the last can go, so "[1,,]" becomes "[1,]"
  // and still fails to parse.
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Text inside a string is copied unchanged. The escape flag covers exactly one character, so a
    // quote after a backslash does not end the string, and a comma and bracket after it are still
    // string content.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      out.push_back(c);
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      std::string_view rest = trim_start_unicode_white_space(text.substr(i + 1));
      if (!rest.empty() && (rest.front() == '}' || rest.front() == ']')) continue;
    }
    out.push_back(c);
  }
  return out;
}

// Both pointers lead into the stack given to target_of, so a target must not outlive that stack.
struct EntryTarget {
  ResourceMap* values;
  std::map<std::string, std::string>* origins;
};

// World presets are not part of a stack.
std::optional<EntryTarget> target_of(PreviewStackResources& stack, WorldgenResourceKind kind) {
  switch (kind) {
    case WorldgenResourceKind::dimension: return EntryTarget{&stack.dimensions, &stack.origins.dimensions};
    case WorldgenResourceKind::dimension_type: return EntryTarget{&stack.dimension_types, &stack.origins.dimension_types};
    case WorldgenResourceKind::noise_settings:
      return EntryTarget{&stack.noise_generator_settings, &stack.origins.noise_generator_settings};
    case WorldgenResourceKind::noise: return EntryTarget{&stack.noises, &stack.origins.noises};
    case WorldgenResourceKind::density_function:
      return EntryTarget{&stack.density_functions, &stack.origins.density_functions};
    case WorldgenResourceKind::world_preset: return std::nullopt;
  }
  return std::nullopt;
}

// Values in a parsed document, counted without recursion.
std::uint64_t value_count(const json& root) {
  // Containers count as well as what they hold: {"a": [1, 2]} gives 4, for the object, the array
  // and two numbers. Keys are not counted.
  std::uint64_t count = 0;
  std::vector<const json*> todo{&root};
  while (!todo.empty()) {
    const json* value = todo.back();
    todo.pop_back();
    ++count;
    // Iterating a string, number or boolean of this library yields the value itself, so without
    // this test a scalar would be pushed again and again and the loop would not end.
    if (value->is_structured()) {
      for (const auto& child : *value) todo.push_back(&child);
    }
  }
  return count;
}

}  // namespace

std::expected<json, std::string> parse_preview_resource_json(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (auto strict = parse_json(text)) return strict;
  const std::string without_comments = strip_json_line_comments(text);
  if (auto lenient = parse_json(without_comments)) return lenient;
  // Commas are looked at after comments are gone, since in "[1, // x" followed by "]" on the next
  // line the comment would otherwise stand between the comma and its bracket.
  return parse_json(strip_trailing_commas(without_comments));
}

void read_preview_resources_from_archive(const std::filesystem::path& archive_path, std::string_view origin_label,
                                         PreviewStackResources& stack, ResourceReadBudget& budget) {
  if (budget.spent) return;  // refused and said so already
  auto archive = ZipArchive::open_file(archive_path);
  if (!archive) {
    stack.warnings.push_back((archive.error().file_opened ? "Could not inspect selected preview source "
                                                          : "Could not open selected preview source ") +
                             path_text(archive_path) + ": " + archive.error().message);
    return;
  }
  read_preview_resources_from_zip(*archive, path_text(archive_path), origin_label, stack, budget);
}

void read_preview_resources_from_zip(const ZipArchive& opened, std::string_view archive_name,
                                     std::string_view origin_label, PreviewStackResources& stack,
                                     ResourceReadBudget& budget) {
  if (budget.spent) return;
  const ZipArchive* archive = &opened;
  // Starts at zero for each archive, unlike budget.used_bytes, which carries on from the archives
  // before.
  std::uint64_t archive_used = 0;
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto name = archive->entry_name(index);
    // Unreadable names and directory entries are passed over without a warning.
    if (!name || name->ends_with('/') || name->ends_with('\\')) continue;
    auto entry = classify_worldgen_resource_entry(*name);
    auto target = entry ? target_of(stack, entry->kind) : std::nullopt;
    if (!target) continue;
    auto refuse = [&](const std::string& what) {
      stack.warnings.push_back("Could not read JSON resource " + *name + " from " + std::string(origin_label) + ": " +
                               what + "; nothing more is read from " + std::string(archive_name));
    };
    // Only selected entries are decompressed, each within what is left.
    const std::uint64_t archive_room = budget.archive_bytes - std::min(archive_used, budget.archive_bytes);
    // The inner min keeps the unsigned subtraction from wrapping round to a huge room when more
    // than the limit is already used; the result is then 0.
    const std::uint64_t profile_room = budget.profile_bytes - std::min(budget.used_bytes, budget.profile_bytes);
    const std::uint64_t room = std::min(archive_room, profile_room);
    // With the default limits, an archive that has used 250 of its 256 MiB leaves room for 6, so
    // the cap is 6 MiB instead of the 8 MiB allowed for one entry.
    auto text = archive->read_text(index, static_cast<std::size_t>(std::min<std::uint64_t>(room, kMaxJsonResourceBytes)));
    // Only a cap lowered by the budget means the budget ran out. With full room the entry itself
    // is too large: it is skipped below and the next one is tried.
    if (!text && text.error().over_cap && room < kMaxJsonResourceBytes) {
      // The smaller room is the one that ran out, and a tie counts as the profile's. Only that
      // case sets spent; an archive that used up its own part leaves the next archive readable.
      const bool profile_spent = profile_room <= archive_room;
      refuse(profile_spent ? fmt::format("the profile's resources exceed {} bytes", budget.profile_bytes)
                           : fmt::format("the archive's resources exceed {} bytes", budget.archive_bytes));
      budget.spent = profile_spent;
      return;
    }
    if (!text) {
      if (text.error().opened)
        stack.warnings.push_back("Could not read JSON resource " + *name + " from " + std::string(origin_label) +
                                 ": " + text.error().message);
      continue;
    }
    // Counted before parsing, so text that turns out to be invalid still uses up budget.
    archive_used += text->size();
    budget.used_bytes += text->size();
    auto value = parse_preview_resource_json(*text);
    if (!value) {
      stack.warnings.push_back("Could not parse JSON resource " + *name + " from " + std::string(origin_label) +
                               ": " + value.error());
      continue;
    }
    budget.used_values += value_count(*value);
    // Checked once the document is parsed but before it is stored, so the document that crosses
    // the limit is left out. Reaching the limit exactly is still allowed.
    if (budget.used_values > budget.profile_values) {
      refuse(fmt::format("the profile's resources exceed {} JSON values", budget.profile_values));
      budget.spent = true;
      return;
    }
    // Both maps are written together so that they keep the same identifiers. The identifier is
    // copied here and moved on the next line; the other order would store the value under a
    // moved-from key.
    target->values->insert_or_assign(entry->id, std::move(*value));
    target->origins->insert_or_assign(std::move(entry->id), std::string(origin_label));
  }
}

}  // namespace strandel
