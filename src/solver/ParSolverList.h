// A solver made of solvers: created from a JSON array of "solver_type" entries
// ("SolverList_params"), it sets up its members and runs their solves in array
// order on the same x, measuring ||b - A x|| / ||b|| after each and stopping
// once it is below rtol. It reports iters 0 and its own last relative residual
// (0 for a zero residual, b = 0 included; an empty list: that of the given x;
// an empty system: 0, running no member), whatever the members wrote. Its own keys are out of reach: the parameters
// are the array, and an object holding "rtol" or "verbose" is refused like any
// non-empty object. Its setup is the lists' own (ParOperatorList.h), which
// refuses a non-square matrix. The members run in the list's own role: a
// list the user runs leaves each member the user's solve (it ends as it would
// alone), and a list that runs as part of a component (a multigrid's coarse
// solver, or a member of such a list) hands that role on to its members
// (ParSolverT::runInComponent).
#pragma once

#include <nlohmann/json.hpp>

#include "mat/ParMatrix.h"
#include "operators/ParSolver.h"
#include "precond/ParOperatorList.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
class ParSolverList_T : public ParOperatorList<ParSolverT<T, GlobalIndex, LocalIndex>> {
 public:
  using Member = ParSolverT<T, GlobalIndex, LocalIndex>;
  using typename Member::Operator;
  using typename Member::Preconditioner;
  using typename Member::Real;
  using typename Member::Vector;
  using Member::solve;

  ParSolverList_T() : ParOperatorList<Member>("ParSolverList", "SolverList") {}

  // Names the list "SolverList" and makes the members (ParOperatorList.h
  // tells the errors; no list then).
  void create(const nlohmann::json& params);
  // Runs the members' solves with P and A as described above. Throws
  // std::runtime_error before a completed setup and std::invalid_argument
  // when b's rows or device differ from the set-up matrix's, x unchanged.
  // Precondition: A is the matrix of setup, or one of its shape; x fits it.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iters, double& relres) override;
  // Takes the role and hands it on to the members.
  void runInComponent(bool on) override;

 private:
  Vector work_;  // the residuals
};

}  // namespace quarn
