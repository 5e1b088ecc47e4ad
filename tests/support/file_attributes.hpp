#pragma once
// Extended attributes for tests, without the attr or acl tools: a POSIX ACL
// written as the kernel stores it in system.posix_acl_access, and every
// attribute of a file read back for comparison. And the immutable flag
// (chattr +i), taken off again when the test ends.

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace strandel::testing {

inline constexpr std::string_view kAclAccess = "system.posix_acl_access";

// The attribute's bytes for an ACL giving the owner, group and others the
// bits of `mode` and each named user its bits (r = 4, w = 2, x = 1), with
// a mask of the group's and the named users' bits, as setfacl writes it.
std::string posix_acl_access(mode_t mode, std::initializer_list<std::pair<uid_t, unsigned>> users);

// Sets one attribute on the file (no link followed); aborts the test on failure.
void set_attribute(const std::filesystem::path& path, std::string_view name, std::string_view value);

// Every attribute of the file this process can see, by name.
std::map<std::string, std::string> attributes_at(const std::filesystem::path& path);

// Marks a file or folder immutable (needs root) for the object's life.
class ImmutableFlag {
 public:
  explicit ImmutableFlag(std::filesystem::path path);
  ~ImmutableFlag();
  ImmutableFlag(const ImmutableFlag&) = delete;
  ImmutableFlag& operator=(const ImmutableFlag&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace strandel::testing
