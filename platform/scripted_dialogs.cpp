/*
 * Answers dialog requests from a queue filled beforehand: the answer methods append to answers_,
 * and open records the request and takes the oldest answer. One mutex guards both lists, so they
 * may be used from different threads.
 */
#include "platform/scripted_dialogs.hpp"

namespace strandel {

void ScriptedDialogHost::answer_path(std::string path) {
  std::lock_guard lock(mutex_);
  answers_.push_back(DialogAnswer::path(std::move(path)));
}

void ScriptedDialogHost::answer_url(std::string url) {
  std::lock_guard lock(mutex_);
  answers_.push_back(DialogAnswer::url(std::move(url)));
}

void ScriptedDialogHost::answer_cancel() {
  std::lock_guard lock(mutex_);
  answers_.push_back(DialogAnswer::cancelled());
}

void ScriptedDialogHost::answer_failure(std::string message) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::unexpected(std::move(message)));
}

// Returned as a copy, so the caller can read it while open adds more.
std::vector<DialogRequest> ScriptedDialogHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedDialogHost::pending_answers() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

std::expected<DialogAnswer, std::string> ScriptedDialogHost::open(const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the queue is checked, so a request that finds no answer still shows in
  // requests().
  requests_.push_back(request);
  if (answers_.empty()) return std::unexpected(std::string("no scripted dialog answer left"));
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace strandel
