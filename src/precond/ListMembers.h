// The members of an operator list, made from its JSON array: each element is
// a complete entry of the factory of the list's own base ({"smoother_type":
// "SmootherSOR", "SmootherSOR_params": {...}}), created in array order.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "precond/SetupState.h"

namespace quarn {

// The members of list, made through Base's factory. null and an empty object
// or array give none. Other parameters that are not an array raise the JSON
// type error 305 of indexing them; an element that is not an object holding
// the factory's type key raises std::invalid_argument naming list, index and
// key; a name without a component raises std::invalid_argument (the factory's
// createRequired); a member's own parameter errors pass through. On any
// error the members already made are released.
template <class Base>
std::vector<std::shared_ptr<Base>> createListMembers(const nlohmann::json& params, const std::string& list) {
  std::vector<std::shared_ptr<Base>> members;
  if (params.empty()) return members;  // null, [] and {}
  if (!params.is_array()) {
    throw nlohmann::json::type_error::create(
        305, std::string("cannot use operator[] with a numeric argument with ") + params.type_name(), &params);
  }
  auto& factory = Base::getFactory();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const nlohmann::json& entry = params[i];
    if (!entry.is_object() || !entry.contains(factory.key)) {
      throw std::invalid_argument("\"" + list + "\": element " + std::to_string(i) + " is not an object holding \"" +
                                  factory.key + "\"");
    }
    members.push_back(factory.createRequired(entry));
  }
  return members;
}

// Sets up every member on A in order; the list counts as set up (for b of
// A's rows on A's device) only once all of them are.
template <class Member, class Operator>
void setupListMembers(const std::vector<std::shared_ptr<Member>>& members, const Operator& A, SetupState& state) {
  state.clear();
  for (const auto& member : members) member->setup(A);
  state.record(static_cast<long>(A.getRows()), A.getDevice());
}

}  // namespace quarn
