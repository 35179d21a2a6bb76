// Damped Jacobi relaxation on a distributed CSR matrix: every sweep forms the
// residual r = b - A x and updates all rows at once, x_i += relax w_i r_i,
// with per-row weights w computed once by setup (1 / a_ii here; the Lp-scaled
// variant below only changes the weights). One object is smoother,
// preconditioner and solver:
// - smooth: "nsweeps" sweeps from the given x;
// - precondition: "nsweeps" sweeps, from x = 0 when "initial_zero"; once
//   "max_iters" (> 0) sweeps have been run by precondition calls, every later
//   call returns x = b, for the object's whole life (setup does not reset it);
// - solve: sweeps until ||b - A x|| / ||b|| < rtol, at most max_its of them
//   (iters max_its + 1 then), with the matrix of setup (P and A are ignored);
//   its closing and non-finite lines name it "SolverJacobi" ("SolverJacobiLp"
//   for the Lp variant), as it is registered, unless `name` is set.
// Keys: "relax" (1.0), "nsweeps" (1), "initial_zero" (true), "max_iters" (0);
// the Lp variant adds "order" (2.0). "verbose", "rtol" and "max_its" are not
// read: set the fields. With verbose non-zero each sweep logs its residual.
//
// The matrix is shared with the caller, so its values may change between
// calls; the weights follow only at the next setup. A set-up object allocates
// nothing in its sweeps: the residual lives in a work vector reused while b
// keeps its shape.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "kernels/Complex.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "precond/ParRelaxation.h"

namespace quarn {

template <typename T, typename GlobalIndex, typename LocalIndex>
class ParSmootherJacobi_T
    : public ParRelaxationT<ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>, T, GlobalIndex, LocalIndex> {
 public:
  using Frame = ParRelaxationT<ParSmootherJacobi_T, T, GlobalIndex, LocalIndex>;
  using typename Frame::Operator;
  using typename Frame::Vector;
  using typename Frame::Matrix;
  using typename Frame::Real;

  ParSmootherJacobi_T() : ParSmootherJacobi_T("ParSmootherJacobi", "SolverJacobi") {}

  // Reads "relax", "nsweeps", "initial_zero", "max_iters" from an object (other
  // values change nothing). A key of the wrong JSON type raises the JSON type
  // error; an integer beyond int raises std::invalid_argument.
  void create(const nlohmann::json& params);

  // Keeps A (shared) and its weights 1 / a_ii (1 where a_ii is 0 or missing).
  // A non-square A raises std::invalid_argument naming both sizes, nothing
  // changed. Precondition (fatal): A is a ParCSRMatrixT of this type.
  void setup(const Operator& A) override;
  // The three roles above (ParRelaxation.h). They throw std::runtime_error
  // before setup and std::invalid_argument when b's rows or device differ
  // from the matrix's, leaving x unchanged; an empty x is taken as zeros of
  // b's shape, and precondition with initial_zero re-shapes any x.

  double relax = 1.0;
  int nsweeps = 1;
  bool initial_zero = true;
  int sweep_count = 0;  // sweeps run by precondition, ever
  int max_iters = 0;    // precondition's limit on sweep_count; <= 0: none
  Matrix matrix;
  Vector weights;
  Real last_residual = 0;  // ||b - A x|| before the latest sweep

 protected:
  // component names the class in messages, solver the solve's lines (see
  // ParRelaxationT).
  ParSmootherJacobi_T(const char* component, const char* solver) : Frame(component, solver) {}

  // Keeps A (shared) with its weights, replacing the previous ones.
  void install(const Matrix& A, const Vector& w);
  // The matrix of a setup: refuses a non-square one (see setup).
  // Precondition: A is a ParCSRMatrixT (fatal otherwise).
  const Matrix& csrOf(const Operator& A) const;

 private:
  friend Frame;
  static constexpr bool kSolverLines = false;

  // One sweep: r = b - A x (its norm into last_residual), x += relax w r;
  // with x_zero the product is skipped, r being b.
  void sweep(const Vector& b, Vector& x, bool x_zero);
  void writeLine(const char* role, int i, Real value);
  // Counts the call's sweeps; once the limit is reached x becomes b instead.
  bool beginPrecondition(const Vector& b, Vector& x);
};

// Jacobi with the weights w_i = a_ii / ||row i||_p^2 (p = "order"); a row
// without a diagonal entry, or without entries, gets 0 and keeps its x_i.
template <typename T, typename GlobalIndex, typename LocalIndex>
class ParSmootherJacobiLp_T : public ParSmootherJacobi_T<T, GlobalIndex, LocalIndex> {
 public:
  using Base = ParSmootherJacobi_T<T, GlobalIndex, LocalIndex>;
  using typename Base::Operator;
  using typename Base::Real;
  using typename Base::Vector;

  ParSmootherJacobiLp_T() : Base("ParSmootherJacobiLp", "SolverJacobiLp") {}

  // The keys of Jacobi, then "order" (a number): an order that is not positive
  // (NaN included, and in float) raises std::invalid_argument naming it;
  // +infinity takes the largest modulus.
  void create(const nlohmann::json& params);
  // Keeps A (shared) and computes the weights with "order"; refuses a
  // non-square A as Jacobi does. Precondition (fatal): A is a ParCSRMatrixT of this type.
  void setup(const Operator& A) override;

  double order = 2.0;
};

}  // namespace quarn
