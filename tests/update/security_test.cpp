/*
 * Tests signature verification, file hashing and create-only file writing from
 * update/security.hpp. Keys and signatures are made by the test helpers, then data, key or
 * signature is altered and the exact refusal text is compared. The interop tests run the installed
 * minisign program in both directions, so that the helpers and the verifier cannot merely agree
 * with each other on a wrong format. The remaining tests use real files and expect the system's
 * own error text, with its Linux error number, at the end of a failure.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/hash.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/minisign_keys.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/update/error_text.hpp"
#include "update/security.hpp"

namespace strandel {
namespace {

namespace fs = std::filesystem;
using testing::channel_signature;
using testing::make_minisign_key_pair;
using testing::minisign_signature_file;
using testing::MinisignSignOptions;

const std::string kData = R"({"schema":"vqk.qrn.update-manifest.v1"})";
// Prefix of refusals that come after key and signature were parsed; parse failures start with
// "Invalid" instead.
const std::string kFailed = "Update signature verification failed: ";

TEST(MinisignSignature, TestMadeSignatureVerifies) {
  auto key = make_minisign_key_pair();
  auto sig = channel_signature(minisign_signature_file(key, kData));
  EXPECT_TRUE(verify_minisign_with_key(kData, sig, key.public_key_text()));
  // White space around the encoded signature is tolerated: spaces before it, a line end or CR LF
  // after it.
  EXPECT_TRUE(verify_minisign_with_key(kData, "  " + sig + "\n", key.public_key_text()));
  EXPECT_TRUE(verify_minisign_with_key(kData, sig + "\r\n", key.public_key_text()));
}

TEST(MinisignSignature, EachRefusalHasItsText) {
  auto key = make_minisign_key_pair();
  auto other = make_minisign_key_pair();
  const std::string file = minisign_signature_file(key, kData);
  const std::string good = channel_signature(file);
  std::string changed_data = kData;
  // Flips the lowest bit of one byte, turning the 'c' of "schema" into 'b'; the length stays the
  // same.
  changed_data[3] ^= 1;
  MinisignSignOptions legacy;
  // A signature over the data itself instead of its hash. It is made with the right key and still
  // refused, for its algorithm.
  legacy.prehashed = false;
  // A trusted comment changed after signing.
  std::string changed_comment = file;
  // "timestamp:" has 10 characters, so this overwrites the first digit after it. That digit must
  // not be a 2 already, or the comment would stay as it was signed.
  changed_comment.replace(changed_comment.find("timestamp:") + 10, 1, "2");
  // A key line of the wrong length (one byte short, still valid base64).
  auto key_bytes = *base64_decode(key.public_key_text());
  key_bytes.pop_back();
  const std::string short_key = base64_encode(key_bytes);
  struct Case {
    const char* name;
    // An error ending in ": " is compared as a prefix, because a detail from the decoder follows
    // it; others must match whole.
    std::string data, signature, public_key, error;
  };
  // A channel signature is the base64 of a whole signature file, so the raw file fails at the
  // first decoding. For "three lines", rfind starts before the final line end and finds the one
  // that ends the third line; cutting there drops the fourth line.
  const std::vector<Case> cases = {
      {"another key", kData, channel_signature(minisign_signature_file(other, kData)), key.public_key_text(),
       kFailed + "The signature was created with a different key than the one provided"},
      {"legacy", kData, channel_signature(minisign_signature_file(key, kData, legacy)), key.public_key_text(),
       kFailed + "Unexpected signature algorithm"},
      {"data changed", changed_data, good, key.public_key_text(), kFailed + "The signature verification failed"},
      {"trusted comment changed", kData, channel_signature(changed_comment), key.public_key_text(),
       kFailed + "The signature verification failed"},
      {"raw signature file", kData, file, key.public_key_text(), "Invalid base64 update signature: "},
      {"key of wrong length", kData, good, short_key,
       "Invalid embedded update public key: Invalid encoding in minisign data"},
      {"not base64 key", kData, good, "not a key", "Invalid embedded update public key: Invalid encoding in minisign data"},
      {"three lines", kData, channel_signature(file.substr(0, file.rfind('\n', file.size() - 2))), key.public_key_text(),
       "Invalid update signature: Invalid encoding in minisign data"},
      {"other algorithm", kData,
       channel_signature(
           file.substr(0, file.find('\n') + 1) +
           base64_encode([&] {
             // Decodes the second line, which holds the signature and begins with a two-letter
             // algorithm tag. Changing the second letter to X gives neither the legacy nor the
             // prehashed tag. The line is encoded again and put back between the untouched first
             // line and the rest, so the file still parses up to the tag.
             auto line = *base64_decode(file.substr(file.find('\n') + 1, file.find('\n', file.find('\n') + 1) - file.find('\n') - 1));
             line[1] = 'X';
             return line;
           }()) +
           file.substr(file.find('\n', file.find('\n') + 1))),
       key.public_key_text(), "Invalid update signature: This signature algorithm is not supported by this implementation"},
      {"not UTF-8", kData, base64_encode(std::vector<std::uint8_t>{0xff, 0xfe, 0x0a}), key.public_key_text(),
       "Invalid UTF-8 update signature: "},
  };
  for (const auto& c : cases) {
    auto result = verify_minisign_with_key(c.data, c.signature, c.public_key);
    ASSERT_FALSE(result) << c.name;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}

TEST(MinisignSignature, FileFormHashesTheFileInAStream) {
  testing::TempDir dir;
  auto key = make_minisign_key_pair();
  // The one different byte in the middle keeps the content from being uniform; in a file of equal
  // bytes, blocks hashed in the wrong order would go unnoticed.
  std::string archive(300'000, 'z');
  archive[150'000] = 'a';
  testing::write_file(dir / "update.qrnupdate", archive);
  auto sig = channel_signature(minisign_signature_file(key, archive));
  EXPECT_TRUE(verify_minisign_file_with_key(dir / "update.qrnupdate", sig, key.public_key_text()));
  // The size stays 300,000 bytes, so the refusal can come only from the content.
  archive[0] = 'y';
  testing::write_file(dir / "update.qrnupdate", archive);
  EXPECT_EQ(testing::error_text(verify_minisign_file_with_key(dir / "update.qrnupdate", sig, key.public_key_text())),
            kFailed + "The signature verification failed");
  EXPECT_TRUE(testing::error_text(verify_minisign_file_with_key(dir / "missing", sig, key.public_key_text()))
                  .starts_with("Cannot open " + (dir / "missing").string() + ": "));
}

// Debian's minisign: signed there, verified here, and the other way round.
fs::path minisign_program() {
  for (auto folder : {"/usr/bin", "/usr/local/bin"})
    if (fs::exists(fs::path(folder) / "minisign")) return fs::path(folder) / "minisign";
  // An empty path means not installed; the interop tests fail on it rather than skip.
  return {};
}

// Reads the output to its end before waiting, so the child cannot block on a full pipe. Without an
// exit status the result is -1, which fails the runs that expect 0.
int run_minisign(const std::vector<std::string>& args) {
  testing::ChildProcess child(minisign_program(), args, {}, {}, true);
  while (child.read_line(std::chrono::seconds(30))) {
  }
  return child.wait(std::chrono::seconds(30)).value_or(-1);
}

TEST(MinisignInterop, SignedByMinisignVerifiesHere) {
  ASSERT_FALSE(minisign_program().empty()) << "minisign is not installed (scripts/setup.sh installs it)";
  testing::TempDir dir;
  testing::write_file(dir / "latest.json", kData);
  // -W makes a key without a password, so no prompt can hold up the run. The signing step below
  // then writes latest.json.minisig beside the data.
  ASSERT_EQ(run_minisign({"-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()}), 0);
  ASSERT_EQ(run_minisign({"-S", "-s", (dir / "key.sec").string(), "-m", (dir / "latest.json").string()}), 0);
  std::string pub = testing::read_file(dir / "key.pub");
  // The public key file has a comment line first and the key on the second line; the verifier
  // takes the key line alone.
  std::string key_line = pub.substr(pub.find('\n') + 1);
  key_line = key_line.substr(0, key_line.find('\n'));
  std::string sig_file = testing::read_file(dir / "latest.json.minisig");
  EXPECT_TRUE(verify_minisign_with_key(kData, channel_signature(sig_file), key_line));
  EXPECT_TRUE(verify_minisign_file_with_key(dir / "latest.json", channel_signature(sig_file), key_line));
  // White space is forgiven around the signature but not in the data: one added space is refused.
  EXPECT_FALSE(verify_minisign_with_key(kData + " ", channel_signature(sig_file), key_line));
}

TEST(MinisignInterop, SignedHereVerifiesWithMinisign) {
  ASSERT_FALSE(minisign_program().empty()) << "minisign is not installed (scripts/setup.sh installs it)";
  testing::TempDir dir;
  auto key = make_minisign_key_pair();
  testing::write_file(dir / "latest.json", kData);
  testing::write_file(dir / "key.pub", key.public_key_file());
  // minisign -V looks for the signature at the data file's name plus ".minisig" when given no
  // other, so this name matters.
  testing::write_file(dir / "latest.json.minisig", minisign_signature_file(key, kData));
  EXPECT_EQ(run_minisign({"-V", "-p", (dir / "key.pub").string(), "-m", (dir / "latest.json").string()}), 0);
  // The signature file stays as it was; the data alone changes.
  testing::write_file(dir / "latest.json", kData + "x");
  EXPECT_NE(run_minisign({"-V", "-p", (dir / "key.pub").string(), "-m", (dir / "latest.json").string()}), 0);
}

TEST(Sha256File, MeasuresFilesAndNamesFailures) {
  testing::TempDir dir;
  testing::write_file(dir / "empty", "");
  auto empty = sha256_file(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0u);
  // The SHA-256 of no bytes at all: an empty file is measured, not refused.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // 131,072 is 128 KiB, a power of two, and the second size is one byte more, which leaves a last
  // piece of a single byte for a reader that works in such blocks.
  for (std::size_t size : {std::size_t{131'072}, std::size_t{131'073}}) {
    std::string bytes(size, '\0');
    // The pattern repeats after 251 bytes, a prime, so it never falls in step with power-of-two
    // blocks, and a lost or repeated block changes the digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    testing::write_file(dir / "block", bytes);
    auto digest = sha256_file(dir / "block");
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, size);
    EXPECT_EQ(digest->sha256, to_hex(sha256(bytes)));
  }
  EXPECT_EQ(testing::error_text(sha256_file(dir / "missing")),
            "Cannot open " + (dir / "missing").string() + ": No such file or directory (os error 2)");
  fs::create_directory(dir / "folder");
  // On Linux a folder can be opened for reading and fails at the first read, hence "Cannot hash"
  // and not "Cannot open".
  EXPECT_EQ(testing::error_text(sha256_file(dir / "folder")),
            "Cannot hash " + (dir / "folder").string() + ": Is a directory (os error 21)");
}

TEST(WriteNewFile, CreatesOnlyWhereNothingIs) {
  testing::TempDir dir;
  ASSERT_TRUE(write_new_file(dir / "new.txt", "s:1.0.0"));
  EXPECT_EQ(testing::read_file(dir / "new.txt"), "s:1.0.0");
  ASSERT_TRUE(write_new_file(dir / "empty.txt", ""));
  EXPECT_EQ(fs::file_size(dir / "empty.txt"), 0u);

  const std::string exists = ": File exists (os error 17)";
  EXPECT_EQ(testing::error_text(write_new_file(dir / "new.txt", "other")), "Refusing to overwrite " + (dir / "new.txt").string() + exists);
  EXPECT_EQ(testing::read_file(dir / "new.txt"), "s:1.0.0");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A link to nothing looks absent to a check that follows links. The link itself must count as
  // something there, and the next line shows that no file was made through it.
  EXPECT_EQ(testing::error_text(write_new_file(dir / "dangling", "x")), "Refusing to overwrite " + (dir / "dangling").string() + exists);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  fs::create_directory(dir / "folder");
  EXPECT_EQ(testing::error_text(write_new_file(dir / "folder", "x")), "Refusing to overwrite " + (dir / "folder").string() + exists);
  // The prefix is the same for a missing parent folder; only the system's reason tells the two
  // cases apart.
  EXPECT_EQ(testing::error_text(write_new_file(dir / "no-folder" / "f", "x")),
            "Refusing to overwrite " + (dir / "no-folder" / "f").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace strandel
