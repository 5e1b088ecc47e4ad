#include "source_profiles/map_png_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "common/hash.hpp"
#include "vanilla_data/file_access.hpp"
#include "vanilla_data/path_text.hpp"

namespace strandel {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::string_view kDefaultStem = "qrn-map";

bool kept_character(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Replaces every character (not byte) outside [A-Za-z0-9._-] by one "-".
std::string sanitised(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(kept_character(c) ? static_cast<char>(c) : '-');
      ++i;
      continue;
    }
    out.push_back('-');
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;  // the text is valid UTF-8
    i += len;
  }
  return out;
}

// Temporary files of exports that were killed before they finished: hidden
// ".<name>.png.<pid>.<n>.tmp" siblings whose process is gone.
void remove_stale_exports(const fs::path& downloads) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with('.') || !name.ends_with(".tmp")) continue;
    const std::string_view middle = std::string_view(name).substr(0, name.size() - 4);
    const std::size_t counter = middle.rfind('.');
    if (counter == std::string_view::npos) continue;
    const std::size_t pid_at = middle.rfind('.', counter - 1);
    if (pid_at == std::string_view::npos || !middle.substr(0, pid_at).ends_with(".png")) continue;
    auto pid = parse_process_id(middle.substr(pid_at + 1, counter - pid_at - 1));
    if (pid && *pid != 0 && owner_process_gone(*pid)) stale.push_back(it->path());
  }
  for (const auto& file : stale) ::unlink(file.c_str());
}

}  // namespace

std::string map_png_file_name(std::string_view requested_name) {
  std::string name;
  if (auto last = file_name_of(fs::path(std::string(requested_name))); last && is_valid_utf8(*last)) name = *last;
  std::string_view trimmed = trim_unicode_white_space(name);
  if (trimmed.empty()) return std::string(kDefaultStem) + ".png";
  std::string stem = sanitised(trimmed);
  if (stem.size() >= 4 && equals_ignoring_ascii_case(std::string_view(stem).substr(stem.size() - 4), ".png"))
    stem.resize(stem.size() - 4);
  const std::size_t first = stem.find_first_not_of('.');
  stem = first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of('.') - first + 1);
  if (stem.empty()) stem = kDefaultStem;
  return stem + ".png";
}

std::expected<std::string, std::string> write_map_png(const fs::path& downloads, std::string_view requested_name,
                                                      std::string_view png_base64) {
  auto bytes = base64_decode(png_base64);
  if (!bytes) return std::unexpected("decode PNG export: " + bytes.error());
  if (bytes->size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes->begin()))
    return std::unexpected(std::string("PNG export did not contain a valid PNG signature."));
  if (auto made = make_directories(downloads); !made)
    return std::unexpected("create Downloads directory: " + made.error());

  const std::string file_name = map_png_file_name(requested_name);
  const std::string stem = file_name.substr(0, file_name.size() - 4);
  const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The bytes go to a hidden temporary file first and get a name only once
  // they are all on disk: a killed export or a full disk never leaves a cut
  // image under a map's name.
  remove_stale_exports(downloads);
  const fs::path temp = temp_sibling(downloads / file_name);
  auto failed = [&](const fs::path& shown, int error) {
    ::unlink(temp.c_str());
    return std::unexpected("write PNG export " + path_text(shown) + ": " + system_error_text(error));
  };
  {
    auto file = create_new_file(temp);
    if (!file) return failed(downloads / file_name, file.error().value());
    if (auto written = write_all(file->get(), content); !written) return failed(downloads / file_name, written.error().value());
    // Readable as any new file there only once the whole image is in.
    UniqueFd folder(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return failed(downloads / file_name, errno);
    if (auto settled = settle_new_file_mode(file->get(), folder.get(), 0666); !settled)
      return failed(downloads / file_name, settled.error().value());
    if (auto synced = sync_fd(file->get()); !synced) return failed(downloads / file_name, synced.error().value());
    if (::close(file->release()) != 0) return failed(downloads / file_name, errno);
  }
  // The free-name test is the publication itself: an existing entry of any
  // kind, a dangling link included, moves on to the next number.
  for (std::uint64_t n = 1;; ++n) {
    const fs::path candidate = downloads / (n == 1 ? file_name : stem + "-" + std::to_string(n) + ".png");
    auto published = publish_without_replacing(temp, candidate);
    if (!published && published.error() == std::errc::file_exists) continue;
    if (!published) return failed(candidate, published.error().value());
    (void)sync_directory(downloads);
    return path_text(candidate);
  }
}

}  // namespace strandel
