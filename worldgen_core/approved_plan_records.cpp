/*
 * Reads approved plans and terrain facades from JSON into typed records and checks their sample
 * grids. Each record reader opens its value as an object or a positional array and fills the
 * members by index; nested records and lists go through the same read_value overloads. A fault
 * gathers its member path from the inside out as the calls return, and read_record joins message
 * and path into one string. Reading covers shape and types only: grid consistency and facade
 * semantics are separate checks on records already read.
 */
#include "worldgen_core/approved_plan_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace strandel::worldgen::vantrel_approved {

namespace {

// A reader fault and the member path where it lies ("samples[3].surfaceY").
struct ReadError {
  std::string message;
  // Empty while the fault lies in the value being read itself; each enclosing reader puts its own
  // segment in front.
  std::string path;
};
using Read = std::expected<void, ReadError>;

// Leaves the enclosing function with the error, so it fits only functions whose error type can be
// built from that of `expr`. The do/while form makes it a single statement.
#define STRANDEL_TRY_READ(expr)                                   \
  do {                                                           \
    if (auto read_ = (expr); !read_) return std::unexpected(std::move(read_.error())); \
  } while (false)

// Puts one outer segment before the path, with a dot unless an index follows. A bad surfaceY in
// sample 3 grows from "surfaceY" to "[3].surfaceY" to "samples[3].surfaceY".
ReadError inside(ReadError error, std::string_view segment) {
  if (error.path.empty()) error.path = std::string(segment);
  else if (error.path.front() == '[') error.path = std::string(segment) + error.path;
  else error.path = std::string(segment) + "." + error.path;
  return error;
}

// The constraint limits this overload to the four scalar types, so records and lists go to their
// own readers. On failure `out` is left as it was.
template <class T>
Read read_value(const json& value, T& out)
  requires(std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
           std::is_same_v<T, double>)
{
  auto v = json_value_as<T>(value);
  if (!v) return std::unexpected(ReadError{std::move(v.error()), {}});
  out = std::move(*v);
  return {};
}

// Every reader is declared before the generic member readers that call it.
Read read_value(const json& value, Bounds& out);
Read read_value(const json& value, Approval& out);
Read read_value(const json& value, MaterializerIdentity& out);
Read read_value(const json& value, TerrainSample& out);
Read read_value(const json& value, TerrainSamples& out);
Read read_value(const json& value, Point& out);
Read read_value(const json& value, Reserve& out);
Read read_value(const json& value, Geography& out);
template <class T>
Read read_value(const json& value, std::vector<T>& out);

// The members of one opened record. The values point into the source JSON, which must outlive the
// record; a null pointer marks a member that was not given.
template <std::size_t N>
struct Record {
  std::array<std::string_view, N> names;
  std::array<const json*, N> values{};
};

// The members of a record given as an object or as an array in declaration order.
template <std::size_t N>
std::expected<Record<N>, ReadError> open_record(const json& value, std::string_view record,
                                               std::array<std::string_view, N> names) {
  Record<N> r{names};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      // Members with unknown names are ignored, and absent ones stay null for required or
      // optional_member to judge.
      auto it = value.find(names[i]);
      if (it != value.end()) r.values[i] = &*it;
    }
    return r;
  }
  if (value.is_array()) {
    // Position alone identifies a member here, so the length must match exactly. A Point may be
    // [5, -3] for x 5 and z -3, while a TerrainSample needs all 11 places, with null for the
    // optional ones it lacks.
    if (value.size() != N)
      return std::unexpected(ReadError{"invalid length " + std::to_string(value.size()) + ", expected struct " +
                                            std::string(record) + " with " + std::to_string(N) + " elements",
                                        {}});
    for (std::size_t i = 0; i < N; ++i) r.values[i] = &value[i];
    return r;
  }
  return std::unexpected(ReadError{json_type_error(value, "struct " + std::string(record)), {}});
}

template <std::size_t N, class T>
Read required(const Record<N>& r, std::size_t i, T& out) {
  // The path stays empty because the member does not exist, so the fault points at the enclosing
  // record: "missing field surfaceY" at samples[3]. An explicit null counts as present and goes to
  // the type's reader.
  if (!r.values[i]) return std::unexpected(ReadError{"missing field `" + std::string(r.names[i]) + "`", {}});
  if (auto read = read_value(*r.values[i], out); !read) return std::unexpected(inside(std::move(read.error()), r.names[i]));
  return {};
}

// Absent and null both give an empty optional, but a value of the wrong type still fails.
template <std::size_t N, class T>
Read optional_member(const Record<N>& r, std::size_t i, std::optional<T>& out) {
  out.reset();
  const json* v = r.values[i];
  if (!v || v->is_null()) return {};
  // Read into a local first, so `out` stays empty when the read fails.
  T inner{};
  if (auto read = read_value(*v, inner); !read) return std::unexpected(inside(std::move(read.error()), r.names[i]));
  out = std::move(inner);
  return {};
}

// Stops at the first bad element and adds its index to the path. The elements read before it
// remain in `out`, so a failed result is not a usable list.
template <class T>
Read read_value(const json& value, std::vector<T>& out) {
  if (!value.is_array()) return std::unexpected(ReadError{json_type_error(value, "a sequence"), {}});
  out.clear();
  out.reserve(value.size());
  for (std::size_t k = 0; k < value.size(); ++k) {
    T item{};
    if (auto read = read_value(value[k], item); !read)
      return std::unexpected(inside(std::move(read.error()), "[" + std::to_string(k) + "]"));
    out.push_back(std::move(item));
  }
  return {};
}

Read read_value(const json& value, Bounds& out) {
  // The numbers passed to required are positions in this name list, which is also the order of the
  // array form. Reordering the names changes which JSON arrays are accepted.
  auto r = open_record<4>(value, "Bounds", {"minX", "minZ", "maxXExclusive", "maxZExclusive"});
  if (!r) return std::unexpected(std::move(r.error()));
  STRANDEL_TRY_READ(required(*r, 0, out.min_x));
  STRANDEL_TRY_READ(required(*r, 1, out.min_z));
  STRANDEL_TRY_READ(required(*r, 2, out.max_x_exclusive));
  STRANDEL_TRY_READ(required(*r, 3, out.max_z_exclusive));
  return {};
}

Read read_value(const json& value, Approval& out) {
  auto r = open_record<1>(value, "Approval", {"status"});
  if (!r) return std::unexpected(std::move(r.error()));
  return required(*r, 0, out.status);
}

// Both members are required once a materializer is given; the plan as a whole may omit it.
Read read_value(const json& value, MaterializerIdentity& out) {
  auto r = open_record<2>(value, "MaterializerIdentity", {"worldSeed", "revisionFingerprint"});
  if (!r) return std::unexpected(std::move(r.error()));
  STRANDEL_TRY_READ(required(*r, 0, out.world_seed));
  return required(*r, 1, out.revision_fingerprint);
}

// Only x, z, surfaceY and biomeId are required here. The other seven may be absent, though
// validate_facade_categories later demands all of them except waterSurfaceY.
Read read_value(const json& value, TerrainSample& out) {
  auto r = open_record<11>(value, "TerrainSample",
                           {"x", "z", "surfaceY", "waterSurfaceY", "biomeId", "regionId", "surfaceClass",
                            "mountainInfluence", "roughness", "transitionInfluence", "flags"});
  if (!r) return std::unexpected(std::move(r.error()));
  STRANDEL_TRY_READ(required(*r, 0, out.x));
  STRANDEL_TRY_READ(required(*r, 1, out.z));
  STRANDEL_TRY_READ(required(*r, 2, out.surface_y));
  STRANDEL_TRY_READ(optional_member(*r, 3, out.water_surface_y));
  STRANDEL_TRY_READ(required(*r, 4, out.biome_id));
  STRANDEL_TRY_READ(optional_member(*r, 5, out.region_id));
  STRANDEL_TRY_READ(optional_member(*r, 6, out.surface_class));
  STRANDEL_TRY_READ(optional_member(*r, 7, out.mountain_influence));
  STRANDEL_TRY_READ(optional_member(*r, 8, out.roughness));
  STRANDEL_TRY_READ(optional_member(*r, 9, out.transition_influence));
  return optional_member(*r, 10, out.flags);
}

// The stated width, depth and bounds are not compared with the number of samples here;
// validate_grid does that.
Read read_value(const json& value, TerrainSamples& out) {
  auto r = open_record<6>(value, "TerrainSamples", {"schema", "bounds", "step", "width", "depth", "samples"});
  if (!r) return std::unexpected(std::move(r.error()));
  STRANDEL_TRY_READ(required(*r, 0, out.schema));
  STRANDEL_TRY_READ(required(*r, 1, out.bounds));
  STRANDEL_TRY_READ(required(*r, 2, out.step));
  STRANDEL_TRY_READ(required(*r, 3, out.width));
  STRANDEL_TRY_READ(required(*r, 4, out.depth));
  return required(*r, 5, out.samples);
}

Read read_value(const json& value, Point& out) {
  auto r = open_record<2>(value, "Point", {"x", "z"});
  if (!r) return std::unexpected(std::move(r.error()));
  STRANDEL_TRY_READ(required(*r, 0, out.x));
  return required(*r, 1, out.z);
}

// The object and array forms may mix across levels: a reserve given as an object can have its
// center as [10, 20].
Read read_value(const json& value, Reserve& out) {
  auto r = open_record<3>(value, "Reserve", {"id", "center", "radiusBlocks"});
  if (!r) return std::unexpected(std::move(r.error()));
  STRANDEL_TRY_READ(required(*r, 0, out.id));
  STRANDEL_TRY_READ(required(*r, 1, out.center));
  return required(*r, 2, out.radius_blocks);
}

Read read_value(const json& value, Geography& out) {
  // In the array form the outer array is the record and holds exactly one element, the list of
  // reserves. A bare list of two reserves therefore fails with a length error.
  auto r = open_record<1>(value, "Geography", {"reserves"});
  if (!r) return std::unexpected(std::move(r.error()));
  return required(*r, 0, out.reserves);
}

// Plans without geography or a materializer are accepted and leave those optionals empty; the
// other four members must be there.
Read read_value(const json& value, ApprovedPlan& out) {
  auto r = open_record<6>(value, "ApprovedPlan",
                          {"schema", "bundleFingerprint", "approval", "terrainSamples", "geography", "materializer"});
  if (!r) return std::unexpected(std::move(r.error()));
  STRANDEL_TRY_READ(required(*r, 0, out.schema));
  STRANDEL_TRY_READ(required(*r, 1, out.bundle_fingerprint));
  STRANDEL_TRY_READ(required(*r, 2, out.approval));
  STRANDEL_TRY_READ(required(*r, 3, out.terrain_samples));
  STRANDEL_TRY_READ(optional_member(*r, 4, out.geography));
  return optional_member(*r, 5, out.materializer);
}

// All nine members are required. The grid members sit directly in the facade, where a plan nests
// them under terrainSamples, so fault paths start at "samples" and not at
// "terrainSamples.samples".
Read read_value(const json& value, TerrainFacade& out) {
  auto r = open_record<9>(value, "TerrainFacade",
                          {"schema", "id", "contentSha256", "sourceBundleFingerprint", "bounds", "step", "width",
                           "depth", "samples"});
  if (!r) return std::unexpected(std::move(r.error()));
  STRANDEL_TRY_READ(required(*r, 0, out.schema));
  STRANDEL_TRY_READ(required(*r, 1, out.id));
  STRANDEL_TRY_READ(required(*r, 2, out.content_sha256));
  STRANDEL_TRY_READ(required(*r, 3, out.source_bundle_fingerprint));
  STRANDEL_TRY_READ(required(*r, 4, out.bounds));
  STRANDEL_TRY_READ(required(*r, 5, out.step));
  STRANDEL_TRY_READ(required(*r, 6, out.width));
  STRANDEL_TRY_READ(required(*r, 7, out.depth));
  return required(*r, 8, out.samples);
}

// Starts from a value-initialized T and returns it only when the whole read succeeded, so callers
// never see a partly filled record.
template <class T>
std::expected<T, std::string> read_record(const json& value) {
  T out{};
  if (auto read = read_value(value, out); !read) {
    const ReadError& e = read.error();
    // A fault in the root value itself has no path, and its message is returned alone.
    return std::unexpected(e.path.empty() ? e.message : e.message + " at `" + e.path + "`");
  }
  return out;
}

// Both ends count as inside. An absent value, NaN or an infinity is outside.
bool unit_range(const std::optional<double>& v) { return v && std::isfinite(*v) && *v >= 0.0 && *v <= 1.0; }

// The position of a sample as the end of a message, full stop included: "12,-40."
std::string at(const TerrainSample& s) { return std::to_string(s.x) + "," + std::to_string(s.z) + "."; }

}  // namespace

std::expected<ApprovedPlan, std::string> read_approved_plan(const json& value) {
  return read_record<ApprovedPlan>(value);
}

std::expected<TerrainFacade, std::string> read_terrain_facade(const json& value) {
  return read_record<TerrainFacade>(value);
}

std::expected<void, std::string> validate_grid(const Bounds& bounds, std::int64_t step, std::uint64_t width,
                                               std::uint64_t depth, std::span<const TerrainSample> samples,
                                               std::string_view label) {
  // Exact 128-bit arithmetic, so that no overflow can make a bad grid look consistent.
  using wide = __int128;
  // The product is capped instead of wrapping. A width of 2^33 and a depth of 2^31 would wrap to 0
  // and match an empty sample list. The depth test comes first to avoid dividing by zero.
  const std::uint64_t cells = depth != 0 && width > std::numeric_limits<std::uint64_t>::max() / depth
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : width * depth;
  // The bounds must be covered exactly: from -64 to 64 with step 4 takes a width of 32, since 128
  // = 32 * 4. The largest 64-bit width times the largest step still fits in 128 bits.
  const bool consistent =
      step > 0 && width != 0 && depth != 0 && samples.size() == cells &&
      wide(bounds.max_x_exclusive) - wide(bounds.min_x) == wide(width) * wide(step) &&
      wide(bounds.max_z_exclusive) - wide(bounds.min_z) == wide(depth) * wide(step);
  if (!consistent) return std::unexpected(std::string(label) + " grid dimensions are inconsistent.");
  // The width is known to be nonzero here, so the division and remainder below are defined.
  for (std::uint64_t k = 0; k < samples.size(); ++k) {
    const TerrainSample& s = samples[k];
    // Each index has one allowed position, x running fastest: with width 32, sample 33 is column 1
    // of row 1, one step from the minimum on both axes. Gaps, duplicates and swapped samples
    // therefore all fail, and an empty biome id gives the same message.
    if (wide(s.x) != wide(bounds.min_x) + wide(k % width) * wide(step) ||
        wide(s.z) != wide(bounds.min_z) + wide(k / width) * wide(step) || s.biome_id.empty())
      return std::unexpected(std::string(label) + " samples are not canonical row-major data.");
  }
  return {};
}

// Stricter than reading: the members that are optional in JSON must be present in a facade, and
// the first sample that falls short is named by its coordinates.
std::expected<void, std::string> validate_facade_categories(std::span<const TerrainSample> samples) {
  static constexpr std::array<std::string_view, 5> kDulmereClasses{"lake", "river", "rough", "mountain", "open_land"};
  for (const TerrainSample& s : samples) {
    if (!unit_range(s.mountain_influence) || !unit_range(s.roughness) || !unit_range(s.transition_influence) ||
        !s.flags || !s.region_id || !s.surface_class)
      return std::unexpected("Incomplete terrain facade semantics at " + at(s));
    // The class list binds this one region; samples of other regions may carry any class. Both
    // optionals were tested above, so they can be dereferenced.
    if (*s.region_id == "dulmere" &&
        std::find(kDulmereClasses.begin(), kDulmereClasses.end(), *s.surface_class) == kDulmereClasses.end())
      return std::unexpected("Unknown Dulmere surface class at " + at(s));
  }
  return {};
}

}  // namespace strandel::worldgen::vantrel_approved
