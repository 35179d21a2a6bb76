// Successive over-relaxation on a distributed CSR matrix, processor-local: the
// own rows are relaxed one after another in place, reading the own columns as
// already updated in this sweep and the other processes' columns from the
// values the exchange left in the column blocks. With relax 1 a sweep is
// Gauss-Seidel. One object is smoother, preconditioner and solver:
// - smooth: "nsweeps" sweeps from the given x;
// - precondition: "nsweeps" sweeps, from x = 0 when "initial_zero";
// - solve: sweeps until ||b - A x|| / ||b|| < "rtol", at most "max_its" of
//   them (iters "max_its" + 1 then), with the matrix of setup (P and A are
//   ignored), writing the solver progress lines under the name "SOR".
// Keys: "verbose", "rtol", "max_its" (the solver's), "relax" (1.0), "forward"
// (true: rows first to last, a boolean), "nsweeps" (4), "initial_zero" (true;
// any number, non-zero after truncation means true).
//
// The sweep itself is one task (one GPU thread for a GPU matrix); it reads the
// block descriptors, rebuilt on the host every sweep and copied to the
// matrix's device into storage kept across sweeps. The diagonal is taken once
// per setup: a later change of the shared matrix's values reaches the sums,
// not the divisors. A zero or missing diagonal entry gives Inf or NaN.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "mat/Matrix.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "precond/ParRelaxation.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
class ParSmootherSOR_T
    : public ParRelaxationT<ParSmootherSOR_T<Value, GlobalIndex, LocalIndex>, Value, GlobalIndex, LocalIndex> {
 public:
  using Frame = ParRelaxationT<ParSmootherSOR_T, Value, GlobalIndex, LocalIndex>;
  using typename Frame::Operator;
  using typename Frame::Vector;
  using typename Frame::Matrix;
  using typename Frame::Real;
  using RawViews = MatrixT<COT_SpMVCSRRawMat<Value, int>, int, MatrixLayoutRowMajor>;

  ParSmootherSOR_T() : Frame("ParSmootherSOR") {}

  // Reads the solver keys and names the object "SOR" (whatever params is),
  // then "relax", "forward", "nsweeps", "initial_zero" from an object. A key
  // of the wrong JSON type raises the JSON type error (302); an integer beyond
  // int raises std::invalid_argument.
  void create(const nlohmann::json& params);

  // Keeps A (shared) and its diagonal. A non-square A raises
  // std::invalid_argument naming both sizes, nothing changed.
  // Precondition (fatal): A is a ParCSRMatrixT of this type.
  void setup(const Operator& A) override;
  // The three roles above (ParRelaxation.h). They throw std::runtime_error
  // before setup and std::invalid_argument when b's rows or device differ
  // from the matrix's, leaving x unchanged; an empty x is taken as zeros of
  // b's shape, and precondition with initial_zero re-shapes any x.

  // One sweep over the rows (in order's sequence when order is not null;
  // negative entries skipped). Preconditions (fatal): setup was called; x
  // has the matrix's columns, b its rows, both on its device, x on its comm.
  void sor_step(const Vector& b, Vector& x, double omega, bool forward, const int* order);

  double relax = 1.0;
  bool forward = true;
  int nsweeps = 4;
  bool initial_zero = true;
  Matrix matrix;
  Vector diag;
  int comm_rank = 0;
  RawViews raw_mats_device;  // the descriptors on the matrix's device
  RawViews raw_mats;         // the descriptors as built on the host

 private:
  friend Frame;
  static constexpr bool kSolverLines = true;

  // One sweep with relax and forward; x is read as it is, zero or not.
  void sweep(const Vector& b, Vector& x, bool) { sor_step(b, x, relax, forward, nullptr); }
  void writeLine(const char* role, int i, Real value);
};

}  // namespace quarn
