// Algebraic multigrid: a hierarchy of coarser Galerkin operators R A P built
// from a distributed CSR matrix by a level transfer chosen by name, and the
// V-cycle over it. One object is a preconditioner ("PrecondAMG": one cycle
// from x = 0) and a stand-alone solver ("SolverAMG": cycles from the given x
// until ||b - A x|| < 1e-8 ||b||, at most 5000).
//
// Keys ("PrecondAMG_params" / "SolverAMG_params"): "max_levels" (20, at least
// 1), "min_coarse_size" (10), "verb" (0), read at creation; "pre_smoother",
// "post_smoother", "level_transfer" and the optional "coarse_solver", factory
// entries read at setup. The hierarchy always ends with a coarsest level:
// a matrix with at most "min_coarse_size" columns, the "max_levels"-th level,
// or a level whose transfer gives no coarse unknowns. The coarse solver runs
// as part of the cycle (ParSolverT::runInComponent): capped by its "max_its",
// it returns the x its iteration reached, so every cycle computes the same
// thing. A capped Krylov coarse solve is not linear in b, though: the outer
// solver for such a cycle is flexible GMRES.
//
// A cycle allocates nothing once the per-level work vectors have the shape of
// the right-hand side; they are re-created only when b's column count or
// device changes.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernels/Complex.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/ParLevelTransfer.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSmoother.h"
#include "operators/ParSolver.h"
#include "precond/SetupState.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParPreconditionerAMG_T : public ParPreconditionerT<Value, GlobalIndex, LocalIndex>,
                               public ParSolverT<Value, GlobalIndex, LocalIndex> {
 public:
  using Operator = ParMatrixFreeT<Value, GlobalIndex, LocalIndex>;
  using Preconditioner = ParPreconditionerT<Value, GlobalIndex, LocalIndex>;
  using Solver = ParSolverT<Value, GlobalIndex, LocalIndex>;
  using Smoother = ParSmootherT<Value, GlobalIndex, LocalIndex>;
  using Transfer = ParLevelTransferT<Value, GlobalIndex, LocalIndex>;
  using Matrix = ParCSRMatrixT<Value, GlobalIndex, LocalIndex>;
  using Vector = ParMatrixT<Value, GlobalIndex, LocalIndex>;
  using Real = RealType<Value>;
  using Solver::solve;

  // One level of the hierarchy. Fine levels hold P, R, the two smoothers and
  // the transfer; the coarsest holds the coarse solver or the two coarse
  // smoothers. xc and bc are the next level's x and b.
  struct Level {
    Matrix A;
    Matrix P;  // next level -> this level
    Matrix R;  // this level -> next level
    Vector xc;
    Vector r;
    Vector Pxc;
    Vector bc;
    std::shared_ptr<Smoother> pre_smoother;
    std::shared_ptr<Smoother> post_smoother;
    std::shared_ptr<Smoother> coarse_pre_smoother;
    std::shared_ptr<Smoother> coarse_post_smoother;
    std::shared_ptr<Solver> coarse_solver;
    std::shared_ptr<Transfer> level_transfer;
  };

  ParPreconditionerAMG_T() : state_("ParPreconditionerAMG") {}

  // Keeps params whole and reads "max_levels", "min_coarse_size" and "verb"
  // from an object. A key of the wrong JSON type raises the type error 302;
  // a value beyond int, or "max_levels" below 1, raises std::invalid_argument
  // naming the key.
  void create(const nlohmann::json& params);

  // Builds the hierarchy from A (shared, not copied). A member of the
  // configuration that is missing, not an object, without its type key or
  // naming no registered component raises std::invalid_argument naming the
  // member; any exception leaves `levels` empty. A non-square A raises
  // std::invalid_argument naming both sizes, before anything changes.
  // Precondition (fatal): A is a ParCSRMatrixT of this type.
  void setup(const Operator& A) override;

  // x = one V-cycle from x = 0; x is re-shaped to level 0 x b's columns on
  // level 0's device. Throws std::runtime_error before a completed setup and
  // std::invalid_argument when b's rows or device differ from level 0's.
  void precondition(const Vector& b, Vector& x) override;

  // V-cycles from x (empty: zero) on the set-up system until the residual is
  // below tol ||b|| or max_its cycles ran; iter is the 0-based index of the
  // last cycle. b = 0 gives x = 0, iter 0, relres 0; a non-finite residual ends
  // the loop. P is not used; A must share the set-up matrix's storage and x
  // be empty or shaped like b (std::invalid_argument otherwise), with the
  // errors of precondition.
  void solve(Preconditioner& P, Operator& A, const Vector& b, Vector& x, int& iter, double& relres) override;

  // ||b - A x|| over all columns, through a new temporary.
  // Precondition: x and b fit A.
  static Real residual(Matrix& A, const Vector& x, const Vector& b);

  // One V-cycle from level down to the coarsest, x updated in place (an empty
  // x is created as zeros). Precondition: a completed setup; b fits the level.
  void vcycle_recursive(int level, const Vector& b, Vector& x);

  std::vector<Level> levels;
  int max_levels = 20;
  int min_coarse_size = 10;
  int verb = 0;
  double tol = 1e-8;
  int max_its = 5000;
  Matrix A;
  nlohmann::json params;

 private:
  // The configuration member key (an object with its factory's type key),
  // or std::invalid_argument naming key.
  const nlohmann::json& member(const char* key);
  // A new component of Base made from member(key), its setup(A) done.
  template <class Base>
  std::shared_ptr<Base> makeComponent(const char* key, const Matrix& A);
  // Gives the level its coarse solver or its two coarse smoothers.
  void finishCoarsest(Level& level);
  // Throws unless a setup completed and b fits level 0.
  void requireSetUp(const Vector& b) const;

  SetupState state_;
  Vector solveResidual_;  // solve's residual, reused across cycles
};

}  // namespace quarn
