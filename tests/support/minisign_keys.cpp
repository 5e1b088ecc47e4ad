/*
 * Builds minisign key and signature files with libsodium's Ed25519. make_minisign_key_pair()
 * starts the library, and its keys then sign the data and, a second time, that signature together
 * with the trusted comment.
 */
#include "tests/support/minisign_keys.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "common/hash.hpp"

namespace strandel::testing {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string MinisignKeyPair::public_key_text() const {
  // 2 + 8 + 32 bytes make 42, which base64 turns into 56 characters with no padding.
  std::vector<std::uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key_id.begin(), key_id.end());
  raw.insert(raw.end(), public_key.begin(), public_key.end());
  return base64_encode(raw);
}

std::string MinisignKeyPair::public_key_file() const {
  return "untrusted comment: minisign public key\n" + public_key_text() + "\n";
}

MinisignKeyPair make_minisign_key_pair() {
  // A repeated sodium_init() returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  MinisignKeyPair pair;
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  randombytes_buf(pair.key_id.data(), pair.key_id.size());
  return pair;
}

std::string minisign_signature_file(const MinisignKeyPair& key, std::string_view data,
                                    const MinisignSignOptions& options) {
  std::array<std::uint8_t, 64> signature{};
  if (options.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    // Unkeyed BLAKE2b at 64 bytes; the signature then covers the digest instead of the data.
    crypto_generichash(digest.data(), digest.size(), bytes_of(data).data(), data.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), key.secret_key.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, bytes_of(data).data(), data.size(), key.secret_key.data());
  }
  std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(options.prehashed ? 'D' : 'd')};
  line.insert(line.end(), key.key_id.begin(), key.key_id.end());
  line.insert(line.end(), signature.begin(), signature.end());

  // The second signature covers the 64 raw signature bytes followed by the trusted comment's text,
  // without its label or newline. Changing either breaks it; the untrusted comment is covered by
  // neither signature.
  std::string global(signature.begin(), signature.end());
  global += options.trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
  crypto_sign_detached(global_signature.data(), nullptr, bytes_of(global).data(), global.size(),
                       key.secret_key.data());
  return "untrusted comment: " + options.untrusted_comment + "\n" + base64_encode(line) + "\n" +
         "trusted comment: " + options.trusted_comment + "\n" + base64_encode(global_signature) + "\n";
}

std::string channel_signature(std::string_view signature_file) { return base64_encode(bytes_of(signature_file)); }

}  // namespace strandel::testing
