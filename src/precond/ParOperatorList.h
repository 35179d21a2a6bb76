// What the smoother, preconditioner and solver lists share: members made from
// a JSON array whose elements are complete entries of the factory of the
// list's own base ({"smoother_type": "SmootherSOR", "SmootherSOR_params":
// {...}}), created in array order, set up together, and the record of that
// setup that refuses a use before it or with a b of another matrix.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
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

// A list of Member components that is itself a Member. The derived list
// implements the operation that applies the members.
template <class Member>
class ParOperatorList : public Member {
 public:
  using typename Member::Operator;
  using typename Member::Vector;

  // Sets up every member on A in order; the list counts as set up (for b of
  // A's rows on A's device) only once all of them are. A non-square A raises
  // std::invalid_argument naming both sizes before any member sees it.
  void setup(const Operator& A) override {
    state_.requireSquare(A);
    state_.clear();
    for (const auto& member : members) member->setup(A);
    state_.record(static_cast<long>(A.getRows()), A.getDevice());
  }

  std::vector<std::shared_ptr<Member>> members;

 protected:
  // Precondition: component names the class, list its registered name.
  ParOperatorList(std::string component, std::string list) : state_(std::move(component)), list_(std::move(list)) {}

  // Makes the members from params (see createListMembers; no members then).
  void createMembers(const nlohmann::json& params) { members = createListMembers<Member>(params, list_); }
  // Throws as SetupState::require does.
  void requireSetup(const Vector& b) const { state_.require(b); }

 private:
  SetupState state_;
  std::string list_;
};

}  // namespace quarn
