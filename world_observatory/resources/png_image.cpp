#include "world_observatory/resources/png_image.hpp"

#include <spng.h>

#include <memory>

#include <fmt/format.h>

namespace strandel {

std::expected<RgbaImage, PngDecodeError> decode_png_rgba(std::string_view bytes) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return std::unexpected(PngDecodeError{true, "out of memory"});
  auto header_error = [](int code) { return std::unexpected(PngDecodeError{true, spng_strerror(code)}); };
  // The decoder refuses wider images before allocating anything for them.
  if (int e = spng_set_image_limits(ctx.get(), kMaxPngWidth, 0x7fffffffu)) return header_error(e);
  if (int e = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return header_error(e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return header_error(e);
  const std::uint64_t size = std::uint64_t{ihdr.width} * ihdr.height * 4;
  if (size > kMaxPngRgbaBytes)
    return std::unexpected(PngDecodeError{
        true, fmt::format("image of {} x {} pixels exceeds the {} MiB decoding limit", ihdr.width, ihdr.height,
                          kMaxPngRgbaBytes >> 20)});
  std::size_t out_size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &out_size)) return header_error(e);
  RgbaImage image{ihdr.width, ihdr.height, std::vector<std::uint8_t>(out_size)};
  if (int e = spng_decode_image(ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return std::unexpected(PngDecodeError{false, spng_strerror(e)});
  return image;
}

}  // namespace strandel
