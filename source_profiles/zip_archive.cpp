/*
 * Opens a ZIP for reading through libzip, from bytes in memory or from a file, and reads its
 * entries by index. Both ways of opening build a libzip source first and an archive over it
 * second; the archive then owns the source, while a failure before that point has to release
 * whatever is held. An index from find_entry, or one below entry_count, goes to entry_name,
 * can_open or the readers. read_text goes through read_bytes, so both keep the same size limit.
 */
#include "source_profiles/zip_archive.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "source_profiles/file_access.hpp"
#include "source_profiles/path_text.hpp"

namespace strandel {

// Discarding frees the archive and its source without writing anything; zip_close would try to
// save changes and leaves the archive open if that fails.
void ZipArchive::Close::operator()(zip* archive) const { zip_discard(archive); }

std::expected<ZipArchive, std::string> ZipArchive::open_bytes(std::span<const unsigned char> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip takes zero bytes for an empty archive; no ZIP is empty.
  if (bytes.empty()) zip_error_set(&error, ZIP_ER_NOZIP, 0);
  // The 0 leaves the memory with the caller: libzip reads from it in place, so the bytes must
  // outlive the returned archive.
  zip_source_t* source = bytes.empty() ? nullptr : zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(message);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A failed open does not take the source over, so it is still ours to free.
    zip_source_free(source);
    return std::unexpected(message);
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

// The flag in ZipOpenError is false when the path itself could not be opened and true for a
// failure after that.
std::expected<ZipArchive, ZipOpenError> ZipArchive::open_file(const std::filesystem::path& path) {
  auto fd = open_read_only(path);
  if (!fd) return std::unexpected(ZipOpenError{false, system_error_text(fd.error())});
  // Through our own descriptor (close-on-exec), not libzip's dup of it.
  FILE* file = ::fdopen(fd->get(), "rb");
  if (!file) return std::unexpected(ZipOpenError{true, system_error_text(errno)});
  // The stream owns the descriptor from here on; keeping it in fd as well would close it twice.
  fd->release();
  zip_error_t error;
  zip_error_init(&error);
  // Start 0 and length -1 cover the whole file. Once created, the source owns the stream, so
  // fclose belongs in the failure branch alone.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (!source) {
    std::fclose(file);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(ZipOpenError{true, message});
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);  // closes the file
    return std::unexpected(ZipOpenError{true, message});
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::string> ZipArchive::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
  if (!name) return std::nullopt;
  return std::string(name);
}

std::optional<std::uint64_t> ZipArchive::find_entry(std::string_view name) const {
  // libzip needs a terminated string, which a string_view does not promise, hence the copy. The
  // encoding flag matches entry_name, so a name from there is looked up in the same form.
  const zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

// Opening reads no content, so true does not prove that the data will unpack without error.
bool ZipArchive::can_open(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) return false;
  zip_fclose(file);
  return true;
}

// The flag in ZipEntryError is false when the entry cannot be looked up or opened, and true when
// its size or content is refused.
std::expected<std::string, ZipEntryError> ZipArchive::read_bytes(std::uint64_t index, std::size_t max_bytes) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0)
    return std::unexpected(ZipEntryError{false, zip_strerror(archive_.get())});
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive_.get(), index, 0), &zip_fclose);
  if (!file) return std::unexpected(ZipEntryError{false, zip_strerror(archive_.get())});

  const bool size_known = (stat.valid & ZIP_STAT_SIZE) != 0;
  // Without a recorded size the limit stands in for it. Checking before the buffer is made keeps
  // an entry that declares too much from costing memory.
  const std::uint64_t declared = size_known ? stat.size : max_bytes;
  if (declared > max_bytes)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is larger than {} bytes", max_bytes)});

  // One byte past the declared size shows an entry that is longer than it says.
  std::string bytes(static_cast<std::size_t>(declared) + 1, '\0');
  std::size_t filled = 0;
  // zip_fread may return less than was asked, so it is repeated until the end or a full buffer.
  // With 10 bytes declared the buffer holds 11: filling 10 and then getting 0 is accepted, filling
  // 11 is an error.
  while (filled < bytes.size()) {
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::unexpected(ZipEntryError{true, zip_file_strerror(file.get())});
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > declared && !size_known)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is larger than {} bytes", max_bytes)});
  if (filled > declared)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is longer than its declared {} bytes", declared)});
  // Drops the spare byte, and the unfilled rest when the entry ended early; a short entry is
  // returned as it is.
  bytes.resize(filled);
  return bytes;
}

std::expected<std::string, ZipEntryError> ZipArchive::read_text(std::uint64_t index, std::size_t max_bytes) const {
  auto bytes = read_bytes(index, max_bytes);
  if (bytes && !is_valid_utf8(*bytes))
    return std::unexpected(ZipEntryError{true, "stream did not contain valid UTF-8"});
  return bytes;
}

}  // namespace strandel
