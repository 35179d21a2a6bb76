// A smoother made of smoothers: created from a JSON array of "smoother_type"
// entries ("SmootherList_params"), it sets up its members and applies them in
// array order to the same b and x (each member starts from the x the previous
// one left; nothing is formed in between). An empty list smooths nothing: x
// stays as it is, an empty x becomes zeros of b's shape.
// Built for double and the complex types; float has no smoother list.
#pragma once

#include <nlohmann/json.hpp>

#include "mat/ParMatrix.h"
#include "operators/ParSmoother.h"
#include "precond/ParOperatorList.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
class ParSmootherList_T : public ParOperatorList<ParSmootherT<T, GlobalIndex, LocalIndex>> {
 public:
  using typename ParSmootherT<T, GlobalIndex, LocalIndex>::Vector;

  ParSmootherList_T() : ParOperatorList<ParSmootherT<T, GlobalIndex, LocalIndex>>("ParSmootherList", "SmootherList") {}

  // Makes the members (ParOperatorList.h tells the errors; no list then).
  void create(const nlohmann::json& params) { this->createMembers(params); }
  // Smooths with every member in order; with none, only shapes an empty x
  // (zeros of b's shape on b's device), as the relaxations do. Throws std::runtime_error before a
  // completed setup and std::invalid_argument when b's rows or device differ
  // from the set-up matrix's, x unchanged. Precondition: x fits as b does.
  void smooth(const Vector& b, Vector& x) override;
};

}  // namespace quarn
