/*
 * Decodes PNG bytes to RGBA8 with libspng, either into one buffer or row by row through a
 * callback. Both ways start in open_png, which applies the size limits before pixel memory is
 * allocated, and its failures carry in_header = true while later ones carry false.
 */
#include "world_observatory/resources/png_image.hpp"

#include <spng.h>

#include <memory>

#include <fmt/format.h>

namespace strandel {

namespace {

using Context = std::unique_ptr<spng_ctx, void (*)(spng_ctx*)>;

std::unexpected<PngDecodeError> header_error(int code) { return std::unexpected(PngDecodeError{true, spng_strerror(code)}); }

// A decoder over the bytes whose header passed the size limits, with the
// header and the size of its decoded RGBA image.
struct OpenPng {
  // A function-pointer deleter has no usable default, so even the empty state has to name it.
  Context ctx{nullptr, &spng_ctx_free};
  spng_ihdr ihdr{};
  std::size_t rgba_size = 0;
};

std::expected<OpenPng, PngDecodeError> open_png(std::string_view bytes) {
  OpenPng png{Context(spng_ctx_new(0), &spng_ctx_free), {}, 0};
  if (!png.ctx) return std::unexpected(PngDecodeError{true, "out of memory"});
  // The decoder refuses wider images before allocating anything for them.
  if (int e = spng_set_image_limits(png.ctx.get(), kMaxPngWidth, 0x7fffffffu)) return header_error(e);
  if (int e = spng_set_png_buffer(png.ctx.get(), bytes.data(), bytes.size())) return header_error(e);
  if (int e = spng_get_ihdr(png.ctx.get(), &png.ihdr)) return header_error(e);
  // Widened to 64 bits before multiplying, as 32 bits could wrap. At the full width of 8192 a row
  // takes 32768 bytes, so 8192 rows just reach 256 MiB and 8193 are refused.
  const std::uint64_t size = std::uint64_t{png.ihdr.width} * png.ihdr.height * 4;
  if (size > kMaxPngRgbaBytes)
    return std::unexpected(PngDecodeError{
        true, fmt::format("image of {} x {} pixels exceeds the {} MiB decoding limit", png.ihdr.width,
                          png.ihdr.height, kMaxPngRgbaBytes >> 20)});
  if (int e = spng_decoded_image_size(png.ctx.get(), SPNG_FMT_RGBA8, &png.rgba_size)) return header_error(e);
  return png;
}

}  // namespace

std::expected<RgbaImage, PngDecodeError> decode_png_rgba(std::string_view bytes) {
  auto png = open_png(bytes);
  if (!png) return std::unexpected(std::move(png.error()));
  RgbaImage image{png->ihdr.width, png->ihdr.height, std::vector<std::uint8_t>(png->rgba_size)};
  // SPNG_DECODE_TRNS applies the transparency chunk; without it such pixels would come out opaque.
  if (int e = spng_decode_image(png->ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return std::unexpected(PngDecodeError{false, spng_strerror(e)});
  return image;
}

std::expected<PngSize, PngDecodeError> decode_png_rows(
    std::string_view bytes, const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& row) {
  auto png = open_png(bytes);
  if (!png) return std::unexpected(std::move(png.error()));
  const PngSize size{png->ihdr.width, png->ihdr.height};
  const std::size_t stride = std::size_t{size.width} * 4;
  if (png->ihdr.interlace_method != 0) {
    // Interlaced rows arrive pass by pass, each with part of its pixels:
    // those few images are decoded whole.
    auto image = decode_png_rgba(bytes);
    if (!image) return std::unexpected(std::move(image.error()));
    for (std::uint32_t y = 0; y < size.height; ++y)
      row(y, std::span<const std::uint8_t>(image->rgba).subspan(y * stride, stride));
    return size;
  }
  // With no output buffer and the progressive flag this call only prepares the decoder; the loop
  // below pulls the rows.
  if (int e = spng_decode_image(png->ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
    return std::unexpected(PngDecodeError{false, spng_strerror(e)});
  // One buffer serves all rows, so the callback must copy whatever it wants to keep.
  std::vector<std::uint8_t> line(stride);
  int e = 0;
  do {
    spng_row_info info{};
    if ((e = spng_get_row_info(png->ctx.get(), &info))) break;
    e = spng_decode_row(png->ctx.get(), line.data(), line.size());
    // The last row arrives together with SPNG_EOI, so that code still delivers a row before it
    // ends the loop.
    if (e == 0 || e == SPNG_EOI) row(info.row_num, line);
  } while (e == 0);
  // Rows handed out before the failure are not taken back: the caller has to drop what it gathered
  // from them.
  if (e != SPNG_EOI) return std::unexpected(PngDecodeError{false, spng_strerror(e)});
  return size;
}

}  // namespace strandel
