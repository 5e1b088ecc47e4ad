#pragma once
// Minisign keys and signatures made with libsodium inside a test, in the
// formats the minisign tool reads and writes, and in the release channel's
// form (the base64 of a whole signature file).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace strandel::testing {

struct MinisignKeyPair {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  // The 56-character key line ("RW..."), base64 of "Ed", key id, key.
  std::string public_key_text() const;
  // A minisign .pub file: an untrusted comment line, then the key line.
  std::string public_key_file() const;
};

MinisignKeyPair make_minisign_key_pair();

struct MinisignSignOptions {
  bool prehashed = true;  // "ED" over BLAKE2b-512 of the data; false: legacy "Ed" over the data
  std::string trusted_comment = "timestamp:1781000000\tfile:update.qrnupdate\thashed";
  std::string untrusted_comment = "signature from minisign secret key";
};

// The text of a .minisig file for the data.
std::string minisign_signature_file(const MinisignKeyPair& key, std::string_view data,
                                    const MinisignSignOptions& options = {});

// What the release channel serves as "<file>.sig": the base64 of that text.
std::string channel_signature(std::string_view signature_file);

}  // namespace strandel::testing
