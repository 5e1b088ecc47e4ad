#pragma once
// The few file-system calls source profiles make, with the system's own error
// texts. Everything that opens a profile's file for reading goes through
// open_read_only, so tests can prove when no archive was opened.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace strandel {

// The system's description of an errno value, as in
// "No such file or directory (os error 2)".
std::string system_error_text(int error);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens a file for reading (following links); fails with errno.
std::expected<UniqueFd, int> open_read_only(const std::filesystem::path& path);

// Number of open_read_only calls so far (test builds only).
#ifdef STRANDEL_TEST_SEAMS
std::uint64_t read_only_open_count();
#endif

// Metadata queries that follow symbolic links; false when the metadata
// cannot be read.
bool path_exists(const std::filesystem::path& path);
bool path_is_directory(const std::filesystem::path& path);
bool path_is_regular_file(const std::filesystem::path& path);

// Absolute, with every link, "." and ".." resolved (realpath).
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// mkdir -p with mode 0777 less the umask; fails with system_error_text.
std::expected<void, std::string> make_directories(const std::filesystem::path& path);

// Reads a whole file that must not be larger than max_bytes.
std::expected<std::string, std::string> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes);

// Writes all bytes to an open descriptor; fails with errno.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Nanoseconds since the Unix epoch now (0 before the epoch).
std::uint64_t unix_time_nanos();

}  // namespace strandel
