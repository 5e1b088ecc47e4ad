#pragma once
// A dialog facility for tests: answers come from a queue that the test fills
// (a path, a URL, a cancel or a facility failure), and every request is kept
// so the test can check titles, kinds and filters.

#include <deque>
#include <mutex>
#include <vector>

#include "platform/dialogs.hpp"

namespace strandel {

class ScriptedDialogHost final : public DialogHost {
 public:
  void answer_path(std::string path);
  void answer_url(std::string url);
  void answer_cancel();
  void answer_failure(std::string message);

  // Every request seen, in order.
  std::vector<DialogRequest> requests() const;
  std::size_t pending_answers() const;

  // Pops the next answer; with none left, fails with
  // "no scripted dialog answer left".
  std::expected<DialogAnswer, std::string> open(const DialogRequest& request) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::expected<DialogAnswer, std::string>> answers_;
  std::vector<DialogRequest> requests_;
};

}  // namespace strandel
