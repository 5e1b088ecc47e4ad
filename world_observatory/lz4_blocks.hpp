#pragma once
// The LZ4 block stream the game writes for region-file-compression=lz4 (the
// stream of the Java LZ4 library, not the LZ4 frame format). Each block is
//   "LZ4Block", a token (method 0x10 stored or 0x20 LZ4 in the high nibble,
//   log2(block size) - 10 in the low one), the compressed and the original
//   length (32-bit little-endian), and the XXH32 of the original bytes (seed
//   0x9747b28c, top four bits cleared), then the compressed bytes;
// the stream ends with an empty block (both lengths and the checksum zero).
// Bytes after the end block are ignored.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace strandel {

inline constexpr std::uint32_t kLz4BlockChecksumSeed = 0x9747b28c;

// The checksum a block header carries for these original bytes.
std::uint32_t lz4_block_checksum(std::span<const std::uint8_t> original);

// Decodes the whole stream into the first bytes of `out` (grown as needed),
// at most limit + 1 of them (one past the limit tells "too large"), and
// answers their count. Errors are sentences without a prefix. `written`,
// when given, is set to the bytes the stream decoded to, for a failure too:
// as far as a broken block decoded, whatever its header claims.
std::expected<std::size_t, std::string> decode_lz4_block_stream(std::span<const std::uint8_t> input, std::size_t limit,
                                                                std::vector<std::uint8_t>& out,
                                                                std::size_t* written = nullptr);

}  // namespace strandel
