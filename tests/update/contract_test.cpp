/*
 * Checks the reading, validation and writing of the two update manifests, and the rule for paths
 * inside an archive. Most tests are tables: a case changes a fresh valid value in one respect and
 * names the error that must follow, or an empty text when the value is to be accepted. The release
 * manifest is validated against an installed version and an origin, the package manifest against
 * the version it should carry. Round trips tie the writers to the readers and fix the order of
 * keys.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/json.hpp"
#include "tests/update/error_text.hpp"
#include "update/contract.hpp"

namespace strandel {
namespace {

// Ends in a slash, and the address of the origin itself is an accepted case. A sibling such as
// releases2 begins with the same letters up to that slash and must be refused.
constexpr const char* kOrigin = "https://updates.example.org/qrn/releases/";
// The version the manifests are compared with; the valid manifest is one step newer, beta.5.
constexpr const char* kInstalled = "1.0.0-beta.4";

// Returns ordered_json so that dump() keeps the keys in this order, which the round trip below
// compares as text. The publishedAt value shows that this field is not checked as a date.
ordered_json valid_manifest() {
  return ordered_json::parse(R"({
    "schema": "vqk.qrn.update-manifest.v1", "product": "orven-strandel", "channel": "beta",
    "version": "1.0.0-beta.5", "publishedAt": "whenever", "minimumUpdaterVersion": "1.0.0",
    "releaseNotes": "Notes.",
    "package": {"url": "https://updates.example.org/qrn/releases/1.0.0-beta.5/update.qrnupdate", "size": 1234,
                "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                "signatureUrl": "https://updates.example.org/qrn/releases/1.0.0-beta.5/update.qrnupdate.sig"}})");
}

// One edit and the outcome it must have. The edit works on raw JSON and not on the parsed type, so
// a case can also remove a key or give it the wrong type.
struct ManifestCase {
  const char* name;
  std::function<void(ordered_json&)> change;
  std::string error;  // empty: accepted; a text ending in ": " is a prefix
};

TEST(UpdateManifest, CasesOfTheReleaseManifest) {
  const std::string json_error = "Invalid update manifest JSON: ";
  // Equal versions count as not newer. Numbers are compared as numbers: beta.10 passes against
  // beta.4, although it sorts lower as text. A release passes over its own beta, and build
  // metadata makes beta.4+b1 newer than beta.4.
  const std::string not_newer = "Update manifest does not describe a newer version";
  // One text for both values: the size must not be 0, and the digest must have exactly 64
  // hexadecimal digits, in either case. The largest accepted size is 2^64 - 1.
  const std::string metadata = "Update package size or SHA-256 is invalid";
  // Covers the package's address and its signature's. Scheme, host, port and folder must match
  // after parsing, so port 443 written out and a host in capitals are accepted. Dot segments and
  // encoded slashes are refused, but a file name that merely starts with two dots is not.
  const std::string origin = "Update artifact URL is outside the trusted release origin";
  const std::vector<ManifestCase> cases = {
      {"valid", [](auto&) {}, ""},
      {"extra key", [](auto& m) { m["notes"] = "x"; }, json_error + "unknown field `notes`, expected one of "},
      {"extra key in package", [](auto& m) { m["package"]["mirror"] = "x"; }, json_error + "unknown field `mirror`"},
      {"missing key", [](auto& m) { m.erase("releaseNotes"); }, json_error + "missing field `releaseNotes`"},
      {"size in quotes", [](auto& m) { m["package"]["size"] = "1234"; }, json_error + "invalid type: string"},
      {"negative size", [](auto& m) { m["package"]["size"] = -1; }, json_error},
      {"fractional size", [](auto& m) { m["package"]["size"] = 1.5; }, json_error},
      {"largest size", [](auto& m) { m["package"]["size"] = 18446744073709551615ull; }, ""},
      {"channel Beta", [](auto& m) { m["channel"] = "Beta"; }, "Update manifest identity is not accepted"},
      {"other product", [](auto& m) { m["product"] = "orven"; }, "Update manifest identity is not accepted"},
      {"same version", [](auto& m) { m["version"] = "1.0.0-beta.4"; }, not_newer},
      {"older version", [](auto& m) { m["version"] = "1.0.0-beta.3"; }, not_newer},
      {"beta.10", [](auto& m) { m["version"] = "1.0.0-beta.10"; }, ""},
      {"release", [](auto& m) { m["version"] = "1.0.0"; }, ""},
      {"build metadata", [](auto& m) { m["version"] = "1.0.0-beta.4+b1"; }, ""},
      {"leading v", [](auto& m) { m["version"] = "v1.0.0"; }, "Invalid update version: "},
      {"minimum latest", [](auto& m) { m["minimumUpdaterVersion"] = "latest"; }, "Invalid minimum updater version: "},
      {"minimum latest, older",
       [](auto& m) {
         // Two faults at once fix the order of the checks: the version is compared before the
         // minimum updater version is parsed, so not_newer is the error reported.
         m["minimumUpdaterVersion"] = "latest";
         m["version"] = "1.0.0-beta.3";
       },
       not_newer},
      {"size 0", [](auto& m) { m["package"]["size"] = 0; }, metadata},
      {"63 digits", [](auto& m) { m["package"]["sha256"] = std::string(63, 'a'); }, metadata},
      {"65 digits", [](auto& m) { m["package"]["sha256"] = std::string(65, 'a'); }, metadata},
      {"letter g", [](auto& m) { m["package"]["sha256"] = std::string(63, 'a') + "g"; }, metadata},
      {"upper case", [](auto& m) { m["package"]["sha256"] = std::string(64, 'A'); }, ""},
      {"signature elsewhere",
       [](auto& m) { m["package"]["signatureUrl"] = "https://elsewhere.example.org/qrn/releases/x.sig"; }, origin},
      {"plain http", [](auto& m) { m["package"]["url"] = "http://updates.example.org/qrn/releases/x"; }, origin},
      {"origin itself", [](auto& m) { m["package"]["url"] = kOrigin; }, ""},
      // Compared as parts of a parsed address, not as a prefix of the text.
      {"parent segment",
       [](auto& m) { m["package"]["url"] = "https://updates.example.org/qrn/releases/../elsewhere/u.zip"; }, origin},
      {"encoded parent segment",
       [](auto& m) { m["package"]["url"] = "https://updates.example.org/qrn/releases/%2E%2e/elsewhere/u.zip"; },
       origin},
      {"dot segment", [](auto& m) { m["package"]["url"] = "https://updates.example.org/qrn/releases/./u.zip"; }, origin},
      {"encoded slash",
       [](auto& m) { m["package"]["signatureUrl"] = "https://updates.example.org/qrn/releases/..%2Fx.sig"; }, origin},
      {"encoded backslash",
       [](auto& m) { m["package"]["url"] = "https://updates.example.org/qrn/releases/a%5C..%5Cu.zip"; }, origin},
      {"bad escape", [](auto& m) { m["package"]["url"] = "https://updates.example.org/qrn/releases/%zz"; }, origin},
      {"other port", [](auto& m) { m["package"]["url"] = "https://updates.example.org:8443/qrn/releases/x"; }, origin},
      {"user part naming the host",
       [](auto& m) { m["package"]["url"] = "https://updates.example.org@elsewhere.example.org/qrn/releases/x"; },
       origin},
      {"sibling folder", [](auto& m) { m["package"]["url"] = "https://updates.example.org/qrn/releases2/x"; }, origin},
      {"not an address", [](auto& m) { m["package"]["url"] = "releases/x"; }, origin},
      {"default port written", [](auto& m) { m["package"]["url"] = "https://updates.example.org:443/qrn/releases/x"; },
       ""},
      {"host in capitals", [](auto& m) { m["package"]["url"] = "https://UPDATES.example.org/qrn/releases/x"; }, ""},
      {"dots inside a name",
       [](auto& m) { m["package"]["url"] = "https://updates.example.org/qrn/releases/1.0.0-beta.5/..u.zip"; }, ""},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one edit cannot carry over into the next.
    auto manifest = valid_manifest();
    c.change(manifest);
    auto result = UpdateManifest::parse_and_validate_from(manifest.dump(), kInstalled, kOrigin);
    if (c.error.empty()) {
      // The message is only evaluated when the check fails, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      // Fatal because the next line calls error(), which needs a failed result.
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
      // The whole text is compared only when the case gives it in full. Texts ending in ": " and
      // JSON errors go on with details from the parser: the case for a missing releaseNotes, for
      // instance, names the field but not what follows it.
      if (!c.error.ends_with(": ") && !c.error.starts_with(json_error)) {
        EXPECT_EQ(result.error(), c.error) << c.name;
      }
    }
  }
}

TEST(UpdateManifest, RefusesARepeatedKeyAndTrailingText) {
  std::string text = valid_manifest().dump();
  auto repeated = text;
  // Position 1 is just after the opening brace, so channel now appears twice with the same value.
  // The repetition itself must be refused, which can only be noticed while reading, as a parsed
  // object would hold the key once.
  repeated.insert(1, R"("channel":"beta",)");
  EXPECT_TRUE(UpdateManifest::parse_and_validate_from(repeated, kInstalled, kOrigin)
                  .error()
                  .starts_with("Invalid update manifest JSON: duplicate field `channel` at line 1 column "));
  // White space around the object is accepted, while a second value after it, on the next line, is
  // not.
  EXPECT_TRUE(UpdateManifest::parse_and_validate_from(" \n" + text + "\n ", kInstalled, kOrigin));
  EXPECT_FALSE(UpdateManifest::parse_and_validate_from(text + "{}", kInstalled, kOrigin));
}

TEST(UpdateManifest, CompactWriteReadsBackEqual) {
  auto read = UpdateManifest::parse_and_validate_from(valid_manifest().dump(2), kInstalled, kOrigin);
  ASSERT_TRUE(read);
  auto written = write_update_manifest(*read);
  ASSERT_TRUE(written);
  // Reading starts from indented text, yet the output must equal the compact form byte for byte,
  // so the writer has to keep the key order of valid_manifest.
  EXPECT_EQ(*written, valid_manifest().dump());
  EXPECT_EQ(read_update_manifest(*written), *read);
}

// The cases below rely on this order: files[0] is the desktop program and files[1] the updater.
UpdatePackageManifest valid_package() {
  // Needs round brackets: with braces the string would hold two characters instead of 64 times b.
  const std::string digest(64, 'b');
  return {"vqk.qrn.update-package.v1", "orven-strandel", "1.0.0-beta.5",
          {{"payload/orven_strandel_next", 100, digest}, {"payload/strandel_updater", 50, digest}}};
}

// Like ManifestCase, but the edit works on the typed manifest, and the error is compared in full.
struct PackageCase {
  const char* name;
  std::function<void(UpdatePackageManifest&)> change;
  std::string error;
};

// The number of files is checked apart from their names: three entries fail on the count, while
// one path given twice passes it and fails on the missing file. The order of the two files is
// free.
TEST(UpdatePackageManifest, CasesOfThePackageManifest) {
  const std::vector<PackageCase> cases = {
      {"valid", [](auto&) {}, ""},
      {"upper-case digest", [](auto& p) { p.files[0].sha256 = std::string(64, 'B'); }, ""},
      {"reversed order", [](auto& p) { std::swap(p.files[0], p.files[1]); }, ""},
      {"three entries", [](auto& p) { p.files.push_back({"readme.txt", 1, std::string(64, 'c')}); },
       "Update package must contain exactly two payload files"},
      {"one entry", [](auto& p) { p.files.pop_back(); }, "Update package must contain exactly two payload files"},
      {"desktop twice", [](auto& p) { p.files[1].path = "payload/orven_strandel_next"; },
       "Update package is missing payload/strandel_updater"},
      {"updater twice", [](auto& p) { p.files[0].path = "payload/strandel_updater"; },
       "Update package is missing payload/orven_strandel_next"},
      {"build metadata differs", [](auto& p) { p.version = "1.0.0-beta.5+b1"; },
       "Update package identity is not accepted"},
      {"other schema", [](auto& p) { p.schema = "vqk.qrn.update-package.v2"; },
       "Update package identity is not accepted"},
      {"size 0", [](auto& p) { p.files[1].size = 0; }, "Invalid metadata for payload/strandel_updater"},
      {"short digest", [](auto& p) { p.files[0].sha256 = "abc"; }, "Invalid metadata for payload/orven_strandel_next"},
  };
  for (const auto& c : cases) {
    auto package = valid_package();
    c.change(package);
    // The version the package must carry. It has to match in full: the same version with +b1 added
    // is refused as another identity.
    auto result = package.validate("1.0.0-beta.5");
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      EXPECT_EQ(testing::error_text(result), c.error) << c.name;
    }
  }
}

TEST(UpdatePackageManifest, PrettyWriteReadsBackEqual) {
  auto text = write_update_package_manifest(valid_package());
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("{\n  \"schema\": \"vqk.qrn.update-package.v1\",\n")) << *text;
  // The text ends at the closing brace, with no newline after it.
  EXPECT_TRUE(text->ends_with("\n}"));
  // Fixes two spaces for each level of nesting and path as the first key of an entry.
  EXPECT_NE(text->find("\n  \"files\": [\n    {\n      \"path\": \"payload/orven_strandel_next\",\n"),
            std::string::npos)
      << *text;
  EXPECT_EQ(read_update_package_manifest(*text), valid_package());
}

// The reader checks shape only: names, presence, repetition and number range. Values such as "s"
// for the schema are left to validate, so the errors expected here concern fields. The oversized
// number is 2^64, one more than a 64-bit unsigned integer holds.
TEST(UpdatePackageManifest, ReaderRefusesUnknownMissingAndOversizedValues) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"schema":"s","product":"p","version":"v","files":[],"extra":1})", "unknown field `extra`"},
      {R"({"schema":"s","product":"p","version":"v","files":[{"path":"x","size":1,"sha256":"h","mode":1}]})",
       "unknown field `mode`"},
      {R"({"schema":"s","product":"p","version":"v"})", "missing field `files`"},
      {R"({"schema":"s","product":"p","version":"v","files":[{"path":"x","size":18446744073709551616,"sha256":"h"}]})",
       "expected u64"},
      {R"({"schema":"s","schema":"s","product":"p","version":"v","files":[]})", "duplicate field `schema`"},
  };
  for (const auto& [text, error] : cases) {
    auto read = read_update_package_manifest(text);
    ASSERT_FALSE(read) << text;
    // Searches inside the message because the parser puts other text around the part that matters.
    EXPECT_NE(read.error().find(error), std::string::npos) << read.error();
  }
}

TEST(ArchivePath, AcceptsNamesAndRefusesTraversal) {
  const std::string absolute = "Archive path is empty or absolute";
  const std::string traversal = "Archive path contains traversal or a platform prefix";
  // Covers .. anywhere in the path, a backslash and a leading dot segment. A single dot further
  // in, a doubled slash and a slash at the end are accepted, so payload/./strandel_updater passes
  // while ./payload/x does not.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"", absolute},
      {"/payload/x", absolute},
      {"payload\\orven_strandel_next", traversal},
      {"../x", traversal},
      {"payload/../x", traversal},
      {"./payload/x", traversal},
      {"payload/..", traversal},
      {"payload//strandel_updater", ""},
      {"payload/./strandel_updater", ""},
      {"payload/", ""},
      {"C:/payload", ""},
      {"payload/na me.v2", ""},
  };
  for (const auto& [path, error] : cases) {
    auto result = validate_archive_path(path);
    // An empty text means the path must be accepted; otherwise the message has to match in full.
    if (error.empty()) {
      EXPECT_TRUE(result) << path;
    } else {
      EXPECT_EQ(testing::error_text(result), error) << path;
    }
  }
}

}  // namespace
}  // namespace strandel
