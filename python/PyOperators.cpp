// Precond and Solver: the library's preconditioners and solvers for the double
// instantiation, created by name from a dict or JSON text, and the lists of
// registered names.
#include <pybind11/stl.h>
#include <pybind11_json/pybind11_json.hpp>

#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PyQuarn.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/ParLevelTransfer.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSmoother.h"
#include "operators/ParSolver.h"
#include "solver/SolverGaussElimination.h"
#include "utils/Factory.h"

namespace py = pybind11;

namespace quarn {
namespace python {

namespace {

// One JSON value read from the text; whatever follows it is ignored. Text that
// is no JSON raises the JSON library's parse error (RuntimeError in Python).
json parseConfig(const std::string& text) {
  std::istringstream in(text);
  json config;
  in >> config;
  return config;
}

// Whether a dict's conversion would nest arrays and objects more than levels
// deep: dicts, lists and tuples are what pybind11_json turns into them. Visits
// at most levels + 1 levels, so a deep or self-containing dict is refused
// before the conversion's recursion meets it.
bool nestsDeeperThan(py::handle value, int levels) {
  const bool isDict = py::isinstance<py::dict>(value);
  if (!isDict && !py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value)) return false;
  if (levels == 0) return true;
  if (isDict) {
    for (const auto& item : py::reinterpret_borrow<py::dict>(value)) {
      if (nestsDeeperThan(item.second, levels - 1)) return true;
    }
    return false;
  }
  for (const py::handle member : value) {
    if (nestsDeeperThan(member, levels - 1)) return true;
  }
  return false;
}

json toJson(const py::dict& config) {
  if (nestsDeeperThan(config, kMaxConfigDepth)) throw configTooDeep();
  return config;  // pybind11_json's conversion
}

// The factory's contract: an object holding its type key. Anything else is
// configuration from outside, refused before the factory sees it. An unknown
// component name gives None.
template <class Base>
std::optional<std::shared_ptr<Base>> create(const json& config) {
  requireConfigDepth(config);
  auto& factory = Base::getFactory();
  if (!config.is_object() || !config.contains(factory.key)) {
    throw std::invalid_argument("configuration " + config.dump() + " is not an object holding \"" + factory.key +
                                "\"");
  }
  std::shared_ptr<Base> made = factory.createInstance(config);
  if (!made) return std::nullopt;
  return made;
}

// The names registered in a factory, byte-wise ordered (the registry's order).
template <class Base>
std::vector<std::string> namesOf() {
  auto& factory = Base::getFactory();
  std::shared_lock<std::shared_mutex> lock(factory.mutex);
  std::vector<std::string> names;
  for (const auto& entry : factory.creators) names.push_back(entry.first);
  return names;
}

// A solve's operands as the library's products need them: refused here, with
// both shapes or devices named, instead of ending the process in a check.
// The library's sparse products take one column at a time and stop the process
// on more; from Python that is refused.
void requireOneColumn(const DenseMatrix& b, const char* what) {
  if (b.getCols() != 1) {
    throw std::invalid_argument(std::string(what) + ": b is " + std::to_string(b.getRows()) + " x " +
                                std::to_string(b.getCols()) + "; one column is taken");
  }
}

// The direct solver works on the local block with any number of columns; the
// iterative ones take one.
bool solvesSeveralColumns(const Solver& S) {
  return dynamic_cast<const SolverGaussElimination_T<Value, GlobalIndex, LocalIndex>*>(&S) != nullptr;
}

void requireSolvable(const Solver& S, const SparseMatrix& A, const DenseMatrix& b) {
  if (!(solvesSeveralColumns(S) && b.getCols() >= 1)) requireOneColumn(b, "solve");
  if (A.getRows() != A.getCols()) {
    throw std::invalid_argument("solve: A is " + std::to_string(A.getRows()) + " x " + std::to_string(A.getCols()) +
                                ", not square");
  }
  if (b.getRows() != A.getRows()) {
    throw std::invalid_argument("solve: b has " + std::to_string(b.getRows()) + " rows, A has " +
                                std::to_string(A.getRows()));
  }
  if (!(b.getDevice() == A.getDevice())) {
    throw std::invalid_argument("solve: b is on " + b.getDevice().getString() + ", A on " +
                                A.getDevice().getString());
  }
}

// The relres of a solver that measures none ("SolverPreOnly" applies its
// preconditioner once): a 0 here would read as an exact solve.
constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

py::dict solveResult(const DenseMatrix& x, int iter, double relres) {
  py::dict out;
  out["sol"] = py::cast(x);
  out["iter"] = iter;
  out["relres"] = relres;
  return out;
}

// A zero initial guess shaped like b, on b's device.
DenseMatrix zeroLike(const DenseMatrix& b) {
  DenseMatrix x = b.deepCopy();
  x.fill(0.0);
  return x;
}

void precondSetup(Precond& P, const SparseMatrix& A) { P.setup(A); }

DenseMatrix precondApply(Precond& P, const DenseMatrix& b) {
  requireOneColumn(b, "precondition");
  DenseMatrix x;
  P.precondition(b, x);
  return x;
}

void solverSetup(Solver& S, const SparseMatrix& A) { S.setup(A); }

py::dict solveOwn(Solver& S, SparseMatrix& A, const DenseMatrix& b) {
  requireSolvable(S, A, b);
  DenseMatrix x = zeroLike(b);
  int iter = 0;
  double relres = kNotMeasured;
  S.solve(A, b, x, iter, relres);
  return solveResult(x, iter, relres);
}

py::dict solveWith(Solver& S, Precond& P, SparseMatrix& A, const DenseMatrix& b) {
  requireSolvable(S, A, b);
  DenseMatrix x = zeroLike(b);
  int iter = 0;
  double relres = kNotMeasured;
  S.solve(P, A, b, x, iter, relres);
  return solveResult(x, iter, relres);
}

}  // namespace

void bindPrecond(py::module_& m, Classes& c) {
  c.precond.def("setup", method(&precondSetup))
      .def("precondition", method(&precondApply));
  m.def(
      "createPrecond", [](const std::string& text) { return create<Precond>(parseConfig(text)); },
      "create A double preconditioner");
  m.def(
      "createPrecond", [](const py::dict& config) { return create<Precond>(toJson(config)); },
      "create A double preconditioner");
}

void bindSolver(py::module_& m, Classes& c) {
  c.solver.def("setup", method(&solverSetup))
      .def("solve", method(&solveOwn))
      .def("solve", method(&solveWith));
  m.def(
      "createSolver", [](const std::string& text) { return create<Solver>(parseConfig(text)); },
      "create A double solver");
  m.def(
      "createSolver", [](const py::dict& config) { return create<Solver>(toJson(config)); },
      "create A double solver");
}

void bindLists(py::module_& m) {
  m.def("getSolverList", &namesOf<Solver>);
  m.def("getPreconditionerList", &namesOf<Precond>);
  m.def("getLevelTransferList", &namesOf<ParLevelTransferT<Value, GlobalIndex, LocalIndex>>);
  m.def("getSmootherList", &namesOf<ParSmootherT<Value, GlobalIndex, LocalIndex>>);
}

}  // namespace python
}  // namespace quarn
