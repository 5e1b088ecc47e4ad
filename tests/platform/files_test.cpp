#include "platform/files.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/file_attributes.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel {
namespace {

using testing::TempDir;

FileOwnership ownership_at(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return ownership_of(st);
}

// A file that replaces another takes its mode and extended attributes, and
// its owner and group where the process may give them: any as root; as
// another user (a child that became user 65534) its own owner and groups
// only, the mode then giving its new group no more than others had, and no security.*
// or trusted.* attributes.
TEST(FilesTest, NewFilesTakeTheModeOwnerGroupAndAttributesTheyMayKeep) {
  TempDir dir;
  const FileOwnership own{0444, ::geteuid(), ::getegid()};
  EXPECT_TRUE(may_keep_ownership(own));
  auto mine = create_new_file(dir / "mine");
  ASSERT_TRUE(mine);
  ASSERT_TRUE(keep_ownership(mine->get(), own));
  EXPECT_EQ(ownership_at(dir / "mine"), own);

  if (::geteuid() != 0) GTEST_SKIP() << "files of other owners need root";
  const FileOwnership other{0660, 1234, 1234};
  EXPECT_TRUE(may_keep_ownership(other));
  auto theirs = create_new_file(dir / "theirs");
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(keep_ownership(theirs->get(), other));
  EXPECT_EQ(ownership_at(dir / "theirs"), other);

  constexpr unsigned kNobody = 65534;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    if (may_keep_ownership(other) || may_keep_ownership({0600, kNobody, 1234})) ::_exit(11);
    if (!may_keep_ownership({0600, kNobody, kNobody})) ::_exit(12);
    if (may_keep_attribute("security.orven") || may_keep_attribute("trusted.orven") ||
        !may_keep_attribute("user.orven") || !may_keep_attribute("system.posix_acl_access"))
      ::_exit(12);
    auto fd = create_new_file(dir / "nobody");
    if (!fd || !keep_ownership(fd->get(), other, {{"security.orven", "s"}, {"user.orven", "u"}})) ::_exit(13);
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0) ::_exit(14);
    if (attributes_of(fd->get()) != FileAttributes{{"user.orven", "u"}}) ::_exit(16);
    // Under its new group the file gives that group no more than others had.
    ::_exit(ownership_of(st) == FileOwnership{0600, kNobody, kNobody} ? 0 : 15);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: could not become user 65534, 11-12: what it may keep, 13-15: the new file, 16: its attributes";
}

// With keep_replaced, a file replaced by rename hands its mode, owner, group
// and extended attributes (an ACL among them) to the new one, as files in
// folders the user owns must; with nothing to replace, the new file has the
// mode asked for.
TEST(FilesTest, AReplacedFileHandsOnItsModeOwnerAndAttributes) {
  TempDir dir;
  const bool root = ::geteuid() == 0;
  const std::filesystem::path target = dir / "server.properties";
  testing::write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  testing::set_attribute(target, testing::kAclAccess, testing::posix_acl_access(0640, {{1234, 6}}));
  testing::set_attribute(target, "user.orven.host", "server-account");
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 1234, 1234), 0);
    testing::set_attribute(target, "trusted.orven.tag", "t");
  }
  const FileOwnership ownership = ownership_at(target);
  const auto attributes = testing::attributes_at(target);
  ASSERT_EQ(attributes.size(), root ? 3u : 2u);

  ASSERT_TRUE(replace_file_contents(target, "new", {.sync = true, .keep_replaced = true}));
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(ownership_at(target), ownership);
  EXPECT_EQ(testing::attributes_at(target), attributes);

  ASSERT_TRUE(replace_file_contents(target, "plain"));
  EXPECT_EQ(ownership_at(target).mode, 0600u) << "a file the program keeps to itself";
  EXPECT_EQ(testing::attributes_at(target), (std::map<std::string, std::string>()));

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(replace_file_contents(dir / "fresh", "x", {.mode = 0666, .keep_replaced = true}));
  ::umask(mask);
  EXPECT_EQ(ownership_at(dir / "fresh").mode, 0644u);
}

// Where a process may not keep a file's owner and group (a child that
// became user 4321 replaces files of 1234:5678 in a folder it may write),
// the new file and its backup copy are its own, with no set-id bits, and
// give their new group and others only what every class of the old file
// had: a group the old mode shut out (0604) gains nothing, nor does a group
// its ACL named with no access. The outcome says so. Setting the scene
// needs root.
TEST(FilesTest, AFileWhoseOwnerCannotBeKeptGivesNoOneMore) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other owners need root";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::pair<mode_t, mode_t> cases[] = {{0664, 0644}, {04755, 0755}, {06775, 0755}, {02774, 0744},
                                             {0606, 0600}, {0604, 0600}};
  for (const auto& [before, after] : cases) {
    const std::filesystem::path target = dir / "server.properties";
    testing::write_file(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(target.c_str(), before), 0);
    const std::string answer = testing::run_as_user(4321, [&] {
      auto replaced = replace_file_contents(target, "new", {.backup_path = dir / "backup", .keep_replaced = true});
      if (!replaced) return "error " + std::to_string(replaced.error().error.value());
      return std::string(replaced->owner_not_kept ? "owner not kept" : "owner kept");
    });
    EXPECT_EQ(answer, "owner not kept") << std::oct << before;
    EXPECT_EQ(ownership_at(target), (FileOwnership{after, 4321, 4321})) << std::oct << before;
    EXPECT_EQ(ownership_at(dir / "backup"), (FileOwnership{after, 4321, 4321})) << std::oct << before;
    EXPECT_EQ(testing::read_file(target), "new");
    std::filesystem::remove(target);
  }

  // An ACL naming group 999 with no access, others r: the ACL is kept, and
  // the owning group's and others' entries give what 999 had, nothing.
  const std::filesystem::path target = dir / "level.properties";
  testing::write_file(target, "old");
  ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  const std::string acl = testing::posix_acl_access(0644, {}, {{999, 0}});
  testing::set_attribute(target, testing::kAclAccess, acl);
  const std::string answer = testing::run_as_user(4321, [&] {
    auto replaced = replace_file_contents(target, "new", {.keep_replaced = true});
    return std::string(replaced && replaced->owner_not_kept ? "owner not kept" : "other");
  });
  EXPECT_EQ(answer, "owner not kept");
  const auto kept = testing::attributes_at(target);
  ASSERT_TRUE(kept.contains(std::string(testing::kAclAccess)));
  EXPECT_EQ(kept.at(std::string(testing::kAclAccess)), testing::posix_acl_access(0600, {}, {{999, 0}}, 4))
      << "group 999 and the new group or others gained access";
  EXPECT_EQ(ownership_at(target), (FileOwnership{0640, 4321, 4321})) << "the group bits show the mask";
  std::string without_acl = acl;
  EXPECT_EQ(mode_for_new_owner(06775), 0755u);
  EXPECT_EQ(mode_for_new_owner(0644, &without_acl), 0640u);
}

#ifdef STRANDEL_TEST_SEAMS
// A temporary file is the writer's alone until its bytes are in, under
// umask 000 and under a default ACL that lets others write what is made in
// the folder: 0600 and no ACL while written. Only then does it take what it
// ends with: the replaced file's mode, or, replacing none, what any new file
// there gets (0666 under umask 000, the folder's default ACL).
TEST(FilesTest, ATemporaryFileIsPrivateUntilItsBytesAreIn) {
  const struct {
    const char* name;
    mode_t umask;
    bool default_acl;
  } cases[] = {{"umask 000", 0, false}, {"a default ACL granting others write", 022, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string default_acl = testing::posix_acl_access(0666, {{1234, 6}});
    if (c.default_acl) testing::set_attribute(dir.path(), testing::kAclDefault, default_acl);
    std::vector<std::string> seen;
    set_temporary_written_hook([&](const std::filesystem::path& temp) {
      struct stat st{};
      ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
      seen.push_back(std::to_string(st.st_mode & 07777) + (testing::attributes_at(temp).empty() ? "" : " with ACL"));
    });
    const mode_t mask = ::umask(c.umask);
    auto fresh = replace_file_contents(dir / "eula.txt", "eula=true\n", {.mode = 0666, .keep_replaced = true});
    testing::write_file(dir / "server.properties", "old");
    ASSERT_EQ(::chmod((dir / "server.properties").c_str(), 0600), 0);
    ASSERT_EQ(::removexattr((dir / "server.properties").c_str(), std::string(testing::kAclAccess).c_str()) == 0 ||
                  errno == ENODATA,
              true);
    auto replaced = replace_file_contents(dir / "server.properties", "new", {.mode = 0666, .keep_replaced = true});
    auto own = replace_file_contents(dir / "journal.json", "{}", {.own_record = true});
    ::umask(mask);
    set_temporary_written_hook(nullptr);
    ASSERT_TRUE(fresh && replaced && own);
    EXPECT_EQ(seen, (std::vector<std::string>(3, std::to_string(0600))));
    if (c.default_acl) {
      EXPECT_EQ(testing::attributes_at(dir / "eula.txt").at(std::string(testing::kAclAccess)), default_acl);
      EXPECT_EQ(ownership_at(dir / "eula.txt").mode, 0666u);
    } else {
      EXPECT_EQ(ownership_at(dir / "eula.txt").mode, 0666u);
      EXPECT_TRUE(testing::attributes_at(dir / "eula.txt").empty());
    }
    EXPECT_EQ(ownership_at(dir / "server.properties").mode, 0600u);
    EXPECT_TRUE(testing::attributes_at(dir / "server.properties").empty());
    EXPECT_EQ(ownership_at(dir / "journal.json").mode, 0600u);
    EXPECT_TRUE(testing::attributes_at(dir / "journal.json").empty());
  }
}
#endif

// The program's own folders and records are owner-only, whatever the umask
// and whatever default ACL the folder above holds (here one granting a
// group rwx): none of that ACL is handed on.
TEST(FilesTest, TheProgramsOwnRecordsArePrivateWhateverTheUmaskAndDefaultAcl) {
  TempDir dir;
  testing::set_attribute(dir.path(), testing::kAclDefault, testing::posix_acl_access(0770, {}, {{1234, 7}}));
  const mode_t mask = ::umask(0);
  auto made = create_private_folders(dir / "config" / "records", true);
  auto written = replace_file_contents(dir / "settings.json", "{}", {.mode = 0600, .own_record = true});
  ::umask(mask);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(written);
  for (const auto& [path, mode] : {std::pair{dir / "config", 0700u}, std::pair{dir / "config" / "records", 0700u},
                                   std::pair{dir / "settings.json", 0600u}}) {
    EXPECT_EQ(ownership_at(path).mode, mode) << path;
    EXPECT_EQ(testing::attributes_at(path), (std::map<std::string, std::string>())) << path;
  }
}

// A file replaced in a folder with a default ACL (`setfacl -d -m u:1234:rwx`)
// ends with exactly the old file's attributes: none taken from the folder,
// whether the old file had an ACL of its own or none; so does the backup
// copy of the old file. A new file, which replaces nothing, takes the
// folder's default as any new file does.
TEST(FilesTest, AReplacedFileTakesNothingFromItsFoldersDefaultAcl) {
  TempDir dir;
  const std::string own = testing::posix_acl_access(0640, {{4321, 4}});
  const struct {
    const char* name;
    std::map<std::string, std::string> attributes;
  } cases[] = {
      {"plain", {}},
      {"with-acl", {{std::string(testing::kAclAccess), own}}},
      {"with-user-attribute", {{"user.orven.host", "server-account"}}},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / c.name, "old");
    ASSERT_EQ(::chmod((dir / c.name).c_str(), 0640), 0);
    for (const auto& [name, value] : c.attributes) testing::set_attribute(dir / c.name, name, value);
  }
  // Set on the folder once its files are there, as a host does.
  testing::set_attribute(dir.path(), testing::kAclDefault, testing::posix_acl_access(0770, {{1234, 7}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path target = dir / c.name;
    const FileOwnership ownership = ownership_at(target);
    const std::filesystem::path backup = dir / (std::string(c.name) + ".bak");
    ASSERT_TRUE(
        replace_file_contents(target, "new", {.sync = true, .backup_path = backup, .keep_replaced = true}));
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_EQ(testing::attributes_at(target), c.attributes);
    EXPECT_EQ(ownership_at(target), ownership);
    // Its backup copy is the file as it was, attributes and all, and no more.
    EXPECT_EQ(testing::read_file(backup), "old");
    EXPECT_EQ(testing::attributes_at(backup), c.attributes);
    EXPECT_EQ(ownership_at(backup), ownership);
  }
  ASSERT_TRUE(replace_file_contents(dir / "fresh", "x", {.mode = 0666, .keep_replaced = true}));
  EXPECT_TRUE(testing::attributes_at(dir / "fresh").contains(std::string(testing::kAclAccess)));
}

// What a file system does not take (here an attribute of a namespace no file
// system knows) is answered, and everything else is given; a replacement
// that would keep less than the old file had is not made.
TEST(FilesTest, WhatAFileSystemDoesNotTakeIsAnswered) {
  TempDir dir;
  auto fd = create_new_file(dir / "file");
  ASSERT_TRUE(fd);
  const FileOwnership ownership{0640, ::geteuid(), ::getegid()};
  auto kept = keep_ownership(fd->get(), ownership, {{"orven.unknown", "u"}, {"user.orven.host", "server-account"}});
  ASSERT_TRUE(kept) << kept.error().error.message();
  EXPECT_EQ(kept->attributes, std::vector<std::string>{"orven.unknown"});
  EXPECT_FALSE(kept->owner);
  EXPECT_FALSE(kept->mode);
  EXPECT_EQ(kept->error, std::errc::operation_not_supported);
  EXPECT_EQ(testing::attributes_at(dir / "file"),
            (std::map<std::string, std::string>{{"user.orven.host", "server-account"}}));
  EXPECT_EQ(ownership_at(dir / "file"), ownership);
}

// Without its ACL a file's group bits are the owning group's own: they may
// give it no more than the ACL's group entry did (which may be less than the
// mask the mode showed), nor more than a named user the ACL held to less,
// and others no more than other:: or any named entry.
TEST(FilesTest, TheModeWithoutAnAclGivesNoOneMoreThanTheAcl) {
  using testing::posix_acl_access;
  const struct {
    const char* acl;
    mode_t mode;  // as the file showed it
    std::string value;
    mode_t without;
  } cases[] = {
      {"user::rw- user:1234:rw- group::r-- mask::rw- other::---", 0660, posix_acl_access(0640, {{1234, 6}}), 0640},
      {"user::rw- user:1234:rw- group::r-- mask::--- other::---", 0600, posix_acl_access(0640, {{1234, 6}}, {}, 0), 0600},
      {"user::rw- user:1234:--- group::rw- mask::rw- other::r--", 0664, posix_acl_access(0664, {{1234, 0}}), 0600},
      {"user::rwx group::rwx group:7801:--- mask::rwx other::r--", 0774, posix_acl_access(0774, {}, {{7801, 0}}), 0770},
      {"user::rwx group::r-x group:7801:rwx mask::rwx other::r-x", 0775, posix_acl_access(0755, {}, {{7801, 7}}), 0755},
      {"set-user-id kept: user::rwx group::r-x mask::r-x other::---", 04750, posix_acl_access(0750, {}), 04750},
      {"not an ACL", 0664, "garbage", 0600},
      {"version 1", 0664, std::string("\x01\0\0\0", 4) + posix_acl_access(0664, {}).substr(4), 0600},
      {"no other entry", 0664, posix_acl_access(0664, {}).substr(0, 4 + 3 * 8), 0600},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_within_acl(c.mode, c.value), c.without) << c.acl;
}

// Where a file system takes no ACL (ramfs), a new file given the mode and
// ACL of `user::rw- user:1234:rw- group::r-- mask::rw- other::---` (mode
// 0660) ends 0640, its group no more able to write than before, and the
// answer names the ACL and the mode as not kept. The same where the file
// is a backup copy.
TEST(FilesTest, WhereAnAclIsNotTakenTheModeGivesNoMore) {
  TempDir dir;
  std::filesystem::create_directory(dir / "ramfs");
  testing::AttributelessMount mount(dir / "ramfs");
  if (!mount.mounted()) {
    std::printf("note: no ramfs can be mounted here, so a file system without ACLs is not tried\n");
    return;
  }
  const std::string acl_name(testing::kAclAccess);
  const std::string acl = testing::posix_acl_access(0640, {{1234, 6}});
  auto fd = create_new_file(dir / "ramfs" / "file");
  ASSERT_TRUE(fd);
  auto kept = keep_ownership(fd->get(), {0660, ::geteuid(), ::getegid()}, {{acl_name, acl}});
  ASSERT_TRUE(kept) << kept.error().error.message();
  EXPECT_EQ(kept->attributes, std::vector<std::string>{acl_name});
  EXPECT_TRUE(kept->mode);
  EXPECT_EQ(ownership_at(dir / "ramfs" / "file").mode, 0640u);

  testing::write_file(dir / "settings", "text");
  ASSERT_EQ(::chmod((dir / "settings").c_str(), 0640), 0);
  testing::set_attribute(dir / "settings", acl_name, acl);
  ASSERT_EQ(ownership_at(dir / "settings").mode, 0660u) << "the mode shows the mask";
  ASSERT_TRUE(copy_file_replacing(dir / "settings", dir / "ramfs" / "settings.bak", CopyAs::backup));
  EXPECT_EQ(testing::read_file(dir / "ramfs" / "settings.bak"), "text");
  EXPECT_EQ(ownership_at(dir / "ramfs" / "settings.bak").mode, 0640u);
}

TEST(FilesTest, ReadFileBytesCapsTheSize) {
  TempDir dir;
  testing::write_file(dir / "f", std::string(100, 'a'));
  EXPECT_EQ(read_file_bytes(dir / "f", 100).value(), std::string(100, 'a'));
  auto too_big = read_file_bytes(dir / "f", 99);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), std::errc::file_too_large);
  EXPECT_EQ(read_file_bytes(dir / "missing", 10).error(), std::errc::no_such_file_or_directory);
}

// A FIFO nobody writes to would hold a blocking open() for ever.
TEST(FilesTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  TempDir dir;
  testing::write_file(dir / "file", "bytes");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
  std::filesystem::create_symlink(dir / "file", dir / "link-to-file");
  struct Case {
    const char* name;
    std::errc error;  // {} when read
  };
  const Case cases[] = {
      {"file", {}},
      {"link-to-file", {}},
      {"fifo", std::errc::invalid_argument},
      {"link-to-fifo", std::errc::invalid_argument},
      {"folder", std::errc::is_a_directory},
      {"missing", std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    auto opened = open_regular_file(dir / c.name);
    auto read = read_file_bytes(dir / c.name, 100);
    auto copied = copy_file_replacing(dir / c.name, dir / "copy");
    if (c.error == std::errc()) {
      EXPECT_TRUE(opened) << c.name;
      EXPECT_EQ(read.value_or(""), "bytes") << c.name;
      EXPECT_TRUE(copied) << c.name;
    } else {
      EXPECT_EQ(opened.error(), c.error) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
      EXPECT_EQ(copied.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(open_regular_file(dir / "link-to-file", false).error(), std::errc::too_many_symbolic_link_levels);
}

TEST(FilesTest, NewFilesReplaceLeftoversButNeverFollowLinks) {
  TempDir dir;
  testing::write_file(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "temp");
  auto fd = create_new_file(dir / "temp");
  ASSERT_TRUE(fd.has_value());
  ASSERT_TRUE(write_all(fd->get(), "new").has_value());
  EXPECT_EQ(testing::read_file(dir / "victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "temp"));
  EXPECT_EQ(testing::read_file(dir / "temp"), "new");

  std::filesystem::create_directories(dir / "folder");
  EXPECT_FALSE(create_new_file(dir / "folder").has_value());
}

// A run killed while it wrote leaves its temporary file beside the target;
// the next write removes those of runs that have ended, and nothing else:
// not a running process's, nor this one's, nor any other name, nor a
// folder or a link of that name.
TEST(FilesTest, AWriteRemovesTheTemporaryFilesOfRunsThatEnded) {
  TempDir dir;
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string d = std::to_string(dead);
  const std::string l = std::to_string(live);
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    enum { file, folder, link } kind = file;
    bool removed = false;
  } cases[] = {
      {".eula.txt." + d + ".0.tmp", Case::file, true},
      {".eula.txt." + d + ".17.tmp", Case::file, true},
      {".eula.txt." + l + ".0.tmp"},
      {".eula.txt." + self + ".999999.tmp"},
      {".eula.txt." + d + ".3.tmp", Case::folder},
      {".eula.txt." + d + ".4.tmp", Case::link},
      {".eula.txt." + d + ".0.tmp.bak"},
      {"eula.txt." + d + ".0.tmp"},
      {".eula.txt." + d + ".tmp"},
      {".eula.txt." + d + ".x.tmp"},
      {".eula.txt.-" + d + ".0.tmp"},
      {".eula.txt.0" + d + ".0.tmp"},
      {".eula.txt." + d + ".01.tmp"},
      {".eula.txt.99999999.0.tmp"},
      {".server.properties." + d + ".0.tmp"},
  };
  testing::write_file(dir / "elsewhere", "kept");
  for (const auto& c : cases) {
    if (c.kind == Case::file) testing::write_file(dir / c.name, "half a");
    if (c.kind == Case::folder) testing::write_file(dir / c.name / "inside", "kept");
    if (c.kind == Case::link) std::filesystem::create_symlink(dir / "elsewhere", dir / c.name);
  }
  // Another user's file, named as this program names its own, is theirs.
  const std::string theirs = ".eula.txt." + d + ".5.tmp";
  if (::geteuid() == 0) {
    testing::write_file(dir / theirs, "theirs");
    ASSERT_EQ(::chown((dir / theirs).c_str(), 1234, 1234), 0);
  }
  ASSERT_TRUE(replace_file_contents(dir / "eula.txt", "eula=true\n", {.sync = true, .mode = 0666}));
  if (::geteuid() == 0) {
    EXPECT_EQ(testing::read_file(dir / theirs), "theirs");
  }
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  EXPECT_EQ(testing::read_file(dir / "eula.txt"), "eula=true\n");
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / c.name)), !c.removed) << c.name;
  }
  EXPECT_EQ(testing::read_file(dir / "elsewhere"), "kept");
}

TEST(FilesTest, ReplaceWithBackupKeepsThePreviousContent) {
  TempDir dir;
  const auto target = dir / "doc.json";
  ReplaceOptions options{.sync = true, .backup_path = dir / "doc.json.bak", .mode = 0644};
  auto first = replace_file_contents(target, "one", options);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->backed_up);
  EXPECT_FALSE(std::filesystem::exists(dir / "doc.json.bak"));

  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  auto second = replace_file_contents(target, "two", options);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->backed_up);
  EXPECT_EQ(testing::read_file(target), "two");
  EXPECT_EQ(testing::read_file(dir / "doc.json.bak"), "one");
  struct stat st{};
  ::stat((dir / "doc.json.bak").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the backup keeps the document's bits
  // Fresh temporary names leave nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(FilesTest, FailedRenameLeavesTargetUntouchedAndNamesTheStep) {
  TempDir dir;
  std::filesystem::create_directories(dir / "target/child");  // a non-empty folder cannot be replaced
  auto replaced = replace_file_contents(dir / "target", "x");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().step, ReplaceStep::rename);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target/child"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  auto blocked = replace_file_contents(dir / "doc", "x", {.temp_path = dir / "target"});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().step, ReplaceStep::create_temp);
  EXPECT_FALSE(std::filesystem::exists(dir / "doc"));
}

}  // namespace
}  // namespace strandel
