// A preconditioner made of preconditioners: created from a JSON array of
// "preconditioner_type" entries ("PrecondList_params"), it sets up its
// members and applies them in array order to the same b and x (each member
// sees the x the previous one left; one that starts from x = 0 discards it).
// An empty list leaves x unchanged.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "mat/ParMatrix.h"
#include "operators/ParPreconditioner.h"
#include "precond/SetupState.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
class ParPrecondList_T : public ParPreconditionerT<T, GlobalIndex, LocalIndex> {
 public:
  using Member = ParPreconditionerT<T, GlobalIndex, LocalIndex>;
  using typename Member::Operator;
  using typename Member::Vector;

  ParPrecondList_T() : state_("ParPrecondList") {}

  // Makes the members (precond/ListMembers.h tells the errors; no list then).
  void create(const nlohmann::json& params);
  // Sets up every member on A, in order.
  void setup(const Operator& A) override;
  // Applies every member in order. Throws std::runtime_error before a
  // completed setup and std::invalid_argument when b's rows or device differ
  // from the set-up matrix's, x unchanged. Precondition: x fits as b does.
  void precondition(const Vector& b, Vector& x) override;

  std::vector<std::shared_ptr<Member>> members;

 private:
  SetupState state_;
};

}  // namespace quarn
