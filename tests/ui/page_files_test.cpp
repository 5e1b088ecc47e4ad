// The embedded page is complete: every file the page names is embedded and
// served with a type the web view accepts.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/page_routes.hpp"
#include "ui/page_files.hpp"

namespace strandel {
namespace {

// The length is passed along with the pointer, so a zero byte inside a file does not cut its text
// short.
std::string text_of(const EmbeddedFile& file) {
  return std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
}

// The slash stays on, so a reference can be appended directly: "modules/bridge.js" gives
// "modules/".
std::string folder_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
}

// "a/b/../c.js" -> "a/c.js"; "./x" -> "x".
std::string normalise(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." with no folder left to leave is dropped: "../x" gives "x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // Steps over the slash. For the last part this is size + 1, which ends the loop.
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

TEST(PageFilesTest, EntryPageAndItsFilesAreEmbedded) {
  PageFiles page(ui_page_files());
  ASSERT_TRUE(page.find("index.html").has_value());
  EXPECT_TRUE(page.find("modules/bridge.js").has_value());
  for (const auto& file : ui_page_files()) {
    EXPECT_NE(mime_type_for(file.path), "application/octet-stream") << file.path;
    EXPECT_FALSE(file.bytes.empty()) << file.path;
  }
}

TEST(PageFilesTest, EveryReferenceResolvesToAnEmbeddedFile) {
  std::set<std::string> paths;
  for (const auto& file : ui_page_files()) paths.insert(std::string(file.path));
  // Values with a colon or a hash do not match, which leaves out addresses with a scheme and links
  // to anchors.
  const std::regex html_ref(R"re((?:src|href)="([^"#:]+)")re");
  // Matches quoted relative paths after from or import, the call form import('./x.js') included;
  // bare module names are passed over.
  const std::regex js_import(R"re((?:import|from)\s*\(?\s*'(\.{1,2}/[^']+)')re");
  int checked = 0;
  for (const auto& file : ui_page_files()) {
    const std::string text = text_of(file);
    const std::regex& pattern = std::string_view(file.path).ends_with(".html") ? html_ref : js_import;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
      // A reference is relative to the file naming it: '../b.js' in "modules/a.js" becomes
      // "modules/../b.js", then "b.js".
      const std::string target = normalise(folder_of(file.path) + (*it)[1].str());
      EXPECT_TRUE(paths.contains(target)) << file.path << " names " << (*it)[1].str();
      ++checked;
    }
  }
  // Without this, patterns that stopped matching would let the test pass with nothing checked.
  EXPECT_GT(checked, 10);
}

TEST(PageFilesTest, NothingIsFetchedFromOutside) {
  // Three forms count as outside: a src or href, an import, each with http, https or a bare
  // leading "//", and a fetch of a literal http or https address.
  const std::regex outside(R"re((?:src|href)\s*=\s*"(?:https?:)?//|import\s*\(?\s*'(?:https?:)?//|fetch\(\s*'https?:)re");
  for (const auto& file : ui_page_files()) {
    const std::string text = text_of(file);
    EXPECT_FALSE(std::regex_search(text, outside)) << file.path;
  }
  const std::string index = std::string(*PageFiles(ui_page_files()).find("index.html"));
  EXPECT_NE(index.find("Content-Security-Policy"), std::string::npos);
}

}  // namespace
}  // namespace strandel
