/*
 * Splits an object payload into separately allocated members behind shared pointers to const JSON,
 * so copying a document copies pointers, and replacing a member in one copy leaves the others as
 * they were. A payload of another kind is kept whole in other_, and members_ then stays empty.
 */
#include "worldgen_core/stack_document.hpp"

namespace strandel::worldgen {

StackDocument::StackDocument(json payload) {
  if (!payload.is_object()) {
    other_ = std::make_shared<const json>(std::move(payload));
    return;
  }
  for (auto& [key, value] : payload.items()) members_.emplace(key, std::make_shared<const json>(std::move(value)));
}

StackDocument StackDocument::with_members(json delta) const {
  StackDocument out = *this;
  for (auto& [key, value] : delta.items()) out.set(key, std::move(value));
  return out;
}

const json* StackDocument::find(std::string_view key) const {
  auto found = members_.find(key);
  return found == members_.end() ? nullptr : found->second.get();
}

std::shared_ptr<const json> StackDocument::shared_member(std::string_view key) const {
  auto found = members_.find(key);
  return found == members_.end() ? nullptr : found->second;
}

void StackDocument::set(const std::string& key, json value) {
  // A non-object payload ignores the write, so with_members on one returns it unchanged.
  if (other_) return;
  members_.insert_or_assign(key, std::make_shared<const json>(std::move(value)));
}

json StackDocument::to_json() const {
  if (other_) return *other_;
  json out = json::object();
  for (const auto& [key, value] : members_) out[key] = *value;
  return out;
}

}  // namespace strandel::worldgen
