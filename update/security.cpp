/*
 * Checks minisign signatures over memory or over a file, computes a file's SHA-256 digest, and
 * creates files that must be new. Both signature routes run check_signature first, then hash the
 * content with unkeyed 64-byte BLAKE2b, then hand the digest to verify_prehashed. The order
 * matters: check_signature initialises libsodium before the other calls into it, and turns away
 * malformed text or a foreign key before the cost of hashing. Failures travel as message strings
 * in std::expected, and no state is kept here between calls.
 */
#include "update/security.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/file_digest.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace strandel {

namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The key's two algorithm bytes are checked while decoding and then dropped; key_id serves to
// match a signature to its key.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Unlike the key, the signature keeps its algorithm bytes, because check_signature narrows the
// choice further after parsing.
struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Splits the decoded key by fixed offsets: 2 algorithm bytes, 8 of key id and 32 of key make 42,
// which is what 56 base64 characters without padding decode to (56 / 4 * 3).
std::expected<MinisignKey, std::string> decode_key(std::string_view text) {
  auto bytes = base64_decode(text);
  // The size test stands before the indexing, so short input never reaches bytes 0 and 1.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
    return std::unexpected(std::string(kInvalidEncoding));
  MinisignKey out;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, out.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), out.key.begin());
  return out;
}

// Reads four lines by position: an untrusted comment whose content is not examined, the signature,
// the trusted comment and the global signature.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    // Without a newline, find gives npos and substr takes the whole rest, so a last line with no
    // line end still counts. Text that does end in a newline adds one empty line, which is why the
    // check below asks for at least four lines rather than exactly four.
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return std::unexpected(std::string(kInvalidEncoding));
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the copies below rely on these
  // exact sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected(std::string(kInvalidEncoding));
  MinisignSignature out;
  std::copy(sig->begin(), sig->begin() + 2, out.algorithm.begin());
  std::copy(sig->begin() + 2, sig->begin() + 10, out.key_id.begin());
  std::copy(sig->begin() + 10, sig->end(), out.signature.begin());
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  // The prefix is cut off because the global signature covers the comment's text without it.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  // Both "Ed" and "ED" pass here; check_signature refuses "Ed" later with its own message.
  if (out.algorithm[0] != 'E' || (out.algorithm[1] != 'd' && out.algorithm[1] != 'D'))
    return std::unexpected(std::string("This signature algorithm is not supported by this implementation"));
  return out;
}

struct CheckedSignature {
  MinisignKey key;
  MinisignSignature signature;
};

// Steps up to the key and algorithm checks, which come before any hashing.
std::expected<CheckedSignature, std::string> check_signature(std::string_view signature_text,
                                                             std::string_view public_key) {
  // sodium_init may be called repeatedly: it returns 1 when the library is already set up, so just
  // a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("Cannot initialise the signature library"));
  auto key = decode_key(public_key);
  if (!key) return std::unexpected("Invalid embedded update public key: " + key.error());
  auto decoded = base64_decode(std::string(trim_white_space(signature_text)));
  if (!decoded) return std::unexpected("Invalid base64 update signature: " + decoded.error());
  std::string text(decoded->begin(), decoded->end());
  if (!is_valid_utf8(text)) return std::unexpected("Invalid UTF-8 update signature: " + std::string(kInvalidUtf8Text));
  auto signature = parse_signature(text);
  if (!signature) return std::unexpected("Invalid update signature: " + signature.error());
  const std::string failed = "Update signature verification failed: ";
  // Comparing the ids gives a clear message for a wrong key; it proves nothing about the content,
  // which rests on the two checks in verify_prehashed.
  if (signature->key_id != key->key_id)
    return std::unexpected(failed + "The signature was created with a different key than the one provided");
  // The first letter is known to be 'E' from parse_signature. 'D' means the signature was made
  // over the BLAKE2b digest, which is what verify_prehashed is given; 'd' would mean the raw data.
  if (signature->algorithm[1] != 'D') return std::unexpected(failed + "Unexpected signature algorithm");
  return CheckedSignature{*key, std::move(*signature)};
}

// Needs a digest of exactly the signed content and a CheckedSignature from check_signature. Both
// signatures must hold under the same key, and either failure gives the same message.
std::expected<void, std::string> verify_prehashed(const CheckedSignature& checked,
                                                  const std::array<std::uint8_t, 64>& digest) {
  const std::string failed = "Update signature verification failed: The signature verification failed";
  const auto& sig = checked.signature;
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), checked.key.key.data()) != 0)
    return std::unexpected(failed);
  // The global signature covers the 64 raw signature bytes followed by the comment, so a 20-byte
  // comment gives an 84-byte message. This ties the comment to this one signature: neither can be
  // exchanged alone.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), checked.key.key.data()) != 0)
    return std::unexpected(failed);
  return {};
}

std::string error_text(const std::filesystem::path& path, std::string_view what, int error) {
  return std::string(what) + path_text(path) + ": " + system_error_text(error);
}

}  // namespace

std::expected<void, std::string> verify_minisign_with_key(std::span<const std::uint8_t> data,
                                                          std::string_view signature_text,
                                                          std::string_view public_key) {
  auto checked = check_signature(signature_text, public_key);
  if (!checked) return std::unexpected(checked.error());
  std::array<std::uint8_t, 64> digest{};
  // The null key and the 64-byte length must stay the same as in the file version, or one
  // signature would no longer fit both routes.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return verify_prehashed(*checked, digest);
}

std::expected<void, std::string> verify_minisign_with_key(std::string_view data, std::string_view signature_text,
                                                          std::string_view public_key) {
  return verify_minisign_with_key(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), signature_text,
      public_key);
}

std::expected<void, std::string> verify_minisign_file_with_key(const std::filesystem::path& path,
                                                               std::string_view signature_text,
                                                               std::string_view public_key) {
  auto checked = check_signature(signature_text, public_key);
  if (!checked) return std::unexpected(checked.error());
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(error_text(path, "Cannot open ", errno));
  crypto_generichash_state state;
  // BLAKE2b mixes the output length into its starting state, so 64 has to be given here as well as
  // at the final call; another length would give an unrelated digest, not a shortened one.
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<std::uint8_t> block(1 << 17);
  for (;;) {
    ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0) return std::unexpected(error_text(path, "Cannot hash ", errno));
    if (n == 0) break;
    // A read may return less than the 131072-byte block, so n bytes are hashed, not the block's
    // size; the rest still holds older data.
    crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
  }
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return verify_prehashed(*checked, digest);
}

// Size and digest come from one call on one descriptor, so a rename of the path in between cannot
// mix two files.
std::expected<UpdateFileDigest, std::string> sha256_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(error_text(path, "Cannot open ", errno));
  auto digest = sha256_of_fd(fd.get());
  if (!digest) return std::unexpected("Cannot hash " + path_text(path) + ": " + system_error_text(digest.error()));
  return UpdateFileDigest{digest->size, to_hex(digest->sha256)};
}

// Success is returned once both the write and the sync have succeeded. The opening words of the
// first error are fixed, and the system text after them gives the actual reason.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto fd = open_own_record(path.c_str(), O_WRONLY | O_EXCL);
  if (!fd) return std::unexpected(error_text(path, "Refusing to overwrite ", fd.error().value()));
  if (auto w = write_all(fd->get(), bytes); !w)
    return std::unexpected("Cannot write " + path_text(path) + ": " + system_error_text(w.error()));
  if (auto s = sync_fd(fd->get()); !s)
    return std::unexpected("Cannot sync " + path_text(path) + ": " + system_error_text(s.error()));
  return {};
}

}  // namespace strandel
