/*
 * Builds a ZIP archive in memory through libzip, so tests can serve, hash or sign the bytes
 * without a file; write_zip only adds the writing. Entries are registered first, zip_close
 * produces the archive, and the result is then read back from the target source.
 */
#include "tests/support/zip_writer.hpp"

#include <zip.h>

#include <stdexcept>

#include "tests/support/temp_dir.hpp"

namespace strandel::testing {

namespace {
// The message is copied before the discard, because the text from zip_strerror belongs to the
// archive.
[[noreturn]] void fail(const std::string& what, zip_t* archive) {
  std::string message = what + ": " + (archive ? zip_strerror(archive) : "unknown error");
  if (archive) zip_discard(archive);
  throw std::runtime_error(message);
}
}  // namespace

std::string make_zip(const std::vector<ZipEntrySpec>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!target) throw std::runtime_error("zip_source_buffer_create failed");
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(target);
    throw std::runtime_error(std::string("zip_open_from_source failed: ") + zip_error_strerror(&error));
  }
  zip_error_fini(&error);
  zip_source_keep(target);  // the bytes are read back after zip_close

  for (const auto& entry : entries) {
    // A name ending in a slash becomes a folder, and its bytes are ignored.
    if (entry.name.ends_with('/')) {
      if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) fail("zip_dir_add " + entry.name, archive);
      continue;
    }
    // The source refers to the entry's bytes without copying them, and they are read in zip_close,
    // so entries must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (!data) fail("zip_source_buffer", archive);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes over the source only when adding succeeds; after a failure it is still
      // ours to free.
      zip_source_free(data);
      fail("zip_file_add " + entry.name, archive);
    }
    // Unix attributes hold the mode in the upper 16 bits: octal 100755 is 0x81ED and is stored as
    // 0x81ED0000.
    if (entry.unix_mode &&
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         *entry.unix_mode << 16) < 0)
      fail("zip_file_set_external_attributes " + entry.name, archive);
  }
  if (zip_close(archive) < 0) fail("zip_close", archive);

  std::string bytes;
  if (zip_source_open(target) < 0) throw std::runtime_error("zip_source_open failed");
  zip_source_seek(target, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  // A failed tell gives a negative size; the buffer then stays empty and the comparison of got
  // with size below throws.
  bytes.resize(static_cast<std::size_t>(size < 0 ? 0 : size));
  const zip_int64_t got = zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  if (got != size) throw std::runtime_error("zip_source_read failed");
  return bytes;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
  write_file(path, make_zip(entries));
}

}  // namespace strandel::testing
