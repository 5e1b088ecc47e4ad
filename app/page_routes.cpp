/*
 * Decides what a request from the page gets and shapes the answers. A URI is checked against the
 * page's origin and cut to its path, which becomes a command, a file or a refusal with a status.
 * Separate helpers parse command arguments, encode results and look up page files held in memory.
 */
#include "app/page_routes.hpp"

#include "common/text.hpp"

namespace strandel {

namespace {

// The path of a URI of our own origin ("/..." without query or fragment).
std::optional<std::string_view> own_path(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return std::nullopt;
  std::string_view rest = uri.substr(kPageOrigin.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;  // another host, a port
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

PageRoute route_page_request(std::string_view uri, std::string_view method) {
  auto path = own_path(uri);
  if (!path) return RefusedRoute{403, "only the program's own page is served"};
  // The prefix is tested before decoding, so "/%69pc/x" is read as a file path, not a command; 5
  // is the length of "/ipc/".
  if (path->starts_with("/ipc/")) {
    if (method != "POST") return RefusedRoute{405, "commands are called with POST"};
    auto name = percent_decode(path->substr(5));
    if (!name) return RefusedRoute{400, "malformed command name"};
    return CommandRoute{std::move(*name)};
  }
  if (method != "GET" && method != "HEAD") return RefusedRoute{405, "page files are read with GET"};
  auto file = percent_decode(*path);
  if (!file) return RefusedRoute{400, "malformed path"};
  // own_path lets a non-empty path through only with a leading slash, which is dropped here:
  // "/a%20b.js?v=1" gives "a b.js".
  std::string relative = file->empty() || *file == "/" ? std::string("index.html") : file->substr(1);
  return FileRoute{std::move(relative)};
}

bool is_allowed_navigation(std::string_view uri) {
  auto path = own_path(uri);
  // Compared undecoded, with query and fragment already cut off: "/index.html#x" passes,
  // "/%69ndex.html" does not.
  return path && (*path == "/index.html" || *path == "/" || path->empty());
}

std::string_view mime_type_for(std::string_view path) {
  // The last dot counts, so "app.js.map" is JSON. Matching is case-sensitive, and an unknown or
  // absent extension falls through to plain bytes.
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "woff2") return "font/woff2";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

HttpReply encode_command_reply(const CommandResult& result) {
  constexpr auto strict = json::error_handler_t::replace;  // never throw on odd bytes
  if (!result) return {500, "application/json", json(result.error()).dump(-1, ' ', false, strict)};
  return std::visit(
      [&](const auto& value) -> HttpReply {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          return {200, "application/octet-stream", std::string(value.data.begin(), value.data.end())};
        } else {
          return {200, "application/json", value.dump(-1, ' ', false, strict)};
        }
      },
      *result);
}

std::expected<json, std::string> parse_command_body(std::string_view body) {
  // Empty text is not valid JSON, so a command sent without a body gets an empty object instead of
  // a parse error.
  if (body.empty()) return json::object();
  auto args = parse_json(body, {.max_bytes = kMaxCommandBodyBytes});
  if (!args) return std::unexpected("invalid command arguments: " + args.error());
  return args;
}

PageFiles::PageFiles(std::span<const EmbeddedFile> embedded) {
  for (const auto& file : embedded) {
    // The view points straight into the embedded bytes, which must outlive it. For a repeated path
    // the first entry stays.
    files_.emplace(std::string(file.path),
                   std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  }
}

void PageFiles::add(std::string path, std::string bytes) {
  // The bytes get their owner first, so the view below refers to the stored string. The path is
  // copied here because the next line moves it. An entry already under that path is replaced.
  auto& stored = owned_[path] = std::move(bytes);
  files_[std::move(path)] = stored;
}

std::optional<std::string_view> PageFiles::find(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace strandel
