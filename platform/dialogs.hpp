#pragma once
// Native file and folder dialogs. Each dialog function opens one dialog with
// a fixed title and filter, blocks its thread until the user chooses or
// cancels, and answers the path, nothing (cancelled) or a message. They must
// run on a blocking-pool thread, never on the event-loop thread.
//
// The dialog facility is a DialogHost: the GTK chooser in the program
// (platform/gtk_dialogs.hpp), a scripted one in tests
// (platform/scripted_dialogs.hpp).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strandel {

enum class DialogKind { folder, file };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  bool operator==(const FileFilter&) const = default;
};

struct DialogRequest {
  DialogKind kind;
  std::string title;
  std::optional<FileFilter> filter;  // file dialogs only
  bool operator==(const DialogRequest&) const = default;
};

// What the facility answered: the user cancelled, a local path, or a URL.
struct DialogAnswer {
  enum class Kind { cancelled, path, url };
  Kind kind = Kind::cancelled;
  std::string value;  // the path's bytes or the URL text

  static DialogAnswer cancelled() { return {Kind::cancelled, {}}; }
  static DialogAnswer path(std::string p) { return {Kind::path, std::move(p)}; }
  static DialogAnswer url(std::string u) { return {Kind::url, std::move(u)}; }
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Shows one single-choice dialog and waits for the user. A message when
  // the facility itself could not show it.
  virtual std::expected<DialogAnswer, std::string> open(const DialogRequest& request) = 0;
};

// A chosen path, nothing when the user cancelled, or a message.
using PickResult = std::expected<std::optional<std::filesystem::path>, std::string>;

// Cancelled -> nothing; a path -> unchanged; a URL (no host or "localhost")
// -> its percent-decoded path, else "decode picked path: " and the reason.
PickResult picked_path(const DialogAnswer& answer);

// Opens the dialog and converts the answer with picked_path.
PickResult pick_with_dialog(DialogHost& host, const DialogRequest& request);

PickResult select_profile_folder(DialogHost& host);
PickResult select_review_folder(DialogHost& host);
PickResult select_jar_file(DialogHost& host);
PickResult select_datapack_file(DialogHost& host);
// kind: "server-jar", "world-folder", "server-folder", "instance-folder" or
// "java-executable" (exact); anything else fails before a dialog opens.
PickResult select_pregen_path_dialog(DialogHost& host, std::string_view kind);

}  // namespace strandel
