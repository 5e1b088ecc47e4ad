#include "world_observatory/lz4_blocks.hpp"

#include <lz4.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace strandel {

namespace {

constexpr std::uint8_t kMagic[8] = {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'};
constexpr std::size_t kHeaderBytes = sizeof(kMagic) + 1 + 4 + 4 + 4;
constexpr std::uint8_t kMethodStored = 0x10;
constexpr std::uint8_t kMethodLz4 = 0x20;
constexpr unsigned kLevelBase = 10;
// The most an LZ4 block decodes to for each of its bytes: a match grows by
// at most 255 for each length byte it spends.
constexpr std::size_t kMaxExpansion = 255;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// How many bytes an LZ4 block decodes to before it breaks, at most `room`:
// its sequences walked without writing them, up to the first that reaches
// back before the block's start or runs past its end. liblz4 only says that
// a block failed, and a failed block costs what it decoded, not what its
// header claims.
std::size_t lz4_block_reach(std::span<const std::uint8_t> block, std::size_t room) {
  std::size_t at = 0;
  std::size_t made = 0;
  // A length: its four bits, and while they are all set, each next byte
  // added until one is not 255.
  const auto length = [&](std::size_t bits) -> std::optional<std::size_t> {
    if (bits != 15) return bits;
    std::uint8_t more = 255;
    while (more == 255) {
      if (at == block.size()) return std::nullopt;
      more = block[at++];
      bits += more;
    }
    return bits;
  };
  while (at < block.size() && made < room) {
    const std::uint8_t token = block[at++];
    const auto literals = length(token >> 4);
    if (!literals || *literals > block.size() - at) break;
    made += *literals;
    at += *literals;
    if (block.size() - at < 2) break;  // the last sequence holds literals only
    const std::size_t offset = block[at] | (std::size_t(block[at + 1]) << 8);
    at += 2;
    const auto match = length(token & 0x0F);
    if (offset > made || !match) break;
    made += *match + 4;
  }
  return std::min(made, room);
}

}  // namespace

std::uint32_t lz4_block_checksum(std::span<const std::uint8_t> original) {
  return static_cast<std::uint32_t>(XXH32(original.data(), original.size(), kLz4BlockChecksumSeed)) & 0x0FFFFFFFu;
}

std::expected<std::size_t, std::string> decode_lz4_block_stream(std::span<const std::uint8_t> input, std::size_t limit,
                                                                std::vector<std::uint8_t>& out,
                                                                std::size_t* written) {
  std::size_t produced = 0;
  std::size_t scratch = 0;
  std::size_t& wrote = written ? *written : scratch;
  wrote = 0;
  std::size_t at = 0;
  for (;;) {
    if (input.size() - at < kHeaderBytes) return std::unexpected(std::string("compressed stream ended before its end marker"));
    const std::uint8_t* header = input.data() + at;
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
      return std::unexpected("LZ4 block at byte " + std::to_string(at) + " does not start with LZ4Block");
    }
    const std::uint8_t token = header[8];
    const std::uint8_t method = token & 0xF0;
    const std::uint64_t block_size = std::uint64_t(1) << (kLevelBase + (token & 0x0F));
    const std::uint32_t compressed = le32(header + 9);
    const std::uint32_t original = le32(header + 13);
    const std::uint32_t checksum = le32(header + 17);
    at += kHeaderBytes;
    const bool lengths_fit = compressed <= std::uint32_t(std::numeric_limits<std::int32_t>::max()) &&
                             original <= block_size && (original == 0) == (compressed == 0) &&
                             (method != kMethodStored || original == compressed);
    if ((method != kMethodStored && method != kMethodLz4) || !lengths_fit) {
      return std::unexpected("LZ4 block at byte " + std::to_string(at - kHeaderBytes) + " has an invalid header");
    }
    if (original == 0) {
      if (checksum != 0) return std::unexpected(std::string("LZ4 end block carries a checksum"));
      return produced;
    }
    if (input.size() - at < compressed) {
      return std::unexpected(std::string("compressed stream ended before its end marker"));
    }
    // A header that claims more than its block's bytes can decode to gets
    // only the room they can fill: a damaged one costs no more memory than
    // its bytes.
    const std::size_t room =
        method == kMethodStored ? original : std::min<std::size_t>(original, kMaxExpansion * compressed);
    if (produced + room > limit) return limit + 1;  // too large: no need to decode it
    if (out.size() < produced + room) out.resize(std::min(limit, std::max(produced + room, 2 * out.size())));
    std::uint8_t* target = out.data() + produced;
    const std::span<const std::uint8_t> block = input.subspan(at, compressed);
    if (method == kMethodStored) {
      std::memcpy(target, block.data(), original);
    } else {
      const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                              reinterpret_cast<char*>(target), static_cast<int>(compressed),
                                              static_cast<int>(room));
      if (decoded != static_cast<int>(original)) {
        wrote = produced + (decoded >= 0 ? std::size_t(decoded) : lz4_block_reach(block, room));
        return std::unexpected("LZ4 block at byte " + std::to_string(at - kHeaderBytes) + " is corrupt");
      }
    }
    wrote = produced + original;  // a block whose checksum fails decoded all of it
    if (lz4_block_checksum({target, original}) != checksum) {
      return std::unexpected("LZ4 block at byte " + std::to_string(at - kHeaderBytes) + " fails its checksum");
    }
    at += compressed;
    produced += original;
  }
}

}  // namespace strandel
