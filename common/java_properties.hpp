#pragma once
// Files that Java's Properties reads (a server's "server.properties"), taken
// the way Java takes them: by logical lines. A line ends at LF, CR or CR LF;
// an odd run of backslashes at its end joins the next line (whose leading
// blanks are dropped); "#" or "!" first on a logical line makes it a comment;
// the key ends at the first unescaped "=", ":" or blank; blanks are only
// space, tab and form feed; escapes are \t \r \n \f \uXXXX and "\" before any
// other character; the last occurrence of a key wins. Bytes are read as they
// are, so a UTF-8 and a Latin-1 file split the same way.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

// One logical line, or one blank or comment line, of a properties file.
struct PropertiesEntry {
  std::size_t begin = 0;  // the bytes of its physical lines, line ends included
  std::size_t end = 0;
  std::optional<std::string> key;  // unescaped (\uXXXX as UTF-8); none for blank and comment lines
  std::string value;               // unescaped likewise
  // Java would join whatever line followed: the file ended inside a
  // continuation.
  bool open_at_end = false;
};

// The entries, in order, covering every byte of the text. Fails with
// "line N holds a malformed \uXXXX escape" where Java would refuse the file.
std::expected<std::vector<PropertiesEntry>, std::string> parse_properties(std::string_view text);

// A value as Java writes it: read back, it gives exactly these characters
// (UTF-8 in; line ends, tabs and non-ASCII escaped).
std::string properties_value_text(std::string_view value);

}  // namespace strandel
