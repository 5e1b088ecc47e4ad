#pragma once
// A ZIP archive read from bytes in memory. Entry reads are capped so that a
// hostile archive (a lying size, a decompression bomb) cannot exhaust memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct zip;

namespace strandel {

struct ZipEntryError {
  bool opened = false;  // false: the entry could not be opened at all
  std::string message;
};

class MemoryZip {
 public:
  // Opens the archive over the given bytes without copying them; the bytes
  // must outlive the archive. Fails with libzip's description of the fault.
  static std::expected<MemoryZip, std::string> open(std::span<const unsigned char> bytes);

  std::uint64_t entry_count() const;
  // The name as the archive stores it (UTF-8, or guessed from CP437); none
  // when the entry is unreadable.
  std::optional<std::string> entry_name(std::uint64_t index) const;
  // Reads the whole entry as UTF-8 text. Never reads more than the declared
  // size + 1 bytes, and refuses entries declared larger than max_bytes.
  std::expected<std::string, ZipEntryError> read_text(std::uint64_t index, std::size_t max_bytes) const;

 private:
  struct Close {
    void operator()(zip* archive) const;
  };
  explicit MemoryZip(zip* archive) : archive_(archive) {}
  std::unique_ptr<zip, Close> archive_;
};

}  // namespace strandel
