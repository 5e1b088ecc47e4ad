/*
 * Rewriting a server folder's eula.txt and server.properties is tested on real files in temporary
 * folders, comparing bytes, modes, owners and extended attributes. One table of properties files
 * serves two tests: the first reads each rewritten file with the program's own parser, the second
 * gives the same inputs to a real Java, so the expected pairs are held to java.util.Properties as
 * well. The last test covers joining paths below a server root and building the server's command
 * line, which touch no files here.
 */
#include "pregen/server_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/java_properties.hpp"
#include "common/text.hpp"
#include "platform/process.hpp"

#include "pregen/launch_arguments.hpp"
#include "pregen/managed_paths.hpp"
#include "pregen/pregen_text.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/file_attributes.hpp"
#include "tests/support/processes.hpp"

namespace strandel::pregen {
namespace {

using testing::kFakeJava;
using testing::message;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ServerFiles, EulaAcceptance) {
  struct Case {
    std::string text;
    // Letter case, outer blanks and CR LF do not matter, but a blank around "=" or text after
    // "true" does. One accepting line is enough even when a later one says false, and a stray byte
    // that is not UTF-8 spoils its line.
    bool accepted;
  } cases[] = {
      {"EULA=TRUE\n", true},          {"  eula=true \n", true},        {"x=1\r\neula=true\r\n", true},
      {"eula=true\neula=false\n", true}, {"eula = true\n", false},      {"#eula=true\n", false},
      {"eula=true # yes\n", false},   {"eula=true\xff\n", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "eula.txt", c.text);
    EXPECT_EQ(eula_accepted(dir / "eula.txt"), c.accepted) << c.text;
  }
  EXPECT_FALSE(eula_accepted(dir / "missing.txt"));
  // The last case left a text that is not accepted, so the acceptance below can only come from
  // this write.
  ASSERT_TRUE(write_accepted_eula(dir.path()));
  EXPECT_EQ(read_file(dir / "eula.txt"), kAcceptedEulaContent);
  EXPECT_TRUE(eula_accepted(dir / "eula.txt"));
}

// The two files of a server folder the program rewrites, by name.
std::vector<std::pair<std::string, std::function<std::expected<std::optional<std::string>, std::string>()>>>
server_file_rewrites(
    const std::filesystem::path& server) {
  // Each function holds its own copy of the path, so the list stays usable after the argument is
  // gone. A successful answer may carry a note for the user; a failed one carries the error text.
  return {{"eula.txt", [server] { return write_accepted_eula(server); }},
          {"server.properties", [server] { return write_pregen_server_properties(server); }}};
}

// The server's own files, rewritten for pre-generation, keep their mode,
// owner and extended attributes: the ACL that gives the server's account
// access among them.
TEST(ServerFiles, RewrittenFilesKeepTheirModeOwnerAndAttributes) {
  TempDir dir;
  const auto files = server_file_rewrites(dir.path());
  for (const auto& [name, rewrite] : files) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    // Neither rewrite can leave this text as it is: the EULA text replaces it and the settings are
    // added to it. A changed content below therefore proves that the attributes were kept through
    // a real rewrite.
    write_file(path, "motd=hello\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    testing::set_attribute(path, testing::kAclAccess, testing::posix_acl_access(0600, {{1234, 6}}));
    testing::set_attribute(path, "user.orven.host", "server-account");
    // Giving a file away needs root. For other users the comparison below still runs, with the
    // owner being the user who runs the test.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), 1234, 1234), 0);
    }
    // The expected values are read once the scene is complete, because setting an access ACL can
    // itself change the group bits of the mode.
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const auto attributes = testing::attributes_at(path);
    auto rewritten = rewrite();
    ASSERT_TRUE(rewritten) << rewritten.error();
    EXPECT_NE(read_file(path), "motd=hello\n");
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type.
    // Formatting everything as one text shows mode and owner together when they differ.
    EXPECT_EQ(fmt::format("{:o} {}:{}", after.st_mode & 07777, after.st_uid, after.st_gid),
              fmt::format("{:o} {}:{}", before.st_mode & 07777, before.st_uid, before.st_gid));
    EXPECT_EQ(testing::attributes_at(path), attributes);
  }
}

// Rewritten by a user who may not give them back their owner and group (a
// child that became user 4321, in a folder it may write), the files become
// that user's with no set-id bits, giving its new group and others only
// what every class of the old file had (here the group could only read, so
// others lose their write), and the answer names each. Setting the scene
// needs root.
TEST(ServerFiles, AFileWhoseOwnerCannotBeKeptIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other owners need root";
  TempDir dir;
  // User 4321 must be able to create and rename files in this folder, or the rewrite would fail
  // before it came to the question of ownership.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  for (const auto& [name, rewrite] : server_file_rewrites(dir.path())) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    write_file(path, "motd=hello\n");
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    // The mode is set after the owner, since chown may clear the set-user-id bit. The classes hold
    // 6, 4 and 6, which have only 4 in common; the owner keeps 6 while group and others get 4,
    // hence the 644 expected below.
    ASSERT_EQ(::chmod(path.c_str(), 04646), 0);
    // The three possible outcomes are folded into one text: the note, "(nothing)" for a success
    // without a note, or the error with a prefix. A wrong outcome then shows in the comparison as
    // what it was.
    const std::string answer = testing::run_as_user(4321, [&rewrite] {
      auto rewritten = rewrite();
      return rewritten ? rewritten->value_or("(nothing)") : "error: " + rewritten.error();
    });
    EXPECT_EQ(answer, path.string() + " now belongs to the user running the program: its owner and group could not be "
                                      "given back, so it has no set-id bits, and its new group and others may do "
                                      "with it only what everyone could do before");
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(fmt::format("{:o} {}:{}", after.st_mode & 07777, after.st_uid, after.st_gid), "644 4321:4321");
  }
}

// In a server folder with a default ACL (`setfacl -d -m u:1234:rwx`) over
// files that carry none, the rewritten files still carry none: a replaced
// file takes nothing from its folder.
TEST(ServerFiles, RewrittenFilesTakeNothingFromTheFoldersDefaultAcl) {
  TempDir dir;
  const auto files = server_file_rewrites(dir.path());
  for (const auto& [name, rewrite] : files) {
    write_file(dir / name, "motd=hello\n");
    ASSERT_EQ(::chmod((dir / name).c_str(), 0640), 0);
  }
  // The default ACL comes after the files exist: a file created under it would inherit entries,
  // and the test needs files that start with none. This is also why writing and rewriting are two
  // loops.
  testing::set_attribute(dir.path(), testing::kAclDefault, testing::posix_acl_access(0770, {{1234, 7}}));
  for (const auto& [name, rewrite] : files) {
    SCOPED_TRACE(name);
    auto rewritten = rewrite();
    ASSERT_TRUE(rewritten) << rewritten.error();
    // The map must be empty, not merely free of user 1234: an access ACL or any other attribute
    // listed here would be a leftover of the rewrite.
    EXPECT_EQ(testing::attributes_at(dir / name), (std::map<std::string, std::string>()));
    struct stat after{};
    ASSERT_EQ(::stat((dir / name).c_str(), &after), 0);
    // The mode is checked as well, because a file newly created in this folder would take its
    // permissions from the default ACL.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
  }
}

// Hand-written "server.properties" files, what of each survives the rewrite
// byte for byte, and every key/value pair Java's Properties reads from the
// result (besides the pre-generation settings, which always win).
struct PropertiesCase {
  std::string label;
  std::string before;  // empty: no file
  // The bytes expected in front of the settings block, which the rewrite puts at the end.
  std::string kept;
  // Keys and values are unescaped and in UTF-8 even where the file is Latin-1; the settings are
  // left out and added by with_settings.
  std::map<std::string, std::string> pairs;  // UTF-8
};

// The same eight settings as in kSettingsText, here for comparing parsed pairs. A setting added to
// the program has to be added to both.
const std::map<std::string, std::string> kSettings = {
    {"max-tick-time", "-1"},       {"sync-chunk-writes", "false"}, {"online-mode", "false"},
    {"view-distance", "10"},       {"simulation-distance", "4"},   {"server-ip", "127.0.0.1"},
    {"white-list", "true"},        {"enforce-whitelist", "true"},
};
// The block is compared byte for byte, so the order of its lines counts; the map above sorts its
// keys and could not supply it.
const std::string kSettingsText =
    "max-tick-time=-1\nsync-chunk-writes=false\nonline-mode=false\nview-distance=10\nsimulation-distance=4\n"
    "server-ip=127.0.0.1\nwhite-list=true\nenforce-whitelist=true\n";

// The table is built at the first call and then shared. Its order is fixed, which lets the Java
// test match files, expected pairs and labels by index.
const std::vector<PropertiesCase>& properties_cases() {
  // A setting goes with its whole logical line: in "online-mode=true\" followed by "motd=x", the
  // second line is part of the value and is dropped too. The reverse holds for kept keys, whose
  // continuation may look like a setting. After "motd=hello\" two line feeds are needed: the first
  // only ends the continued line, and with that alone "max-tick-time=-1" would be read as more of
  // the motd. Only blank, tab and form feed separate a key, so a no-break space makes
  // "online-mode" a different key that stays.
  static const std::vector<PropertiesCase> cases = {
      {"no file", "", "", {}},
      {"no final line feed", "level-name=w", "level-name=w\n", {{"level-name", "w"}}},
      {"continuation carries a setting's text", "motd=hi\\\n  server-ip=0.0.0.0\n", "motd=hi\\\n  server-ip=0.0.0.0\n",
       {{"motd", "hiserver-ip=0.0.0.0"}}},
      {"a setting continued over two lines", "server-ip=\\\n0.0.0.0\nlevel-name=w\n", "level-name=w\n",
       {{"level-name", "w"}}},
      {"a setting swallows the next line", "online-mode=true\\\nmotd=x\n", "", {}},
      {"lone carriage returns", "white-list=false\rmotd=a\r", "motd=a\r", {{"motd", "a"}}},
      {"duplicates", "online-mode=true\nonline-mode=true\n", "", {}},
      {"colon and blank separators", "view-distance=12\nview-distance 32\nmax-tick-time:600\nmax-tick-time =  5\n", "",
       {}},
      {"unicode spaces are part of the key", "\xC2\xA0online-mode=true\nview-distance\xE2\x80\x83=5\n",
       "\xC2\xA0online-mode=true\nview-distance\xE2\x80\x83=5\n",
       {{"\xC2\xA0online-mode", "true"}, {"view-distance\xE2\x80\x83", "5"}}},
      {"a final backslash", "motd=hello\\", "motd=hello\\\n\n", {{"motd", "hello"}}},
      {"a final backslash and line feed", "motd=hello\\\n", "motd=hello\\\n\n", {{"motd", "hello"}}},
      {"a comment does not continue", "# note \\\nonline-mode=true\n", "# note \\\n", {}},
      {"key alone and escaped keys", "enforce-whitelist\nwhite\\-list=false\n\\u0073erver-ip=0.0.0.0\n", "", {}},
      {"escaped separator", "a\\=b=c\n", "a\\=b=c\n", {{"a=b", "c"}}},
      {"CR LF continuation", "motd=a \\\r\n   b\r\nview-distance=2\r\n", "motd=a \\\r\n   b\r\n", {{"motd", "a b"}}},
      {"Latin-1", "motd=caf\xE9\n", "motd=caf\xE9\n", {{"motd", "caf\xC3\xA9"}}},
      {"comments and blank lines", "! comment\n\n \t\f\nmotd = x y \n", "! comment\n\n \t\f\nmotd = x y \n",
       {{"motd", "x y "}}},
      {"a lone backslash before a comment", "\\\n#c\nonline-mode=true\n", "\\\n#c\n", {}},
      {"continuation into an empty line", "motd=a\\\n\nonline-mode=true\n", "motd=a\\\n\n", {{"motd", "a"}}},
      {"colon after blanks", "motd   :  x\n", "motd   :  x\n", {{"motd", "x"}}},
      {"escapes in values", "motd=\\u00e9\\t\\\\\\u0041\n", "motd=\\u00e9\\t\\\\\\u0041\n", {{"motd", "\xC3\xA9\t\\A"}}},
  };
  return cases;
}

// The pairs as Java would read the bytes: UTF-8 when they are, else Latin-1.
std::map<std::string, std::string> properties_pairs(std::string text) {
  // The choice is made for the whole text: one byte sequence that is not UTF-8 turns every byte
  // into a Latin-1 character.
  if (!is_valid_utf8(text)) {
    std::string utf8;
    for (unsigned char c : text) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        // A Latin-1 byte from 0x80 up becomes two bytes of UTF-8. For 0xE9 the upper two bits give
        // 0xC0 | 3 = 0xC3 and the lower six give 0x80 | 0x29 = 0xA9.
        utf8 += static_cast<char>(0xC0 | c >> 6);
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    text = std::move(utf8);
  }
  std::map<std::string, std::string> pairs;
  // The result has a name so that it outlives the loop over it. A text that did not parse makes
  // value() throw, which fails the test.
  const auto entries = parse_properties(text);
  for (const auto& entry : entries.value()) {
    // Entries without a key add no pair, and a repeated key keeps its last value, as in Java.
    if (entry.key) pairs[*entry.key] = entry.value;
  }
  return pairs;
}

// The argument is a copy, so the table of cases stays as it is. Assigning by key lets a setting
// replace a pair of the same name.
std::map<std::string, std::string> with_settings(std::map<std::string, std::string> pairs) {
  for (const auto& [key, value] : kSettings) pairs[key] = value;
  return pairs;
}

TEST(ServerFiles, PropertiesRewriteDropsEveryLogicalLineOfASetting) {
  for (const auto& c : properties_cases()) {
    // Each case gets a new folder; otherwise "no file" would find the file of the case before it.
    TempDir dir;
    if (!c.before.empty()) write_file(dir / "server.properties", c.before);
    ASSERT_TRUE(write_pregen_server_properties(dir.path())) << c.label;
    const std::string after = read_file(dir / "server.properties");
    EXPECT_EQ(after, c.kept + kSettingsText) << c.label;
    // The bytes alone do not show how they are read. Parsing them again checks that the kept text
    // has not swallowed the first setting or changed the meaning of another.
    EXPECT_EQ(properties_pairs(after), with_settings(c.pairs)) << c.label;
    // Written by rename: nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.label;
  }
  TempDir dir;
  // A file Java cannot load is refused whole and left as it was.
  write_file(dir / "server.properties", "motd=x\nlevel-name=\\u12G4\n");
  // The G in the escape is no hexadecimal digit. Lines are counted from 1, so the second line is
  // the one named.
  EXPECT_EQ(message(write_pregen_server_properties(dir.path())),
            "could not write server.properties: its line 2 holds a malformed \\uXXXX escape, which stops Java from "
            "reading the file; correct that line and try again");
  EXPECT_EQ(read_file(dir / "server.properties"), "motd=x\nlevel-name=\\u12G4\n");
  std::filesystem::remove(dir / "server.properties");
  // A folder with something in it now stands where the file should be. It cannot be replaced by a
  // file, not even by root, whom permission bits would not stop.
  std::filesystem::create_directories(dir / "server.properties/x");
  auto failed = write_pregen_server_properties(dir.path());
  ASSERT_FALSE(failed);
  // Only the start of the text is fixed; the reason after it is left open.
  EXPECT_TRUE(failed.error().starts_with("could not write server.properties: ")) << failed.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "server.properties/x"));
  std::filesystem::create_directories(dir / "eula.txt/x");
  auto eula = write_accepted_eula(dir.path());
  EXPECT_TRUE(!eula && eula.error().starts_with("could not write eula.txt: "));
}

// The first "java" on PATH that is not the tests' stand-in, or nothing.
std::optional<std::filesystem::path> real_java() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::error_code ec;
  const auto fake = std::filesystem::canonical(kFakeJava, ec);
  std::string_view rest = path;
  // For "/a:/b" the first round tries "/a/java" and leaves "/b"; the second finds no colon, takes
  // all that remains and empties the rest, which ends the loop. An empty entry between two colons
  // gives plain "java", looked up in the current folder.
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / "java";
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    const auto resolved = std::filesystem::canonical(candidate, ec);
    // Folders can pass the access check as well, so the target must be a regular file. The path is
    // returned as PATH gave it, with its links unresolved.
    if (!ec && resolved != fake && std::filesystem::is_regular_file(resolved)) return candidate;
  }
  return std::nullopt;
}

// UTF-16 units outside printable ASCII (and the backslash) as \uXXXX, as
// the Java reader below prints them.
std::string java_escaped(std::string_view utf8) {
  std::string out;
  auto unit = [&](std::uint32_t u) { out += fmt::format("\\u{:04X}", u); };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone decides how many bytes are taken, so the text must be valid UTF-8. The
    // tests run from the longest form down because each bound also covers the forms above it. For
    // E2 80 83 the result is 2 << 12 | 0 << 6 | 3 = 0x2003.
    std::uint32_t code = c;
    std::size_t length = 1;
    if (c >= 0xF0) code = (c & 0x07u) << 18 | (utf8[i + 1] & 0x3Fu) << 12 | (utf8[i + 2] & 0x3Fu) << 6 | (utf8[i + 3] & 0x3Fu), length = 4;
    else if (c >= 0xE0) code = (c & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu), length = 3;
    else if (c >= 0xC0) code = (c & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu), length = 2;
    i += length;
    // Java strings hold UTF-16, so a character above 0xFFFF is printed as two units. 0x1F600 less
    // 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
    if (code > 0xFFFF) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else if (code >= 0x21 && code <= 0x7E && code != '\\') {
      out += static_cast<char>(code);
    } else {
      // The blank (0x20) lands here too. No escaped key or value then contains one, and the first
      // blank of an output line is sure to be the separator.
      unit(code);
    }
  }
  return out;
}

// How the server loads its settings: UTF-8, else Latin-1, through
// java.util.Properties.
constexpr std::string_view kJavaReader = R"(import java.io.*;
import java.nio.charset.*;
import java.nio.file.*;
import java.util.*;

public class ReadProperties {
  static String escaped(String s) {
    StringBuilder out = new StringBuilder();
    for (char c : s.toCharArray()) {
      if (c >= 0x21 && c <= 0x7e && c != '\\') out.append(c);
      else out.append(String.format("\\u%04X", (int) c));
    }
    return out.toString();
  }
  public static void main(String[] files) throws Exception {
    for (String file : files) {
      byte[] bytes = Files.readAllBytes(Path.of(file));
      Properties p = new Properties();
      try {
        p.load(new InputStreamReader(new ByteArrayInputStream(bytes), StandardCharsets.UTF_8.newDecoder()
            .onMalformedInput(CodingErrorAction.REPORT).onUnmappableCharacter(CodingErrorAction.REPORT)));
      } catch (CharacterCodingException e) {
        p = new Properties();
        p.load(new InputStreamReader(new ByteArrayInputStream(bytes), StandardCharsets.ISO_8859_1));
      }
      System.out.println("file " + file);
      for (String key : new TreeSet<>(p.stringPropertyNames())) System.out.println(escaped(key) + " " + escaped(p.getProperty(key)));
    }
  }
}
)";

TEST(ServerFiles, JavaReadsBackWhatTheRewriteMeant) {
  const auto java = real_java();
  if (!java) GTEST_SKIP() << "no java on PATH";
  TempDir dir;
  write_file(dir / "ReadProperties.java", kJavaReader);
  ProcessSpec spec;
  spec.program = *java;
  // Java runs a single source file given in place of a class, without a separate compile step. The
  // arguments added in the loop become the files that main reads, all in one run.
  spec.args = {(dir / "ReadProperties.java").string()};
  std::vector<std::map<std::string, std::string>> expected;
  for (std::size_t i = 0; i < properties_cases().size(); ++i) {
    const auto& c = properties_cases()[i];
    const auto server = dir / std::to_string(i);
    // The case without a file still needs its folder, since the rewrite creates only the file.
    if (!c.before.empty()) write_file(server / "server.properties", c.before);
    else std::filesystem::create_directories(server);
    ASSERT_TRUE(write_pregen_server_properties(server)) << c.label;
    spec.args.push_back((server / "server.properties").string());
    std::map<std::string, std::string> pairs;
    // Expected pairs are escaped like the reader's output, so the console's character set has no
    // part in the comparison.
    for (const auto& [key, value] : with_settings(c.pairs)) pairs[java_escaped(key)] = java_escaped(value);
    expected.push_back(std::move(pairs));
  }
  RunLimits limits;
  limits.deadline = std::chrono::minutes(5);
  auto run = run_to_completion(spec, limits);
  // Starting and finishing the process is one check, its exit status another; the second shows
  // what Java wrote to its error output.
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->status.success()) << run->stderr_text;
  std::vector<std::map<std::string, std::string>> read;
  for (auto line : split_lines(run->stdout_text)) {
    // A "file" line opens the map for the next file, so maps come in the order of the arguments.
    // The marker would be mistaken for a pair only if a case had the key "file", and none does.
    if (line.starts_with("file ")) {
      read.emplace_back();
      continue;
    }
    ASSERT_FALSE(read.empty()) << line;
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string_view::npos) << line;
    // An empty value is fine: the blank is then the last character and the rest is an empty text.
    read.back()[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
  }
  // Equal sizes are required first because the loop indexes both lists.
  ASSERT_EQ(read.size(), expected.size()) << run->stdout_text;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(read[i], expected[i]) << properties_cases()[i].label;
}

TEST(ServerFiles, SafeJoinAndLaunchArguments) {
  EXPECT_EQ(*safe_join("/srv/a", "mods/x.jar"), "/srv/a/mods/x.jar");
  // Joining works on the text: "./" is kept, and a slash at the end of the root is not doubled.
  EXPECT_EQ(*safe_join("/srv/a/", "./mods/x.jar"), "/srv/a/./mods/x.jar");
  // A ".." is refused wherever it stands, even in "mods/../x.jar", which would stay inside the
  // root.
  for (auto bad : {"mods/../x.jar", "/etc/passwd", "../x", ".."}) {
    EXPECT_EQ(safe_join("/srv/a", bad).error(), "managed runtime path escaped server root") << bad;
  }
  // The world folder is split for the server: its parent goes to --universe and its last name to
  // --world. The arguments file is passed with "@", which makes Java read options from it, and the
  // memory is given in megabytes.
  auto args = build_launch_arguments({ServerLaunch::Kind::launch_args_file, "/srv/mc/server/args.txt"}, 4096,
                                     "/srv/mc/worlds/main");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"-Xmx4096M", "@/srv/mc/server/args.txt", "nogui", "--universe",
                                             "/srv/mc/worlds", "--world", "main"}));
  // The slash at the end of the world path must go before the split, or the last name would be
  // empty and "/w/x" would be taken for the parent.
  auto jar = build_launch_arguments({ServerLaunch::Kind::server_jar, "/s/server.jar"}, 512, "/w/x/");
  ASSERT_TRUE(jar);
  EXPECT_EQ(*jar, (std::vector<std::string>{"-Xmx512M", "-jar", "/s/server.jar", "nogui", "--universe", "/w",
                                            "--world", "x"}));
  EXPECT_EQ(build_launch_arguments({}, 512, "/").error(), "managed world root has no parent directory");
  // A last name that is not valid UTF-8 is treated like no name at all.
  EXPECT_EQ(build_launch_arguments({}, 512, "/w/\xff").error(), "managed world root has no folder name");
}

}  // namespace
}  // namespace strandel::pregen
