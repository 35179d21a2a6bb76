// A preconditioner made of preconditioners: created from a JSON array of
// "preconditioner_type" entries ("PrecondList_params"), it sets up its
// members and applies them in array order to the same b and x (each member
// sees the x the previous one left; one that starts from x = 0 discards it).
// An empty list is the identity: x = b.
#pragma once

#include <nlohmann/json.hpp>

#include "mat/ParMatrix.h"
#include "operators/ParPreconditioner.h"
#include "precond/ParOperatorList.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
class ParPrecondList_T : public ParOperatorList<ParPreconditionerT<T, GlobalIndex, LocalIndex>> {
 public:
  using typename ParPreconditionerT<T, GlobalIndex, LocalIndex>::Vector;

  ParPrecondList_T()
      : ParOperatorList<ParPreconditionerT<T, GlobalIndex, LocalIndex>>("ParPrecondList", "PrecondList") {}

  // Makes the members (ParOperatorList.h tells the errors; no list then).
  void create(const nlohmann::json& params) { this->createMembers(params); }
  // Applies every member in order; with none, copies b into x (an x left
  // unchanged would hand a solver whatever it held). Throws std::runtime_error before a
  // completed setup and std::invalid_argument when b's rows or device differ
  // from the set-up matrix's, x unchanged. Precondition: x fits as b does.
  void precondition(const Vector& b, Vector& x) override;
};

}  // namespace quarn
