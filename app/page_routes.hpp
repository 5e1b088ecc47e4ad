#pragma once
// How the window's web view reaches the program: the page and every page
// call travel over the program's own URI scheme, never over the network.
//   GET  strandel://app/<file>        an embedded page file
//   POST strandel://app/ipc/<name>    a command; the body is the JSON arguments
// Replies are JSON, raw bytes (application/octet-stream), or a failure: a
// JSON string with status 500.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "dispatch/dispatcher.hpp"
#include "common/embedded.hpp"

namespace strandel {

inline constexpr std::string_view kPageScheme = "strandel";
inline constexpr std::string_view kPageOrigin = "strandel://app";
inline constexpr std::string_view kPageEntryUri = "strandel://app/index.html";
inline constexpr std::size_t kMaxCommandBodyBytes = 64u << 20;

struct FileRoute {
  std::string path;  // relative to the page root
};
struct CommandRoute {
  std::string name;
};
struct RefusedRoute {
  int status;
  std::string message;
};
using PageRoute = std::variant<FileRoute, CommandRoute, RefusedRoute>;

PageRoute route_page_request(std::string_view uri, std::string_view method);

// Navigation is allowed only to the entry page of the program's own origin.
bool is_allowed_navigation(std::string_view uri);

std::string_view mime_type_for(std::string_view path);

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
};

HttpReply encode_command_reply(const CommandResult& result);

// Parses a command body: empty means no arguments.
std::expected<json, std::string> parse_command_body(std::string_view body);

// The embedded page files, plus files added at start (test scripts).
class PageFiles {
 public:
  PageFiles() = default;
  explicit PageFiles(std::span<const EmbeddedFile> embedded);
  void add(std::string path, std::string bytes);
  std::optional<std::string_view> find(std::string_view path) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  std::map<std::string, std::string, std::less<>> owned_;
};

}  // namespace strandel
