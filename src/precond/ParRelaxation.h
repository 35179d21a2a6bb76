// What every point relaxation on a distributed CSR matrix shares: the three
// roles of one object (smoother, preconditioner, solver), the setup guard,
// the shaping of x, the residual norm in a reused work vector and the
// stopping rule of the solve. A relaxation derives from this frame with itself
// as Relaxation and supplies, as members the frame may call:
// - `matrix`, `nsweeps`, `initial_zero`: the set-up matrix and its keys;
// - `void sweep(const Vector& b, Vector& x, bool x_zero)`: one sweep, where
//   x_zero tells that x holds zeros on entry;
// - `void writeLine(const char* role, int i, Real value)`: the progress line
//   "<role><i> <value>", written in the relaxation's own source file so that
//   the line carries it;
// - `static constexpr bool kSolverLines`: solve writes the solver's progress
//   lines (begin, one per sweep, finish) when true, and the relaxation's own
//   line "solve <k> <relres>" per sweep (when verbose) when false;
// - optionally `bool beginPrecondition(const Vector& b, Vector& x)`, run by
//   precondition once x is shaped (and zeroed when initial_zero): false ends
//   the call without a sweep.
#pragma once

#include <glog/logging.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "kernels/Complex.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/ParOpBase.h"
#include "precond/SetupState.h"

namespace quarn {

template <class Relaxation, typename T, typename GlobalIndex, typename LocalIndex>
class ParRelaxationT : public ParOpBaseT<T, GlobalIndex, LocalIndex> {
 public:
  using Base = ParOpBaseT<T, GlobalIndex, LocalIndex>;
  using typename Base::Operator;
  using typename Base::Preconditioner;
  using typename Base::Vector;
  using Matrix = ParCSRMatrixT<T, GlobalIndex, LocalIndex>;
  using Real = RealType<T>;
  using ParSolverT<T, GlobalIndex, LocalIndex>::solve;

  // Each role throws std::runtime_error before a completed setup and
  // std::invalid_argument when b's rows or device differ from the matrix's,
  // before x is touched.

  // "nsweeps" sweeps from x; an empty x starts from zeros of b's shape.
  void smooth(const Vector& b, Vector& x) override {
    state_.require(b);
    const bool x_zero = shape(b, x, false);
    sweeps(b, x, x_zero, "smooth ");
  }

  // "nsweeps" sweeps, from zeros of b's shape when "initial_zero" (x is then
  // only written, whatever its shape was) or when x is empty, otherwise from x.
  void precondition(const Vector& b, Vector& x) override {
    state_.require(b);
    const bool x_zero = shape(b, x, self().initial_zero);
    if (!self().beginPrecondition(b, x)) return;
    sweeps(b, x, x_zero, "precondition ");
  }

  // Sweeps from x (empty: zeros) until ||b - A x|| / ||b|| < rtol, strictly,
  // with at most max_its sweeps: iters is the sweep at which the test held,
  // max_its + 1 without it, 1 with no sweep (max_its < 1); an empty system
  // takes no sweep (iters 0, relres 0), nor does b = 0, which x = 0 solves
  // (x is zeroed). A residual norm that is not finite stops the sweeps there
  // (see the loop). Sweeps that run out above the tolerance leave x as it
  // stands, with one line (at stopSeverity) that says so. P and A are not
  // used: the matrix of setup is.
  void solve(Preconditioner&, Operator&, const Vector& b, Vector& x, int& iters, double& relres) override {
    state_.require(b);
    bool x_zero = shape(b, x, false);
    if (this->solvedEmpty(b, iters, relres)) return;
    const Real bnorm = Vector::normL2(b);
    if (solvedZero(bnorm, x, iters, relres)) return;
    const Real r0 = residualNorm(b, x);
    if (Relaxation::kSolverLines) this->beginSolve();
    Real res = r0;
    Real q = r0 / bnorm;
    // A residual that is not finite ends the sweeps at once, x as it stands:
    // iters is then the sweep that gave it (0: the initial residual).
    int k = this->notFinite(solverName(), 0, r0, this->stopSeverity()) ? 0 : 1;
    for (; k >= 1 && k <= this->max_its; ++k) {
      self().sweep(b, x, x_zero);
      x_zero = false;
      res = residualNorm(b, x);
      q = res / bnorm;
      if (Relaxation::kSolverLines) {
        this->logSolverStatus(k, res, res / r0, q);
      } else if (this->verbose != 0) {
        self().writeLine("solve ", k, q);
      }
      if (static_cast<double>(q) < this->rtol || this->notFinite(solverName(), k, res, this->stopSeverity())) {
        break;
      }
    }
    iters = k;
    relres = static_cast<double>(q);
    // The loop ran out (k = sweeps + 1) above the tolerance with a finite
    // residual; a residual that is not finite has said why the sweeps stopped.
    if (!(relres < this->rtol) && std::isfinite(relres)) {
      google::LogMessage(__FILE__, __LINE__, this->stopSeverity()).stream()
          << endsAboveText(solverName(), "sweep", k - 1, k - 1, this->rtol * static_cast<double>(bnorm), "||b - A x||",
                           static_cast<double>(res));
    }
    if (Relaxation::kSolverLines) this->finishSolve(this->max_its, iters, relres);
  }

 protected:
  // Precondition: component names the class in messages ("ParSmootherSOR").
  // solver, when given, names the solve's lines of an object without a
  // display name (the name the class is registered under as a solver, since
  // the solve is its solver role); the class names them otherwise.
  explicit ParRelaxationT(const char* component, const char* solver = nullptr)
      : state_(component), solverName_(solver != nullptr ? solver : component) {}

  // Throws std::invalid_argument naming both sizes unless A is square.
  void requireSquare(const Matrix& A) const { state_.requireSquare(A); }
  // The setup with A has completed: the roles now take b of A's rows on its
  // device.
  void recordSetup(const Matrix& A) { state_.record(static_cast<long>(A.getRows()), A.getDevice()); }

  // ||b - A x|| with the set-up matrix, anew, in the work vector.
  Real residualNorm(const Vector& b, const Vector& x) { return Vector::residual(self().matrix, x, b, work_); }
  // The work vector holding b - A x after residualNorm.
  const Vector& work() const { return work_; }

  // The name in the solver's lines: its display name, else the one given at
  // construction.
  const std::string& solverName() const { return this->name.empty() ? solverName_ : this->name; }

  // The default: every precondition call sweeps.
  bool beginPrecondition(const Vector&, Vector&) { return true; }

 private:
  Relaxation& self() { return static_cast<Relaxation&>(*this); }

  // nsweeps sweeps, each followed by the line "<role>i ||b - A x||" when
  // verbose; only the first may take x as zero.
  void sweeps(const Vector& b, Vector& x, bool x_zero, const char* role) {
    for (int i = 0; i < self().nsweeps; ++i) {
      self().sweep(b, x, x_zero && i == 0);
      if (this->verbose != 0) self().writeLine(role, i, residualNorm(b, x));
    }
  }

  // b = 0 (its norm compares equal to 0; NaN does not) is solved by x = 0, as
  // in the Krylov solvers: sweeps would only measure 0 / 0.
  static bool solvedZero(Real bnorm, Vector& x, int& iters, double& relres) {
    if (!(bnorm == Real(0))) return false;
    x.fill(T(0));
    iters = 0;
    relres = 0;
    return true;
  }

  // Makes x fit the set-up matrix and b (the matrix's columns by b's columns,
  // on the matrix's device and communicator) and tells whether it now holds
  // zeros. With zero_start x is only written: it is re-shaped as needed and
  // zeroed. Otherwise an empty x becomes zeros of that shape and any other x
  // that does not fit is refused with std::invalid_argument, unchanged.
  bool shape(const Vector& b, Vector& x, bool zero_start) {
    const Matrix& A = self().matrix;
    const bool fits = x.getRows() == A.getCols() && x.getCols() == b.getCols() && x.getDevice() == A.getDevice() &&
                      x.getComm() == A.getComm();
    if (fits && !zero_start) return false;
    if (!fits && !zero_start && x.getSize() != 0) {
      std::string text = state_.component() + ": x is " + std::to_string(x.getRows()) + " x " +
                         std::to_string(x.getCols()) + " on " + x.getDevice().getString() + ", b needs " +
                         std::to_string(A.getCols()) + " x " + std::to_string(b.getCols()) + " on " +
                         A.getDevice().getString();
      if (x.getComm() != A.getComm()) {
        text += ", communicator " + std::to_string(x.getComm()) + " against the matrix's " +
                std::to_string(A.getComm());
      }
      throw std::invalid_argument(text);
    }
    x.resize(A.getCols(), b.getCols(), A.getDevice(), A.getComm());
    x.fill(T(0));
    return true;
  }

  SetupState state_;
  std::string solverName_;  // solverName() without a display name
  Vector work_;
};

}  // namespace quarn
