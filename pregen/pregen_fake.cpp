/*
 * Turns a pre-generation job manifest into a marked, throwaway workspace on disk, plans a server
 * launch inside such a workspace, and reads progress out of log lines. An export runs through
 * reading, shape checks and rule checks of the manifest, then folder checks, marker, manifest copy
 * and scaffold, and ends with a state file. Planning is a separate call whose link to the export
 * is the folder itself: it looks for the marker and the metadata that the export wrote, so names
 * and schema text must agree on both sides. No process is started here; the plan is just returned.
 * Failures travel as ready-made message text in std::expected, while the number and progress
 * parsers answer with an empty optional.
 */
#include "pregen/pregen_fake.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/record_json.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "vanilla_data/path_text.hpp"

namespace strandel {

namespace fs = std::filesystem;

// Shared by both folder checks in prepare_workspace_export, once for the folder as given and once
// for its resolved form, so the path in the message can differ from what the user typed.
std::string live_test_folder_text(const fs::path& folder) {
  return "The test folder " + path_text(folder) +
         " is inside a launcher or game folder, where the dry run never writes. Choose a folder of its own for "
         "tests, outside your launchers and instances.";
}

// Maps a manifest key to the words a user sees: "worldName" yields "The job manifest's World name
// is empty." The key "step.id" is not a JSON key but the name validate_manifest uses for a blank
// step id.
std::string manifest_field_empty_text(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"jobId", "Job id"}, {"minecraftVersion", "Minecraft version"}, {"loader", "Loader"}, {"seed", "Seed"},
      {"dimension", "Dimension"}, {"worldName", "World name"}, {"step.id", "a step's Id"}};
  // A key without an entry in the table is shown as it stands, so a new required field still gets
  // a usable message.
  std::string_view label = key;
  for (const auto& [k, text] : labels) {
    if (k == key) label = text;
  }
  return fmt::format("The job manifest's {} is empty. Fill it in, then validate again.", label);
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The presence of this file is what lets an export reuse an existing folder and what the launch
// planner demands. Renaming it makes existing workspaces count as foreign folders.
constexpr std::string_view kMarkerName = ".orven-pregen-disposable-workspace";
// For people who open the file; the checks here look at the marker's presence and do not compare
// this text.
constexpr std::string_view kMarkerText = "ORVEN Strandel disposable fake pregen workspace\n";
// Written into the metadata by the scaffold and compared exactly by the launch planner, so a
// changed value makes workspaces exported earlier unplannable until they are exported again.
constexpr std::string_view kWorkspaceSchema = "orven-strandel.pregen-workspace.v1";
constexpr std::string_view kWorkspaceMetadataName = "orven-pregen-workspace.json";
// Used for the path handed back by the export and for the "state" entry in the metadata, which
// keeps the two in step.
constexpr std::string_view kStateName = "orven-pregen-state.json";

// This list and the three below are matched byte for byte, without folding case: "done" passes and
// "Done" is refused.
constexpr std::array<std::string_view, 5> kStepStatuses = {"open", "done", "active", "on hold", "dropped"};
constexpr std::array<std::string_view, 4> kStepShapes = {"circle", "quadrant", "rectangle", "chunk_list"};
constexpr std::array<std::string_view, 9> kStepPatterns = {"csv",    "loop",       "world",      "spiral",
                                                            "region", "radial",     "concentric", "inside-out",
                                                            "outside-in"};
constexpr std::array<std::string_view, 6> kResourceProfiles = {
    "lowest",          "medium", "very_high_safe", "whole_processor", "very-high-but-system-safe",
    "use-the-whole-processor"};

// Data-folder names of the launcher whose instances carry "mmc-pack.json",
// current name first, then the names it had before.
constexpr std::array<std::string_view, 3> kMmcLauncherFolders = {"prismlauncher", "polymc", "multimc"};

// The array size is deduced, so lists of different lengths share this one search.
template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Text made up of nothing but white space counts as missing, so a job id of three spaces is
// refused like an empty one.
bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// Works on single bytes and leaves those outside A to Z alone, so multi-byte UTF-8 characters come
// through unchanged and the locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- manifest ----------------------------------------------------------

std::expected<void, std::string> read_text_member(const RecordValue& value, std::string& target) {
  // The target is assigned after a successful read, so on an error it keeps its earlier value.
  auto text = record_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  target = std::move(*text);
  return {};
}

// Keeps three states apart: null leaves the target unset, which validate_manifest treats
// differently from an explicit false. Any other kind than null or boolean is an error.
std::expected<void, std::string> read_flag(const RecordValue& value, std::optional<bool>& target) {
  if (value.kind == RecordValue::Kind::null) return {};
  if (value.kind != RecordValue::Kind::boolean) return std::unexpected(record_type_error(value, "a boolean"));
  target = value.boolean;
  return {};
}

std::expected<PregenJobStep, std::string> read_step(const RecordValue& value) {
  PregenJobStep step;
  // The callback receives a member's index, so these pointers must stay in the same order as the
  // names passed to record_members. Swapping two entries would store values in the wrong fields
  // without an error.
  std::string* fields[] = {&step.id, &step.status, &step.shape, &step.pattern, &step.resource_profile};
  auto read = record_members<5>(value, "struct PregenJobStep", {"id", "status", "shape", "pattern", "resourceProfile"},
                                0, [&](std::size_t i, const RecordValue& member) {
                                  return read_text_member(member, *fields[i]);
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return step;
}

// A null safety block is a success with no value, and validate_manifest then skips its safety
// rules. An object is read into three flags that may each stay unset.
std::expected<std::optional<PregenJobSafety>, std::string> read_safety(const RecordValue& value) {
  if (value.kind == RecordValue::Kind::null) return std::nullopt;
  PregenJobSafety safety;
  // Same order as the three names below; the index picks the flag.
  std::optional<bool>* flags[] = {&safety.live_instance_write, &safety.requires_explicit_workspace,
                                  &safety.requires_eula_confirmation};
  auto read = record_members<3>(
      value, "struct PregenJobSafety",
      {"liveInstanceWrite", "requiresExplicitWorkspace", "requiresEulaConfirmation"}, 0b111,
      [&](std::size_t i, const RecordValue& member) { return read_flag(member, *flags[i]); });
  if (!read) return std::unexpected(std::move(read.error()));
  return safety;
}

// Checks shape and types only. Whether the values are acceptable is left to validate_manifest,
// which must run before the manifest is used.
std::expected<PregenJobManifest, std::string> read_manifest_record(const RecordValue& value) {
  PregenJobManifest manifest;
  // Indexes 0 to 6 of the name list are plain texts and land here by position; 7 is the step list
  // and 8 the safety block. A new text field has to go in before "steps", with the index tests and
  // the bit in the mask shifted to match.
  std::string* texts[] = {&manifest.schema, &manifest.job_id,    &manifest.minecraft_version, &manifest.loader,
                          &manifest.seed,   &manifest.dimension, &manifest.world_name};
  auto read = record_members<9>(
      value, "struct PregenJobManifest",
      {"schema", "jobId", "minecraftVersion", "loader", "seed", "dimension", "worldName", "steps", "safety"},
      std::uint64_t{1} << 8, [&](std::size_t i, const RecordValue& member) -> std::expected<void, std::string> {
        if (i < 7) return read_text_member(member, *texts[i]);
        if (i == 7) {
          // Steps are read into a list of their own first, so an error in one of them leaves the
          // manifest's list untouched.
          auto steps = record_list(member, read_step);
          if (!steps) return std::unexpected(std::move(steps.error()));
          manifest.steps = std::move(*steps);
          return {};
        }
        auto safety = read_safety(member);
        if (!safety) return std::unexpected(std::move(safety.error()));
        manifest.safety = std::move(*safety);
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return manifest;
}

// Reports the first rule that fails, so the order of the checks decides which message the user
// sees when several things are wrong.
std::expected<void, std::string> validate_manifest(const PregenJobManifest& m) {
  // Comes first because the remaining rules belong to this one schema.
  if (m.schema != kPregenJobSchema) return std::unexpected("Unsupported pregen manifest schema: " + m.schema);
  const std::pair<std::string_view, const std::string*> required[] = {
      {"jobId", &m.job_id}, {"minecraftVersion", &m.minecraft_version}, {"loader", &m.loader},
      {"seed", &m.seed},    {"dimension", &m.dimension},                {"worldName", &m.world_name}};
  for (const auto& [key, value] : required) {
    if (blank(*value)) return std::unexpected(manifest_field_empty_text(key));
  }
  // A blank loader has been caught by the loop above, so this message has a value to show.
  if (m.loader != "neoforge" && m.loader != "unknown") return std::unexpected("Unsupported pregen loader: " + m.loader);
  if (m.steps.empty()) return std::unexpected(std::string("Pregen manifest must contain at least one step"));
  if (m.safety) {
    // The flags are optionals, and comparing an unset one with true or false gives false. A
    // missing flag therefore passes all three tests; what is refused is an explicit true here, or
    // an explicit false in the two below.
    if (m.safety->live_instance_write == true)
      return std::unexpected(std::string("Pregen manifest requests live instance writes, which are forbidden"));
    if (m.safety->requires_explicit_workspace == false)
      return std::unexpected(std::string("Pregen manifest safety.requiresExplicitWorkspace must not be false"));
    if (m.safety->requires_eula_confirmation == false)
      return std::unexpected(std::string("Pregen manifest safety.requiresEulaConfirmation must not be false"));
  }
  for (const auto& step : m.steps) {
    // Checked ahead of the other step rules because their messages name the step by its id.
    if (blank(step.id)) return std::unexpected(manifest_field_empty_text("step.id"));
    if (!one_of(step.status, kStepStatuses))
      return std::unexpected("Unsupported pregen step status for " + step.id + ": " + step.status);
    if (!one_of(step.shape, kStepShapes))
      return std::unexpected("Unsupported pregen step shape for " + step.id + ": " + step.shape);
    if (!one_of(step.pattern, kStepPatterns))
      return std::unexpected("Unsupported pregen pattern for " + step.id + ": " + step.pattern);
    if (!one_of(step.resource_profile, kResourceProfiles))
      return std::unexpected("Unsupported pregen resource profile for " + step.id + ": " + step.resource_profile);
  }
  return {};
}

// ---- numbers -----------------------------------------------------------

// An optional "+" and one or more ASCII digits, within the 64-bit range.
std::optional<std::uint64_t> parse_plain_u64(std::string_view text) {
  // Takes off a single plus sign. With "++5" the second one reaches the digit loop and is refused
  // there.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Refuses both an empty text and a lone "+", which would otherwise read as zero.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a further 5 gives exactly the 64-bit maximum and passes,
    // while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Strips the sign itself and leaves the digits to parse_plain_u64, then checks the magnitude
// against the 32-bit range.
std::optional<std::int32_t> parse_plain_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // parse_plain_u64 accepts a plus sign of its own, so without this test "-+5" would read as -5.
  if (text.empty() || text.front() == '+') return std::nullopt;
  auto magnitude = parse_plain_u64(text);
  // The negative side reaches one further: "-2147483648" is accepted and "2147483648" is not.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  if (!magnitude || *magnitude > limit) return std::nullopt;
  // Negated in 64 bits, because the magnitude 2147483648 does not fit a positive 32-bit value.
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude))
                  : static_cast<std::int32_t>(*magnitude);
}

// Two parts split at the first separator, both read by `part`.
template <class Part>
auto parse_pair(std::string_view text, char separator, Part part)
    -> std::optional<std::pair<typename decltype(part(text))::value_type, typename decltype(part(text))::value_type>> {
  // A second separator ends up in the right part, where the number parsers refuse it: "1/2/3"
  // splits into "1" and "2/3" and yields nothing.
  std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  auto left = part(text.substr(0, at));
  auto right = part(text.substr(at + 1));
  if (!left || !right) return std::nullopt;
  return std::pair{*left, *right};
}

// Folds the first argument alone, so the second must be given in lower case.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == b;
}

// A decimal number in the standard notation, or inf, infinity or nan in any
// letter case, with an optional sign; the whole word must be used.
// std::from_chars alone takes neither "+" nor the words, and strtod would
// follow the locale and accept hex floats and leading blanks.
std::optional<double> parse_cps(std::string_view text) {
  bool negative = false;
  // The sign is taken off here and put back at the end, so the word tests and from_chars see an
  // unsigned text.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value;
  if (equals_ascii_ignoring_case(text, "inf") || equals_ascii_ignoring_case(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_ascii_ignoring_case(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // from_chars accepts a minus sign and its own spellings of infinity and NaN. Requiring a digit
    // or a point up front refuses "+-5" and "nan(1)", which would otherwise slip through.
    if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Trailing characters void the number, as in "12x". The test sits before the range check
    // because from_chars reports the end of the matched text for out-of-range numbers too.
    if (end != text.data() + text.size()) return std::nullopt;
    // from_chars leaves the value unset in this case, and one error code covers both too large and
    // too small, so the direction is worked out from the text.
    if (error == std::errc::result_out_of_range) {
      // Too large reads as infinity, too small as zero. The decimal exponent
      // of the first significant digit tells which.
      std::int64_t exponent = 0, leading = 0;
      std::size_t e = text.find_first_of("eE");
      std::string_view mantissa = text.substr(0, e);
      if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool minus = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        std::int64_t magnitude = 0;
        // The cap stops a very long exponent from overflowing the 64-bit sum; by then the number
        // is already far outside the range of a double, so the exact size no longer matters.
        for (char c : digits) magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), 1 << 30);
        exponent = minus ? -magnitude : magnitude;
      }
      std::size_t point = mantissa.find('.');
      std::string_view whole = mantissa.substr(0, point);
      // Leading zeros carry no magnitude. When the part is nothing but zeros the search returns
      // npos, and min turns that into its full length, leaving it empty.
      whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
      if (whole.empty() && point != std::string_view::npos) {
        std::string_view fraction = mantissa.substr(point + 1);
        // Zeros straight after the point lower the magnitude: "0.001" has the fraction "001" and
        // gives -2.
        leading = -static_cast<std::int64_t>(std::min(fraction.find_first_not_of('0'), fraction.size()));
      }
      // Adds up digits before the point, zeros after it and the exponent. "1e400" gives 1 + 0 +
      // 400 = 401, so infinity; "0.001e-400" gives 0 - 2 - 400 = -402, so zero. Comparing with 0
      // is enough because values near that border fit a double and do not come here.
      value = static_cast<std::int64_t>(whole.size()) + leading + exponent > 0
                  ? std::numeric_limits<double>::infinity()
                  : 0.0;
    } else if (error != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

// "unknown", or s, m:s or h:m:s; none for anything else. Wraps in 64 bits.
std::optional<std::uint64_t> parse_eta(std::string_view text) {
  // The caller gets the same empty result for "unknown" and for malformed text, so an unreadable
  // time does not spoil the rest of a progress line.
  if (equals_ascii_ignoring_case(text, "unknown")) return std::nullopt;
  std::array<std::uint64_t, 3> parts{};
  std::size_t count = 0;
  while (true) {
    std::size_t colon = text.find(':');
    // Reached with three parts already stored when a fourth follows, as in "1:2:3:4"; it also
    // keeps the write below inside the array.
    if (count == 3) return std::nullopt;
    // An empty part is refused, so "5:" and ":30" yield nothing.
    auto part = parse_plain_u64(text.substr(0, colon));
    if (!part) return std::nullopt;
    parts[count++] = *part;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  std::uint64_t seconds = 0;
  // Each step moves the sum up by a factor of 60: "1:02:03" goes 1, 62, 3723. Parts above 59 are
  // taken as they are, so "90:00" is 5400 seconds.
  for (std::size_t i = 0; i < count; ++i) seconds = seconds * 60 + parts[i];
  return seconds;
}

// Whole numbers from 0 to 100, which is what makes the narrowing cast lossless. "45%" and "45.5"
// are refused because parse_plain_u64 takes digits only.
std::optional<std::uint8_t> parse_percent(std::string_view text) {
  auto value = parse_plain_u64(text);
  if (!value || *value > 100) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// ---- files -------------------------------------------------------------

std::string os_text(std::error_code error) { return system_error_text(error); }
// Reads errno at the moment of the call, so it has to come before anything else that may change
// it.
std::string errno_text() { return system_error_text(errno); }

// A plain create-or-truncate write: the workspace files have no readers that
// could see them half written.
std::expected<void, std::string> write_whole(const fs::path& path, std::string_view bytes) {
  // Truncates an existing file, which is how a repeated export refreshes the files of a marked
  // workspace. A new file gets mode 0666 less the umask.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(errno_text());
  if (auto written = write_all(fd.get(), bytes); !written) return std::unexpected(os_text(written.error()));
  return {};
}

// Keys in byte order, two-space indent, no final line feed.
std::expected<std::string, std::string> pretty(const json& value) {
  try {
    // dump throws when a string is not valid UTF-8; catching it here lets callers deal with
    // std::expected alone.
    return value.dump(2);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The two failure texts are prefixes, and the cause is appended directly, so they need their own
// closing colon and space.
std::expected<void, std::string> write_json_file(const fs::path& path, const json& value,
                                                 std::string_view serialize_failure,
                                                 std::string_view write_failure) {
  // The text is built in full before the file is opened, so a failure to serialize leaves an
  // existing file as it was.
  auto text = pretty(value);
  if (!text) return std::unexpected(std::string(serialize_failure) + text.error());
  if (auto written = write_whole(path, *text); !written) return std::unexpected(std::string(write_failure) + written.error());
  return {};
}

// Compares whole path components, so "/a/bc" does not count as under "/a/b", while a path equal to
// the root does. It is a comparison of names alone: links and ".." are not resolved, and a caller
// who needs that must resolve both paths first.
bool lies_under(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A root written with a trailing slash ends in an empty component. That last one is allowed to
  // go unmatched, so "/a/b/" works like "/a/b".
  return r == root.end() || (r->empty() && std::next(r) == root.end());
}

// The user's own folder `name` in `parent`, created 0700 when missing; a link,
// another owner or write access for others refuses it. Gives its descriptor.
std::expected<UniqueFd, std::string> private_folder(int parent, const char* name) {
  // A folder that already exists is no error, but it has to pass the same checks as a new one.
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
  struct stat seen {};
  // Looks at the name itself rather than at a link's target, which gives a clear message for a
  // link. The refusal does not rest on this alone, because the name could change before the open
  // below; O_NOFOLLOW covers that.
  if (::fstatat(parent, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno_text());
  if (S_ISLNK(seen.st_mode)) return std::unexpected(fmt::format("{} is a symbolic link", name));
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text());
  // Asks again through the open descriptor, so the owner and mode tested are those of the folder
  // that will be used, whatever the name points to by now.
  if (::fstat(fd.get(), &seen) != 0) return std::unexpected(errno_text());
  if (seen.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", name));
  if (seen.st_mode & (S_IWGRP | S_IWOTH)) return std::unexpected(fmt::format("{} is writable by other users", name));
  return fd;
}

}  // namespace

// ---- manifest ----------------------------------------------------------

std::expected<PregenJobManifest, std::string> read_manifest_text(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto value = parse_record_json(text, 64);
  if (!value) return std::unexpected("Invalid pregen manifest JSON: " + value.error());
  // Two kinds of failure stay apart: wrong structure or types get the "Invalid pregen manifest
  // JSON" prefix, while the rule messages from validate_manifest pass through unchanged.
  auto manifest = read_manifest_record(*value);
  if (!manifest) return std::unexpected("Invalid pregen manifest JSON: " + manifest.error());
  if (auto valid = validate_manifest(*manifest); !valid) return std::unexpected(std::move(valid.error()));
  return manifest;
}

// The file counterpart of read_manifest_text, with a size limit on the read. Bytes that are not
// UTF-8 are reported as a read failure that names the path, before the parser sees them.
std::expected<PregenJobManifest, std::string> read_manifest(const fs::path& path) {
  auto bytes = read_file_bytes(path, kPregenManifestMaxBytes);
  if (!bytes) return std::unexpected("Could not read manifest " + path_text(path) + ": " + os_text(bytes.error()));
  if (!is_valid_utf8(*bytes)) return std::unexpected("Could not read manifest " + path_text(path) + ": " + kInvalidUtf8Text);
  return read_manifest_text(*bytes);
}

// Builds the path and creates nothing. An empty TMPDIR counts as unset; otherwise the result would
// be a path relative to the current folder.
fs::path temp_pregen_manifest_dir() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  return base / "orven-strandel" / "pregen-manifests";
}

// Stores the text as given, without checking that it is a manifest, and returns the path of the
// new file. read_manifest does the checking when that file is read.
std::expected<fs::path, std::string> write_temp_pregen_manifest(std::string_view text) {
  const fs::path folder = temp_pregen_manifest_dir();
  const auto folder_failure = [&](const std::string& cause) {
    return std::unexpected("Could not create temporary pregen manifest directory " + path_text(folder) + ": " + cause);
  };
  // Goes back up over the two names temp_pregen_manifest_dir appended, so it must change if that
  // function adds or drops a level.
  const fs::path base = folder.parent_path().parent_path();
  std::error_code error;
  fs::create_directories(base, error);
  if (error) return folder_failure(os_text(error));
  // The base may be a folder shared by all users, such as /tmp, so it is opened without the owner
  // and mode checks that the two folders below it get.
  UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return folder_failure(errno_text());
  // Each folder is opened relative to the descriptor of its parent, and the file is created
  // through the last one. Renaming or replacing a folder on the way cannot redirect the write
  // after its check.
  auto strandel_fd = private_folder(base_fd.get(), "orven-strandel");
  if (!strandel_fd) return folder_failure(strandel_fd.error());
  auto manifests_fd = private_folder(strandel_fd->get(), "pregen-manifests");
  if (!manifests_fd) return folder_failure(manifests_fd.error());

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::unexpected(std::string("System clock is before Unix epoch: ") +
                                                      "the clock reads a time before 1970-01-01");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();

  // A name taken in the same millisecond moves on to a numbered one rather
  // than replacing the other call's file.
  for (unsigned n = 0;; ++n) {
    // The first try has no number: pregen-job-1000.json at millisecond 1000, then
    // pregen-job-1000-1.json, pregen-job-1000-2.json and so on.
    const std::string name = n == 0 ? fmt::format("pregen-job-{}.json", ms) : fmt::format("pregen-job-{}-{}.json", ms, n);
    const fs::path path = folder / name;
    // O_EXCL makes the test for a free name and its creation one step, so two calls cannot both
    // get the same file. Mode 0600 keeps the contents to the user.
    UniqueFd fd(::openat(manifests_fd->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      // A taken name is the one reason to try again; any other error would likely repeat for the
      // next number, so it ends the call.
      if (errno == EEXIST) continue;
      return std::unexpected("Could not write temporary pregen manifest " + path_text(path) + ": " + errno_text());
    }
    if (auto written = write_all(fd.get(), text); !written)
      return std::unexpected("Could not write temporary pregen manifest " + path_text(path) + ": " +
                             os_text(written.error()));
    return path;
  }
}

// Accepts a bare command name, so which Java it stands for is left to whoever runs it.
// "/usr/bin/java" fails on its number of parts, "python" on its name, and "JAVA.EXE" passes
// because case is folded.
std::expected<void, std::string> require_allowlisted_java_bin(std::string_view java_bin) {
  auto parts = path_components(java_bin);
  if (parts.size() != 1)
    return std::unexpected("Use an allowlisted Java command name, not an arbitrary path: " + std::string(java_bin));
  // A lone root or dot entry is a single part as well. Turning it into an empty name sends it to
  // the second message.
  const std::string name = parts[0] == "/" || parts[0] == "." || parts[0] == ".." ? "" : ascii_lower(parts[0]);
  if (name != "java" && name != "java.exe")
    return std::unexpected("Java command is not allowlisted: " + std::string(java_bin));
  return {};
}

// Reads "512/1024" as 512 and 1024. The order of the two is not compared here;
// parse_pregen_progress_line does that.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_u64_pair(std::string_view text) {
  return parse_pair(text, '/', parse_plain_u64);
}

// Coordinates may be negative, "-12,7" for instance. Blanks around the comma are refused, as the
// number parser skips none.
std::optional<std::pair<std::int32_t, std::int32_t>> parse_i32_pair(std::string_view text) {
  return parse_pair(text, ',', parse_plain_i32);
}

// ---- workspace ---------------------------------------------------------

std::string workspace_folder_name(std::string_view job_id) {
  // Keeps ASCII letters, digits, "-", "." and "_", and puts a hyphen for any other character: "My
  // Job: 1" becomes "My-Job--1". Different ids can share a name, as "a b" and "a-b" do, and then
  // they share a workspace folder.
  std::string name;
  name.reserve(job_id.size());
  for (std::size_t i = 0; i < job_id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(job_id[i]);
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_';
    if (kept) {
      name.push_back(static_cast<char>(byte));
    } else if ((byte & 0xC0) != 0x80) {
      name.push_back('-');  // one per character: continuation bytes add nothing
    }
  }
  const auto trim = [&](char c) {
    std::size_t begin = name.find_first_not_of(c);
    // Nothing but the trimmed character, or no text at all; substr would be given npos as its
    // start here.
    if (begin == std::string::npos) return name.clear();
    name = name.substr(begin, name.find_last_not_of(c) - begin + 1);
  };
  trim('.');
  trim('-');
  // An id such as "..." has nothing left after trimming and would otherwise name the parent folder
  // itself.
  return name.empty() ? "pregen-job" : name;
}

// Judges by the words in the path and does not touch the disk, so a link into a game folder is not
// noticed. Callers that need this pass the resolved path.
bool looks_like_live_instance_path(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.native();
    // Root, dot and empty entries carry no name to judge.
    if (text.empty() || text == "/" || text == "." || text == "..") continue;
    // Case is folded because launcher folders are spelled with capitals on some systems, and bytes
    // that are not UTF-8 are replaced so that the rest of the name can still be searched.
    parts.push_back(ascii_lower(lossy_utf8(text)));
  }
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
  for (std::string_view launcher : kMmcLauncherFolders) {
    // Found anywhere in the joined text, so a launcher name inside a longer folder name counts
    // too, such as one with a prefix or a suffix.
    if (joined.find(launcher) != std::string::npos) return true;
  }
  if (joined.find("curseforge") != std::string::npos) return true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Must be a whole component, so a folder called "my-instances" is not taken for a launcher's.
    if (parts[i] == "instances" || parts[i] == ".minecraft") return true;
  }
  // "minecraft" alone is too common a folder name to refuse; it counts when "saves" comes directly
  // below it. Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping
  // around.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "minecraft" && parts[i + 1] == "saves") return true;
  }
  return false;
}

std::uint64_t now_epoch_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0; converted to unsigned, the negative count would become a huge
  // time.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

namespace {

// Fills the workspace with folders, placeholders and metadata. On a reused workspace the files are
// overwritten, while folders that exist are left with their contents.
std::expected<void, std::string> write_workspace_scaffold(const fs::path& workspace, const PregenJobManifest& m) {
  for (std::string_view folder : {"config", "logs", "world"}) {
    std::error_code error;
    fs::create_directories(workspace / folder, error);
    if (error) return std::unexpected(fmt::format("Could not create {} scaffold: {}", folder, os_text(error)));
  }
  // Holds nothing but names taken from the manifest plus a fixed note; no real pack profile is
  // read.
  const json pack_profile = {
      {"dimension", m.dimension},
      {"jobId", m.job_id},
      {"loader", m.loader},
      {"minecraftVersion", m.minecraft_version},
      {"note", "Placeholder only. Future P2/P3 slices should copy a reviewed Strandel pack profile here before any "
               "real server launch."},
      {"schema", "orven-strandel.pack-profile.placeholder.v1"},
      {"worldName", m.world_name},
  };
  if (auto written = write_json_file(workspace / "orven-pack-profile.json", pack_profile,
                                     "Could not serialize pack-profile placeholder: ",
                                     "Could not write pack-profile placeholder: ");
      !written)
    return written;
  if (auto written = write_whole(workspace / "orven-worldgen-tuning.placeholder.txt",
                                 "No tuning datapack has been exported into this disposable workspace yet.\n");
      !written)
    return std::unexpected("Could not write tuning placeholder: " + written.error());
  // plan_headless_pregen_launch reads "schema", "disposableWorkspace" and "wroteLiveInstance" back
  // from this object, so their names and types are a contract with it. The entries under "paths"
  // are relative to the workspace and repeat the file names used in the export.
  const json metadata = {
      {"containsCopiedPackProfile", false},
      {"containsTuningDatapack", false},
      {"createdAtEpochMs", now_epoch_ms()},
      {"disposableWorkspace", true},
      {"jobId", m.job_id},
      {"launchedExternalProcess", false},
      {"paths",
       {{"config", "config/"},
        {"jobManifest", "orven-pregen-job.json"},
        {"logs", "logs/"},
        {"packProfile", "orven-pack-profile.json"},
        {"state", std::string(kStateName)},
        {"tuningPlaceholder", "orven-worldgen-tuning.placeholder.txt"},
        {"world", "world/"}}},
      {"requiresExplicitEula", true},
      {"safeForServerLaunch", false},
      {"schema", std::string(kWorkspaceSchema)},
      {"wroteLiveInstance", false},
  };
  // Written as the last step of the scaffold. If an earlier step fails on a first export, the
  // metadata is missing and the launch planner refuses the folder.
  return write_json_file(workspace / kWorkspaceMetadataName, metadata, "Could not serialize workspace metadata: ",
                         "Could not write workspace metadata: ");
}

}  // namespace

// Does everything except the state file, which the caller writes. Each step relies on the one
// before: a valid manifest for the folder name, a resolved root for the path checks, and a marked
// folder for the files.
std::expected<WorkspaceExport, std::string> prepare_workspace_export(const fs::path& manifest_path,
                                                                      const fs::path& test_root) {
  // Read before any folder is made, so an invalid manifest leaves nothing behind on disk.
  auto manifest = read_manifest(manifest_path);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // Tested on the path as given, before create_directories could add folders inside a launcher.
  if (looks_like_live_instance_path(test_root))
    return std::unexpected(live_test_folder_text(test_root));
  std::error_code error;
  fs::create_directories(test_root, error);
  if (error) return std::unexpected("Could not create test root " + path_text(test_root) + ": " + os_text(error));
  const fs::path root = fs::canonical(test_root, error);
  if (error) return std::unexpected("Could not resolve test root " + path_text(test_root) + ": " + os_text(error));
  // Tested again after links are resolved, since a harmless-looking name can lead into a launcher
  // folder.
  if (looks_like_live_instance_path(root))
    return std::unexpected(live_test_folder_text(root));

  const fs::path planned = root / "orven-pregen-workspaces" / workspace_folder_name(manifest->job_id);
  if (!lies_under(planned, root))
    return std::unexpected(std::string("Path safety could not be proven for generated disposable workspace"));
  // symlink_status looks at the entry itself, so even a link whose target is gone counts as
  // occupied.
  const bool occupied = fs::symlink_status(planned, error).type() != fs::file_type::not_found;
  const bool marked = fs::symlink_status(planned / kMarkerName, error).type() != fs::file_type::not_found;
  // A folder that is already there without the marker may hold someone's data and is left alone.
  // One that has the marker came from an earlier export and is reused.
  if (occupied && !marked)
    return std::unexpected("Refusing to reuse unmarked workspace; path safety cannot be proven: " + path_text(planned));
  fs::create_directories(planned, error);
  if (error)
    return std::unexpected("Could not create disposable workspace " + path_text(planned) + ": " + os_text(error));
  const fs::path workspace = fs::canonical(planned, error);
  if (error)
    return std::unexpected("Could not resolve disposable workspace " + path_text(planned) + ": " + os_text(error));
  // Resolving shows where links in the generated path really end; a target outside the root stops
  // the export before its files are written.
  if (!lies_under(workspace, root))
    return std::unexpected("Resolved disposable workspace escaped the test root: " + path_text(workspace));

  // Written ahead of the other files. If a later step fails, the half-filled folder is already
  // marked and the next export can take it over rather than refuse it.
  if (auto written = write_whole(planned / kMarkerName, kMarkerText); !written)
    return std::unexpected("Could not write disposable workspace marker: " + written.error());
  // Copies the manifest's bytes rather than the parsed form, so spacing, key order and a
  // byte-order mark are kept.
  auto copy = read_file_bytes(manifest_path, kPregenManifestMaxBytes);
  if (!copy) return std::unexpected("Could not copy manifest into disposable workspace: " + os_text(copy.error()));
  if (auto written = write_whole(workspace / "orven-pregen-job.json", *copy); !written)
    return std::unexpected("Could not copy manifest into disposable workspace: " + written.error());
  if (auto scaffold = write_workspace_scaffold(workspace, *manifest); !scaffold)
    return std::unexpected(std::move(scaffold.error()));
  // Both paths come from the resolved workspace. The state path is only a name at this point, as
  // the file does not exist after a first export.
  return WorkspaceExport{std::move(*manifest), workspace, workspace / kStateName};
}

// Replaces the whole state file on each call. Status, percent and completed steps are stored as
// passed, without comparing them with each other or with the step count, so consistency is up to
// the caller.
std::expected<void, std::string> write_state(const fs::path& state_path, const PregenJobManifest& m,
                                             const fs::path& workspace_root, std::string_view status,
                                             std::uint64_t percent, std::uint64_t completed_steps,
                                             bool clean_shutdown) {
  // The total comes from the manifest's step list. Apart from the clean-shutdown value, the safety
  // entries are constants stating what this code does not do.
  const json state = {
      {"fakeRunner", true},
      {"jobId", m.job_id},
      {"manifest",
       {{"dimension", m.dimension},
        {"loader", m.loader},
        {"minecraftVersion", m.minecraft_version},
        {"worldName", m.world_name}}},
      {"progress",
       {{"completedSteps", completed_steps}, {"percent", percent}, {"totalSteps", std::uint64_t{m.steps.size()}}}},
      {"safety",
       {{"cleanShutdown", clean_shutdown},
        {"disposableWorkspaceOnly", true},
        {"launchedChunky", false},
        {"launchedExternalProcess", false},
        {"launchedMinecraft", false},
        {"launchedNeoForge", false},
        {"mutatedEula", false},
        {"wroteLiveInstance", false}}},
      {"schema", "orven-strandel.pregen-state.v1"},
      {"status", std::string(status)},
      {"updatedAtEpochMs", now_epoch_ms()},
      {"workspaceRoot", path_text(workspace_root)},
  };
  return write_json_file(state_path, state, "Could not serialize fake pregen state: ",
                         "Could not write fake pregen state " + path_text(state_path) + ": ");
}

// The complete export: prepares the workspace, then records the "prepared" state with no progress
// and no clean shutdown. If the state cannot be written the call fails, though the workspace stays
// on disk.
std::expected<FakeRunReport, std::string> export_pregen_workspace(const fs::path& manifest_path,
                                                                  const fs::path& test_root) {
  auto prepared = prepare_workspace_export(manifest_path, test_root);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (auto state = write_state(prepared->state_path, prepared->manifest, prepared->workspace_root, "prepared", 0, 0,
                               false);
      !state)
    return std::unexpected(std::move(state.error()));
  return FakeRunReport{prepared->workspace_root, prepared->state_path, "prepared"};
}

// ---- launch plan -------------------------------------------------------

std::expected<HeadlessLaunchPlan, std::string> plan_headless_pregen_launch(const fs::path& workspace_root,
                                                                           std::string_view java_bin,
                                                                           const fs::path& server_jar,
                                                                           bool eula_confirmed) {
  // Asked before the disk is touched, so without confirmation the answer is the same whatever the
  // paths are.
  if (!eula_confirmed)
    return std::unexpected(std::string("Explicit EULA confirmation is required before headless launch planning"));
  std::error_code error;
  // Also fails for a folder that does not exist. The checks below and the plan use this resolved
  // path.
  const fs::path workspace = fs::canonical(workspace_root, error);
  if (error)
    return std::unexpected("Could not resolve disposable workspace " + path_text(workspace_root) + ": " +
                           os_text(error));
  if (looks_like_live_instance_path(workspace))
    return std::unexpected("Refusing live instance-like workspace path: " + path_text(workspace));
  // A missing marker, a folder of that name and a failed lookup all come out as false and refuse
  // the workspace.
  if (!fs::is_regular_file(workspace / kMarkerName, error))
    return std::unexpected("Refusing unmarked disposable pregen workspace: " + path_text(workspace));

  const fs::path metadata_path = workspace / kWorkspaceMetadataName;
  auto bytes = read_file_bytes(metadata_path, kPregenManifestMaxBytes);
  // Folds a failed read and invalid UTF-8 into one cause so that both share a message; empty means
  // the bytes can be parsed.
  std::string cause = bytes ? (is_valid_utf8(*bytes) ? "" : kInvalidUtf8Text) : os_text(bytes.error());
  if (!cause.empty())
    return std::unexpected("Could not read disposable workspace metadata " + path_text(metadata_path) + ": " + cause);
  auto metadata = parse_json(*bytes, {.max_bytes = kPregenManifestMaxBytes, .max_depth = 64});
  if (!metadata) return std::unexpected("Invalid disposable workspace metadata JSON: " + metadata.error());
  // Gives null for a missing key and also when the document is not an object, so a bare list ends
  // at the schema check. The pointer refers into the parsed metadata and is valid as long as that
  // lives.
  const auto member = [&](const char* key) -> const json* {
    if (!metadata->is_object()) return nullptr;
    auto it = metadata->find(key);
    return it == metadata->end() ? nullptr : &*it;
  };
  const json* schema = member("schema");
  if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != kWorkspaceSchema)
    return std::unexpected(std::string("Unsupported disposable workspace metadata schema"));
  const json* disposable = member("disposableWorkspace");
  // Needs an explicit true: a missing entry or one of another type is refused.
  if (!disposable || !disposable->is_boolean() || !disposable->get<bool>())
    return std::unexpected(std::string("Workspace metadata does not mark this as disposable"));
  const json* wrote_live = member("wroteLiveInstance");
  // The other way round from the check above: an explicit true refuses, while a missing entry or
  // another type passes.
  if (wrote_live && wrote_live->is_boolean() && wrote_live->get<bool>())
    return std::unexpected(std::string("Workspace metadata indicates live instance writes; refusing launch plan"));

  // Resolved before the containment test, so a link inside the workspace that points to a jar
  // elsewhere is judged by its target.
  const fs::path jar = fs::canonical(server_jar, error);
  if (error)
    return std::unexpected("Could not resolve NeoForge server jar " + path_text(server_jar) + ": " + os_text(error));
  if (!lies_under(jar, workspace))
    return std::unexpected("Refusing server jar outside disposable workspace: " + path_text(jar));
  // The containment test also accepts the workspace itself and folders within it; this one turns
  // those away.
  if (!fs::is_regular_file(jar, error)) return std::unexpected("NeoForge server jar does not exist: " + path_text(jar));
  const std::string name = ascii_lower(lossy_utf8(jar.filename().native()));
  // Compared in lower case: "Server.jar" and "NeoForge-Server.jar" pass, "other.jar" does not. The
  // name tested is that of the resolved file, not of a link to it.
  if (name != "server.jar" && !(name.find("neoforge") != std::string::npos && name.ends_with(".jar")))
    return std::unexpected("Server jar is not allowlisted for headless pregen: " + path_text(jar));
  if (auto allowed = require_allowlisted_java_bin(java_bin); !allowed) return std::unexpected(std::move(allowed.error()));
  // The Java name is kept as the caller spelled it. The jar path is an argument of its own, so
  // blanks in it do not split it.
  return HeadlessLaunchPlan{workspace, std::string(java_bin), {"-jar", path_text(jar), "nogui"}, false, false, true};
}

// ---- progress lines ----------------------------------------------------

// The words a run reports itself with; a line with any other is no progress.
constexpr std::array<std::string_view, 6> kProgressStatuses = {"starting", "running", "paused",
                                                               "cancelled", "done",    "failed"};

// Reads one line of the form tag, status, then key=value words. "[ORVEN-PREGEN] RUNNING
// chunks=512/1024 eta=1:30" gives status "running", 512 of 1024 chunks and 90 seconds.
std::optional<PregenProgressSnapshot> parse_pregen_progress_line(std::string_view line) {
  constexpr std::string_view kTag = "[ORVEN-PREGEN]";
  std::string_view rest = trim_white_space(line);
  // The tag must open the line in exactly this case, so a line with a logger's time stamp in front
  // of it is no progress line.
  if (!rest.starts_with(kTag)) return std::nullopt;
  rest = trim_white_space(rest.substr(kTag.size()));
  if (rest.empty()) return std::nullopt;

  // Words are the runs between white space; the rest is already trimmed.
  std::size_t at = 0;
  // Returns the word at the current position and moves past the white space after it. As the text
  // is trimmed at both ends, the position is then at the next word or at the end, which is what
  // lets the loop below finish.
  const auto next_word = [&]() -> std::string_view {
    std::size_t begin = at;
    while (at < rest.size() && white_space_length_at(rest, at) == 0) ++at;
    std::string_view word = rest.substr(begin, at - begin);
    while (at < rest.size()) {
      // White space is measured in bytes because one such character can take several in UTF-8.
      std::size_t skip = white_space_length_at(rest, at);
      if (skip == 0) break;
      at += skip;
    }
    return word;
  };

  PregenProgressSnapshot snapshot;
  snapshot.status = ascii_lower(next_word());
  if (std::ranges::find(kProgressStatuses, snapshot.status) == kProgressStatuses.end()) return std::nullopt;
  // Keeps the line as it came in, with its outer white space and original case.
  snapshot.last_message = std::string(line);
  while (at < rest.size()) {
    std::string_view word = next_word();
    std::size_t equals = word.find('=');
    // Words without "=" are passed over, so free text between the values does no harm. Keys that
    // match no branch below are passed over too.
    if (equals == std::string_view::npos) continue;
    std::string_view key = word.substr(0, equals), value = word.substr(equals + 1);
    if (key == "chunks" || key == "regions") {
      auto pair = parse_u64_pair(value);
      // More done than there is to do is no progress either.
      if (!pair || pair->first > pair->second) return std::nullopt;
      auto& done = key == "chunks" ? snapshot.completed_chunks : snapshot.completed_regions;
      auto& total = key == "chunks" ? snapshot.total_chunks : snapshot.total_regions;
      done = pair->first;
      total = pair->second;
    } else if (key == "chunk") {
      // An unreadable value leaves this field empty and the line still counts. If a key comes
      // twice the later one decides, even when it clears a value read before.
      snapshot.current_chunk = parse_i32_pair(value);
    } else if (key == "region") {
      snapshot.current_region = parse_i32_pair(value);
    } else if (key == "percent") {
      snapshot.percent = parse_percent(value);
    } else if (key == "cps") {
      snapshot.chunks_per_second = parse_cps(value);
    } else if (key == "eta") {
      snapshot.eta_seconds = parse_eta(value);
    }
  }
  return snapshot;
}

std::optional<PregenProgressSnapshot> summarize_pregen_log(std::span<const std::string> lines) {
  // The last line that parses wins whole, so reading from the end stops early.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Values are not merged across lines: a closing "done" line without counts gives a snapshot
    // without counts, even if earlier lines had them. Lines that do not parse are skipped.
    if (auto snapshot = parse_pregen_progress_line(*it)) return snapshot;
  }
  // No line parsed, which includes an empty log.
  return std::nullopt;
}

}  // namespace strandel
