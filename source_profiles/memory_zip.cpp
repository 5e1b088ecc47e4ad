/*
 * Reads text entries out of a ZIP archive held in memory, with libzip's C handles wrapped in
 * owning types. Opening turns the bytes into a libzip source and then an archive, and entries are
 * looked up in it by index. An entry's declared size serves as a limit, checked against what
 * really unpacks, and the text must pass valid_utf8 before it is handed out. Failures come back as
 * values.
 */
#include "source_profiles/memory_zip.hpp"

#include <zip.h>

#include <fmt/format.h>

namespace strandel {

namespace {

// Builds each code point and then checks its range, because the bit patterns alone would accept
// too much: C0 80 looks like a two-byte sequence but decodes to 0, below 0x80, and is refused.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text fails here, before its missing bytes are read.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

}  // namespace

// Discarding frees the archive without writing anything back, and releases the source it took
// over.
void MemoryZip::Close::operator()(zip* archive) const { zip_discard(archive); }

std::expected<MemoryZip, std::string> MemoryZip::open(std::span<const unsigned char> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip takes zero bytes for an empty archive; no ZIP is empty.
  if (bytes.empty()) zip_error_set(&error, ZIP_ER_NOZIP, 0);
  zip_source_t* source = bytes.empty() ? nullptr : zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    // The message is copied first, since zip_error_fini may free the text it points to.
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(message);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A successful open hands the source to the archive; after a failed one it is still ours to
    // free.
    zip_source_free(source);
    return std::unexpected(message);
  }
  zip_error_fini(&error);
  return MemoryZip(archive);
}

std::uint64_t MemoryZip::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  // A negative count becomes 0 instead of wrapping to a huge unsigned number.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::string> MemoryZip::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
  if (!name) return std::nullopt;
  return std::string(name);
}

std::expected<std::string, ZipEntryError> MemoryZip::read_text(std::uint64_t index, std::size_t max_bytes) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0)
    return std::unexpected(ZipEntryError{false, zip_strerror(archive_.get())});
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive_.get(), index, 0), &zip_fclose);
  if (!file) return std::unexpected(ZipEntryError{false, zip_strerror(archive_.get())});

  const bool size_known = (stat.valid & ZIP_STAT_SIZE) != 0;
  // An entry that does not state its size is read up to the cap.
  const std::uint64_t declared = size_known ? stat.size : max_bytes;
  if (declared > max_bytes)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is larger than {} bytes", max_bytes)});

  // One byte past the declared size shows an entry that is longer than it says.
  std::string text(static_cast<std::size_t>(declared) + 1, '\0');
  std::size_t filled = 0;
  // One zip_fread may deliver less than asked, so the loop runs until the buffer is full or 0
  // marks the end. With 10 bytes declared the buffer holds 11, and filling the eleventh proves the
  // entry too long.
  while (filled < text.size()) {
    const zip_int64_t got = zip_fread(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0) return std::unexpected(ZipEntryError{true, zip_file_strerror(file.get())});
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > declared && !size_known)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is larger than {} bytes", max_bytes)});
  if (filled > declared)
    return std::unexpected(ZipEntryError{true, fmt::format("entry is longer than its declared {} bytes", declared)});
  text.resize(filled);
  if (!valid_utf8(text)) return std::unexpected(ZipEntryError{true, "stream did not contain valid UTF-8"});
  return text;
}

}  // namespace strandel
