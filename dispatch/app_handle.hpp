#pragma once
// What commands get of the running application: its folders, the dialogs,
// events to the page and the request to exit. A plain record, copied freely;
// tests fill it with temporary folders and scripted dialogs.

#include <functional>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "platform/app_folders.hpp"

namespace strandel {

class DialogHost;  // platform/dialogs.hpp

struct AppHandle {
  std::shared_ptr<const AppFolders> folders;
  std::shared_ptr<DialogHost> dialogs;
  // Sends a named event with a JSON payload to the page (any thread); an
  // object's members arrive in the order the payload holds them.
  std::function<void(const std::string& event, const ordered_json& payload)> emit;
  // Ends the event loop; the exit handler then runs (any thread).
  std::function<void()> request_exit;
};

}  // namespace strandel
