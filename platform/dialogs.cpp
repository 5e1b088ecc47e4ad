/*
 * Turns a request for one file or folder into a call on a DialogHost and the host's answer into a
 * filesystem path. The select functions differ in title and filter and go through
 * pick_with_dialog, which passes a host failure on unchanged and hands any other answer to
 * picked_path. Cancelling travels as an empty optional inside a successful result, so callers must
 * test the expected first and the optional second.
 */
#include "platform/dialogs.hpp"

#include "common/text.hpp"

namespace strandel {

namespace {

// A file URL's path: "<scheme>://<host>/<percent-encoded path>" with no host
// or "localhost"; query and fragment are not part of the path.
std::expected<std::string, std::string> url_to_local_path(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::unexpected(std::string("not a URL with a path"));
  std::string_view rest = url.substr(scheme_end + 3);
  auto slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::unexpected("host " + std::string(host) + " is not local");
  if (slash == std::string_view::npos) return std::unexpected(std::string("URL has no path"));
  std::string_view encoded = rest.substr(slash);
  // Cut before decoding, so an encoded %3F or %23 stays part of the file name instead of ending
  // it.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto path = percent_decode(encoded);
  if (!path) return std::unexpected(path.error() + " in URL path");
  return path;
}

DialogRequest folder(std::string title) { return {DialogKind::folder, std::move(title), std::nullopt}; }
DialogRequest file(std::string title, std::optional<FileFilter> filter) {
  return {DialogKind::file, std::move(title), std::move(filter)};
}

}  // namespace

PickResult picked_path(const DialogAnswer& answer) {
  switch (answer.kind) {
    case DialogAnswer::Kind::cancelled:
      return std::nullopt;
    case DialogAnswer::Kind::path:
      return std::filesystem::path(answer.value);
    case DialogAnswer::Kind::url: {
      auto path = url_to_local_path(answer.value);
      if (!path) return std::unexpected("decode picked path: " + path.error());
      return std::filesystem::path(*path);
    }
  }
  // Reached only when kind holds a value outside its enumerators; that counts as cancelled.
  return std::nullopt;
}

PickResult pick_with_dialog(DialogHost& host, const DialogRequest& request) {
  auto answer = host.open(request);
  if (!answer) return std::unexpected(answer.error());
  return picked_path(*answer);
}

PickResult select_profile_folder(DialogHost& host) {
  return pick_with_dialog(host, folder("Select a Minecraft instance or mods folder"));
}

PickResult select_review_folder(DialogHost& host) {
  return pick_with_dialog(host, folder("Choose a folder for the review bundle"));
}

PickResult select_jar_file(DialogHost& host) {
  return pick_with_dialog(host, file("Select a Minecraft mod JAR", FileFilter{"Minecraft mod JAR", {"jar"}}));
}

PickResult select_datapack_file(DialogHost& host) {
  return pick_with_dialog(host, file("Select a Minecraft datapack ZIP", FileFilter{"Minecraft datapack ZIP", {"zip"}}));
}

PickResult select_pregen_path_dialog(DialogHost& host, std::string_view kind) {
  if (kind == "server-jar") return pick_with_dialog(host, file("Select the server JAR", FileFilter{"Server JAR", {"jar"}}));
  if (kind == "world-folder") return pick_with_dialog(host, folder("Select the world folder (it contains level.dat)"));
  if (kind == "server-folder") {
    return pick_with_dialog(
        host, folder("Select your Minecraft server folder (it contains the server JAR and the world folder)"));
  }
  if (kind == "instance-folder") {
    return pick_with_dialog(host, folder("Select your Minecraft instance folder (the one with mods and saves)"));
  }
  if (kind == "java-executable") return pick_with_dialog(host, file("Select the Java executable", std::nullopt));
  return std::unexpected("Unsupported pregen picker kind: " + std::string(kind));
}

}  // namespace strandel
