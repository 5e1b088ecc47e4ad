/*
 * Loads the matching file entries of an archive into memory, going through it by index and
 * stopping with an exception at the first entry that cannot be opened or read in full.
 */
#include "tests/support/zip_entries.hpp"

#include <stdexcept>

#include <zip.h>

namespace strandel::testing {

std::map<std::string, std::string> read_zip_entries(const std::filesystem::path& path, std::string_view prefix) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("could not open " + path.string());
  // Releases the archive on return and on every throw below; nothing was changed, so discarding
  // loses nothing.
  struct Closer {
    zip_t* a;
    ~Closer() { zip_discard(a); }
  } closer{archive};

  std::map<std::string, std::string> out;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    std::string_view name = st.name;
    // A trailing slash marks a folder entry, which has no bytes to return.
    if (name.empty() || name.back() == '/' || !name.starts_with(prefix)) continue;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!file) throw std::runtime_error("could not open entry " + std::string(name));
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t read = zip_fread(file, bytes.data(), st.size);
    // Closed before the result is checked, so the throw below leaves no open entry.
    zip_fclose(file);
    if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) {
      throw std::runtime_error("could not read entry " + std::string(name));
    }
    // emplace keeps the first entry when a name occurs twice.
    out.emplace(std::string(name), std::move(bytes));
  }
  return out;
}

}  // namespace strandel::testing
