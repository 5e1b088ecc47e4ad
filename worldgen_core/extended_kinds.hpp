#pragma once
// Reading the density functions of the outside "moredfs:" namespace:
// coordinates, arithmetic, distances, derivatives, grids and image lookups.
// Names this evaluator does not know evaluate to zero, with a warning printed
// once per process and name.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen {

struct ParseContext;

// `name` is the text after "moredfs:".
std::expected<DfPtr, std::string> parse_mdf(std::string_view name, const json& object, ParseContext& context);

// Prints "[qrn] MDF node 'moredfs:<name>' is <status> and computes 0; ..."
// to standard error the first time a name is met in this process. Returns
// whether it printed.
bool warn_unsupported_mdf(std::string_view name);

// The frame of "single_channel_image_tessellation": base64 of one zlib stream
// holding x_size * z_size bytes. Input is capped: the text at
// kMaxTessellationText characters, the frame at kMaxTessellationFrame bytes,
// and inflation stops one byte past the expected size.
inline constexpr std::size_t kMaxTessellationText = 64u << 20;
inline constexpr std::int64_t kMaxTessellationFrame = 256 << 20;
std::expected<ByteFrame, std::string> decode_tessellation_frame(const json& object, std::int32_t x_size,
                                                                std::int32_t z_size);

// An integral JSON number that fits in 32 bits; anything else (2.0 included) is 0.
std::int32_t int_field(const json& object, std::string_view key);
// A JSON number as a double, else the fallback.
double mdf_read_number(const json& object, std::string_view key, double fallback);
// The plural key's array, else (when the plural key is missing) the singular
// key's; a plural key that is not an array gives no points.
std::expected<std::vector<DfPtr>, std::string> parse_point_list(const json& object, std::string_view plural,
                                                                std::string_view singular, ParseContext& context);
// {"step": int, "direction": density function}; a missing or non-object
// member gives step 0 and the constant zero.
std::expected<std::pair<std::int32_t, DfPtr>, std::string> parse_derivative_component(const json& object,
                                                                                     std::string_view key,
                                                                                     ParseContext& context);

}  // namespace strandel::worldgen
