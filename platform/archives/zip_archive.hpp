#pragma once
// A ZIP archive read from bytes in memory or from a file. Entry reads are
// capped so that a hostile archive (a lying size, a decompression bomb)
// cannot exhaust memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_only.hpp"

struct zip;
struct zip_source;

namespace strandel {

// Largest world-generation or metadata entry read from an outside archive.
inline constexpr std::size_t kMaxArchiveEntryBytes = 16u << 20;

struct ZipEntryError {
  bool opened = false;  // false: the entry could not be opened at all
  std::string message;
  bool over_cap = false;  // the entry holds more than the reader allowed
};

struct ZipOpenError {
  bool file_opened = false;  // false: the file itself could not be opened
  std::string message;       // the system's or libzip's description
};

// Whether the raw central directory of the open archive mentions each of
// the names at all, found without parsing its entries. False means the
// archive cannot hold an entry of that name (or is no ZIP); none when the
// directory cannot be located this cheaply (ZIP64, or over the size cap), so
// the caller must open the archive to know. Costs two reads, where a full
// parse of a jar with thousands of entries costs milliseconds.
std::optional<std::vector<bool>> central_directory_mentions(int fd, std::span<const std::string_view> names);

class ZipArchive {
 public:
  // Opens the archive over the given bytes without copying them; the bytes
  // must outlive the archive. Fails with libzip's description of the fault.
  static std::expected<ZipArchive, std::string> open_bytes(std::span<const unsigned char> bytes);
  // Opens the file for reading, then reads its central directory.
  static std::expected<ZipArchive, ZipOpenError> open_file(const std::filesystem::path& path);
  // Reads the central directory of an already open file; takes the descriptor.
  static std::expected<ZipArchive, std::string> open_descriptor(UniqueFd fd);

  std::uint64_t entry_count() const;
  // The name as the archive stores it (UTF-8, or guessed from CP437); none
  // when the entry is unreadable.
  std::optional<std::string> entry_name(std::uint64_t index) const;
  // The index of the first entry of exactly this name.
  std::optional<std::uint64_t> find_entry(std::string_view name) const;
  // The uncompressed size the central directory declares; none when the
  // entry is unreadable or declares no size.
  std::optional<std::uint64_t> declared_size(std::uint64_t index) const;
  // Whether the entry can be opened for reading.
  bool can_open(std::uint64_t index) const;
  // Reads the whole entry. Never reads more than the declared size + 1
  // bytes, and refuses entries declared larger than max_bytes.
  std::expected<std::string, ZipEntryError> read_bytes(std::uint64_t index, std::size_t max_bytes) const;
  // read_bytes that also requires valid UTF-8.
  std::expected<std::string, ZipEntryError> read_text(std::uint64_t index, std::size_t max_bytes) const;

 private:
  struct Close {
    void operator()(zip* archive) const;
  };
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  // Opens the archive over the source; the source is freed on failure.
  static std::expected<ZipArchive, std::string> from_source(zip_source* source);
  std::unique_ptr<zip, Close> archive_;
};

// What the file system says about a file's contents: an archive whose
// fingerprint is unchanged need not be read again.
struct FileFingerprint {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  auto operator<=>(const FileFingerprint&) const = default;
};

// The fingerprint of the file the path names (links followed); none when it
// cannot be read.
std::optional<FileFingerprint> file_fingerprint(const std::filesystem::path& path);

// A ZIP file opened once and shared: while one is open, opening the same
// unchanged file again answers it without reading its central directory,
// and a few recently used ones stay open for the next caller. libzip serves
// one thread at a time, so every use holds the archive's lock.
class SharedZipArchive {
 public:
  // Opens the file for reading, then reads its central directory unless an
  // open archive has the same fingerprint. Fails as ZipArchive::open_file.
  static std::expected<std::shared_ptr<const SharedZipArchive>, ZipOpenError> open(const std::filesystem::path& path);

  SharedZipArchive(ZipArchive archive, FileFingerprint fingerprint)
      : archive_(std::move(archive)), fingerprint_(fingerprint) {}
  // Whether the path still names this archive's file, unchanged.
  bool still_at(const std::filesystem::path& path) const { return file_fingerprint(path) == fingerprint_; }
  template <class Use>
  decltype(auto) use(Use&& use) const {
    std::lock_guard lock(mutex_);
    return use(archive_);
  }

 private:
  ZipArchive archive_;
  FileFingerprint fingerprint_;
  mutable std::mutex mutex_;
};

}  // namespace strandel
