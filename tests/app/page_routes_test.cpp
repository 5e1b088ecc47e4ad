/*
 * Checks the steps between a request from the web view and the reply it gets: a URI and method
 * become a route, a request body becomes JSON arguments, and a command's result becomes a status,
 * content type and body. A second gate decides which URIs the window itself may move to, and it is
 * stricter than the routes. The tests call the functions directly with literal strings and share
 * no state.
 */
#include "app/page_routes.hpp"

#include <gtest/gtest.h>

namespace strandel {
namespace {

// The rows differ from a good request in one respect at a time. A query and fragment are cut off,
// so bridge.js?v=2#x is served as bridge.js, while escapes in a command name are decoded, so a%2Fb
// names the command a/b. The host must match whole: "apple" begins with "app" and is still
// refused, as is "app" with a port.
TEST(PageRoutesTest, RoutesFilesCommandsAndRefusals) {
  struct Case {
    std::string uri, method;
    PageRoute expected;
  };
  const Case cases[] = {
      {"strandel://app/index.html", "GET", FileRoute{"index.html"}},
      {"strandel://app/", "GET", FileRoute{"index.html"}},
      {"strandel://app", "GET", FileRoute{"index.html"}},
      {"strandel://app/modules/bridge.js?v=2#x", "GET", FileRoute{"modules/bridge.js"}},
      {"strandel://app/ipc/load_qrn_settings", "POST", CommandRoute{"load_qrn_settings"}},
      {"strandel://app/ipc/load_qrn_settings%20", "POST", CommandRoute{"load_qrn_settings "}},
      {"strandel://app/ipc/a%2Fb", "POST", CommandRoute{"a/b"}},
      {"strandel://app/ipc/x%00", "POST", RefusedRoute{400, "malformed command name"}},
      {"strandel://app/ipc/load_qrn_settings", "GET", RefusedRoute{405, "commands are called with POST"}},
      {"strandel://app/index.html", "POST", RefusedRoute{405, "page files are read with GET"}},
      {"strandel://apple/index.html", "GET", RefusedRoute{403, "only the program's own page is served"}},
      {"strandel://app:8080/index.html", "GET", RefusedRoute{403, "only the program's own page is served"}},
      {"https://example.com/index.html", "GET", RefusedRoute{403, "only the program's own page is served"}},
  };
  for (const auto& c : cases) {
    PageRoute route = route_page_request(c.uri, c.method);
    // The kinds must agree before the std::get calls on the expected value, which throw when it
    // holds another alternative.
    ASSERT_EQ(route.index(), c.expected.index()) << c.uri;
    if (auto* f = std::get_if<FileRoute>(&route)) {
      EXPECT_EQ(f->path, std::get<FileRoute>(c.expected).path);
    }
    if (auto* n = std::get_if<CommandRoute>(&route)) {
      EXPECT_EQ(n->name, std::get<CommandRoute>(c.expected).name);
    }
    if (auto* r = std::get_if<RefusedRoute>(&route)) {
      EXPECT_EQ(r->status, std::get<RefusedRoute>(c.expected).status) << c.uri;
      EXPECT_EQ(r->message, std::get<RefusedRoute>(c.expected).message) << c.uri;
    }
  }
}

// Being served is not enough to be navigated to: modules/app.js has a file route and is refused
// here. A fragment on the entry page is allowed.
TEST(PageRoutesTest, OnlyTheEntryPageMayBeNavigatedTo) {
  for (const char* uri : {"strandel://app/index.html", "strandel://app/index.html#/settings", "strandel://app/"}) {
    EXPECT_TRUE(is_allowed_navigation(uri)) << uri;
  }
  for (const char* uri : {"https://example.com/", "file:///etc/passwd", "about:blank", "strandel://app/ipc/x",
                          "strandel://app/modules/app.js", "strandel://evil/index.html", "data:text/html,hi"}) {
    EXPECT_FALSE(is_allowed_navigation(uri)) << uri;
  }
}

TEST(PageRoutesTest, MimeTypesByExtension) {
  EXPECT_EQ(mime_type_for("index.html"), "text/html");
  EXPECT_EQ(mime_type_for("modules/app.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("styles/app.css"), "text/css");
  // Only the last extension counts, or this map would be taken for JavaScript.
  EXPECT_EQ(mime_type_for("modules/app.js.map"), "application/json");
  EXPECT_EQ(mime_type_for("logo.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("README"), "application/octet-stream");
}

TEST(PageRoutesTest, RepliesCarryJsonBytesOrAFailureString) {
  // A json object sorts its keys, so "a" comes first in the body although "b" was put in first.
  HttpReply ok = encode_command_reply(CommandValue(json{{"b", 1}, {"a", "x"}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, R"({"a":"x","b":1})");

  // An ordered_json keeps the order of insertion, and the reply must not sort it: "status" stays
  // ahead of "document".
  ordered_json ordered;
  ordered["status"] = "missing";
  ordered["document"] = nullptr;
  EXPECT_EQ(encode_command_reply(CommandValue(ordered)).body, R"({"status":"missing","document":null})");

  HttpReply bytes = encode_command_reply(CommandValue(Bytes{{0, 0xFF, 0x80, 10}}));
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  // The length is given because the first byte is zero; without it the expected string would be
  // empty.
  EXPECT_EQ(bytes.body, std::string("\x00\xFF\x80\n", 4));

  // The body of a failure is itself a JSON string, so the quotes inside the message come out
  // escaped.
  HttpReply failed = encode_command_reply(std::unexpected(std::string("Command \"x\" not found")));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.content_type, "application/json");
  EXPECT_EQ(failed.body, R"("Command \"x\" not found")");

  // A message with bytes that are not UTF-8 still makes valid JSON.
  EXPECT_EQ(encode_command_reply(std::unexpected(std::string("bad \xFF"))).body, "\"bad \xEF\xBF\xBD\"");
}

TEST(PageRoutesTest, CommandBodies) {
  // An empty body is a call without arguments, not a parse error.
  EXPECT_EQ(parse_command_body("").value(), json::object());
  EXPECT_EQ(parse_command_body(R"({"a":[1]})").value(), (json{{"a", {1}}}));
  auto bad = parse_command_body("{");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("invalid command arguments: ")) << bad.error();
}

}  // namespace
}  // namespace strandel
