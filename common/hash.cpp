/*
 * Computes digests through OpenSSL and base64 through libsodium, with hex done by hand. The
 * one-shot functions share one template, while Sha256Stream keeps an OpenSSL context from
 * construction to destruction, for data that comes in pieces: any number of updates, then one
 * finish.
 */
#include "common/hash.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <stdexcept>

namespace strandel {

namespace {
// N must be the digest's own length: a mismatch throws, so a short or partly filled array is never
// returned.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, const void* data, std::size_t size) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(data, size, out.data(), &len, md, nullptr) != 1 || len != N) {
    throw std::runtime_error("digest computation failed");
  }
  return out;
}
}  // namespace

Sha256 sha256(std::span<const std::uint8_t> bytes) { return digest<32>(EVP_sha256(), bytes.data(), bytes.size()); }
Sha256 sha256(std::string_view text) { return digest<32>(EVP_sha256(), text.data(), text.size()); }
Md5 md5(std::string_view text) { return digest<16>(EVP_md5(), text.data(), text.size()); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("digest initialisation failed");
  }
}
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
void Sha256Stream::update(std::string_view text) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), text.data(), text.size());
}
// Ends the stream; the context is not set up again, so a further digest needs a new object.
Sha256 Sha256Stream::finish() {
  Sha256 out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High half first, so 0xAF gives "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // The length from libsodium counts the terminating NUL: 3 bytes ask for 5 characters and leave 4
  // after the trim.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // drop the terminating NUL
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  // Four characters carry at most three bytes; the extra 3 cover an incomplete last group.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still report success, so
  // the whole text must be shown to be consumed.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("invalid base64 text"));
  }
  out.resize(len);
  return out;
}

}  // namespace strandel
