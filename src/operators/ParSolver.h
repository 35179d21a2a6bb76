// A solver of A x = b with a preconditioner, and the behaviour every solver
// shares: the common keys ("verbose", "rtol", "max_its"), the default
// preconditioner of a solve without one, and the progress lines of a solve.
//
// A derived class that overrides the solve with preconditioner hides the other
// solve by name; it brings it back with `using ParSolverT<...>::solve;` so the
// solve without preconditioner is callable on every solver type.
#pragma once

#include <memory>
#include <string>

#include "kernels/Complex.h"
#include "operators/OperatorInstances.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParOperator.h"
#include "operators/ParPreconditioner.h"
#include "utils/FactoryFwd.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParSolverT : public ParOperator {
 public:
  using Operator = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;
  using Preconditioner = ParPreconditionerT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;
  using Real = RealType<Value>;

  // The registry of solvers of this instance ("solver_type").
  static Factory<ParSolverT>& getFactory();

  virtual ~ParSolverT() = default;

  // Reads "verbose" and "max_its" (integers; a float truncates, a boolean is 0
  // or 1) and "rtol" (a number) when params is an object, then sets the name.
  // A key of another JSON type raises the JSON type error 302, an integer that
  // does not fit an int std::invalid_argument, both naming key and value. A
  // refusal assigns nothing: every key is read before any is set.
  int create(const json& params, const std::string& name);

  // Prepares the solver for A. Precondition: A outlives the uses below.
  virtual void setup(const Operator& A) = 0;
  // Solves A x = b with preconditioner P; x holds the initial guess on entry and
  // the solution on return, iter the iterations done and relres the final
  // relative residual (a solver that does not iterate may leave both).
  // Precondition: setup was called; b and x fit A.
  virtual void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iter, double& relres) = 0;
  // The same with the default preconditioner, "PrecondIdentity", created
  // through the factory on the first call and kept.
  virtual void solve(Operator& A, const Vector& b, Vector& x, int& iter, double& relres);

  // An empty system (b holds no value) is solved by the (empty) x as it is:
  // sets iter 0 and relres 0 and returns true, for a solve to return before
  // its first quotient by ||b|| = 0. Precondition: none.
  static bool solvedEmpty(const Vector& b, int& iter, double& relres);

  // Progress lines, written at INFO when verbose >= 1 on rank 0: the opening
  // two lines, one line per reported iteration, and the closing line.
  void beginSolve();
  void logSolverStatus(int iter, Real res, Real res_r0, Real res_b);
  void finishSolve(int max_its, int iter, double res_b);
  // True when res, the residual norm after iteration k, is not finite: the
  // solve stops there with x as it stands, after one line "<who> iteration
  // <k> gives the residual <res>, solve stops" (who: the solver's name, or
  // the given one for components that have none), at severity.
  bool notFinite(int k, Real res) const { return notFinite(name, k, res, stopSeverity()); }
  static bool notFinite(const std::string& who, int k, Real res, int severity);

  // The role of a solver that a component runs as part of itself (the coarse
  // solver of a multigrid; the members of a solver list that has the role):
  // such a solve returns at its iteration limit the x its iteration reached,
  // so the component computes the same thing at every call, and its lines
  // are INFO (the user's own solve reports what became of it). A solver made
  // of solvers hands its role on to them. Precondition: none.
  virtual void runInComponent(bool on) { inComponent_ = on; }
  bool runsInComponent() const { return inComponent_; }
  // The severity (glog's) of the lines that say how a solve stops or ends:
  // INFO within a component, WARNING otherwise.
  int stopSeverity() const;

  std::shared_ptr<Preconditioner> precond;  // the default preconditioner, once made
  int nprocs = 0;
  int myrank = 0;     // lines are written only on rank 0
  std::string name;   // the solver's name in the progress lines
  int verbose = 0;    // progress lines when >= 1
  double rtol = 1e-8;
  int max_its = 2000;

 private:
  bool inComponent_ = false;
};

// The closing line of a solve that ends after k steps (step names one:
// "iteration", "cycle", "sweep") above its tolerance tol and returns the x of
// step at, whose measured value (what names it) is value: "<who> ends after
// <k> <step>s above the tolerance <tol>: returns the x of <step> <at>, <what>
// = <value>". Each solver writes it at its stopSeverity from its own source.
std::string endsAboveText(const std::string& who, const char* step, int k, int at, double tol, const char* what,
                          double value);

QUARN_FACTORY_ACCESSOR(ParSolverT, "solver_type")

QUARN_OPERATOR_INSTANCES(QUARN_EXTERN_FACTORY_ACCESSOR, ParSolverT)

}  // namespace quarn
