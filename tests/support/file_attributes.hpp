#pragma once
// Extended attributes for tests, without the attr or acl tools: a POSIX ACL
// written as the kernel stores it in system.posix_acl_access, and every
// attribute of a file read back for comparison. And the immutable flag
// (chattr +i), taken off again when the test ends.

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace strandel::testing {

inline constexpr std::string_view kAclAccess = "system.posix_acl_access";
// A folder's default ACL, which files created in it take as their own.
inline constexpr std::string_view kAclDefault = "system.posix_acl_default";

// The attribute's bytes for an ACL giving the owner, group and others the
// bits of `mode` and each named user and group its bits (r = 4, w = 2,
// x = 1), with a mask of the group's and the named entries' bits, as
// setfacl writes it, or `mask` (as a later chmod leaves it); a folder's
// default ACL has the same form.
std::string posix_acl_access(mode_t mode, std::initializer_list<std::pair<uid_t, unsigned>> users,
                             std::initializer_list<std::pair<gid_t, unsigned>> groups = {},
                             std::optional<unsigned> mask = std::nullopt);

// Sets one attribute on the file (no link followed); aborts the test on failure.
void set_attribute(const std::filesystem::path& path, std::string_view name, std::string_view value);

// Every attribute of the file this process can see, by name.
std::map<std::string, std::string> attributes_at(const std::filesystem::path& path);

// The two ways a folder lets a new file give more than its owner the
// program asked for: a umask of 000, and a default ACL on the folder granting
// a group rwx (under umask 022). Tests of the program's own records run
// under each.
struct LaxDefaults {
  const char* name;
  mode_t umask;
  bool default_acl;
};
inline constexpr LaxDefaults kLaxDefaults[] = {{"umask 000", 0, false},
                                               {"a default ACL granting a group rwx", 022, true}};

// Puts the case's default ACL on the folder, if it has one, and its umask in
// force for the object's life.
class UnderLaxDefaults {
 public:
  UnderLaxDefaults(const LaxDefaults& lax, const std::filesystem::path& folder);
  ~UnderLaxDefaults();
  UnderLaxDefaults(const UnderLaxDefaults&) = delete;
  UnderLaxDefaults& operator=(const UnderLaxDefaults&) = delete;

 private:
  mode_t previous_;
};

// A file system without extended attributes (ramfs) mounted on an empty
// folder for the object's life, as a world moved to one would lie. Where
// this process may not mount (not root, or a container without the right),
// nothing is mounted and mounted() says so.
class AttributelessMount {
 public:
  explicit AttributelessMount(std::filesystem::path folder);
  ~AttributelessMount();
  AttributelessMount(const AttributelessMount&) = delete;
  AttributelessMount& operator=(const AttributelessMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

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
