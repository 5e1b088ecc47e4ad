#pragma once
// A stored preview stack payload. An object's top-level members are held
// apart and shared, so that a stack made from another by a delta (a new seed
// over the same sources) copies none of the large ones: the multi-noise list
// alone is 1.5 MB of JSON.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace strandel::worldgen {

class StackDocument {
 public:
  StackDocument() = default;
  // Any JSON value; an object is split into its members without a copy.
  explicit StackDocument(json payload);

  // This object's members, each member of `delta` (an object) replacing the
  // whole member of its name. The members it keeps stay shared.
  StackDocument with_members(json delta) const;

  bool is_object() const { return !other_; }
  // The member, or nullptr when it is missing or the payload is no object.
  const json* find(std::string_view key) const;
  // The member as shared by every document made from this one.
  std::shared_ptr<const json> shared_member(std::string_view key) const;
  // Adds or replaces a member of an object payload.
  void set(const std::string& key, json value);
  // The whole payload, copied.
  json to_json() const;

 private:
  std::shared_ptr<const json> other_;  // the payload when it is not an object
  std::map<std::string, std::shared_ptr<const json>, std::less<>> members_;
};

}  // namespace strandel::worldgen
