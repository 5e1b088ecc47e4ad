#pragma once
// Digests and encodings used across the program.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

using Sha256 = std::array<std::uint8_t, 32>;
using Md5 = std::array<std::uint8_t, 16>;

Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 sha256(std::string_view text);
Md5 md5(std::string_view text);

// Incremental SHA-256 for streamed files.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  Sha256 finish();

 private:
  void* ctx_;
};

std::string to_hex(std::span<const std::uint8_t> bytes);  // lower case

// Standard base64 with padding. Decoding rejects anything else
// (whitespace included) with a message.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace strandel
