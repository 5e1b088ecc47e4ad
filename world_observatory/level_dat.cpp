#include "world_observatory/level_dat.hpp"

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/region_file.hpp"

namespace strandel {

std::expected<std::vector<std::uint8_t>, std::string> read_level_dat(const std::filesystem::path& world_root) {
  auto raw = read_file_bytes(world_root / "level.dat", kLevelDatMaxBytes);
  if (!raw) return std::unexpected("could not read level.dat: " + system_error_text(raw.error().value()));
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size());
  if (data.size() < 2 || data[0] != 0x1f || data[1] != 0x8b) return std::vector<std::uint8_t>(data.begin(), data.end());
  auto out = inflate_capped(data, DeflateWrapper::gzip, kLevelDatMaxBytes);
  if (!out) return std::unexpected("could not decompress level.dat: " + out.error());
  if (out->size() > kLevelDatMaxBytes) {
    return std::unexpected("could not decompress level.dat: more than " + std::to_string(kLevelDatMaxBytes >> 20) +
                           " MiB of data");
  }
  return out;
}

}  // namespace strandel
