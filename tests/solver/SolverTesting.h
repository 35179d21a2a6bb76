// Helpers of the solver tests: small matrices built on any device, vectors from
// and to host values, test operators and preconditioners, and one-call solves
// through the factory.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ComponentTesting.h"
#include "common/LogCapture.h"
#include "mat/ParCSRMatrixTesting.h"

namespace quarn {
namespace test {

template <class V>
using Mat = Csr<V>;

// A square n x n matrix from (row, col) -> value entries (rows sorted).
template <class V>
Mat<V> fromEntries(int n, const std::map<std::pair<int, int>, V>& entries, const Device& device) {
  std::vector<int> rowPtr(n + 1, 0), col;
  std::vector<V> val;
  for (const auto& e : entries) {
    ++rowPtr[e.first.first + 1];
    col.push_back(e.first.second);
    val.push_back(e.second);
  }
  for (int i = 0; i < n; ++i) rowPtr[i + 1] += rowPtr[i];
  return makeParCsr<Mat<V>>(n, n, rowPtr, col, val, device);
}

// A dense row-major n x n matrix (zeros dropped).
template <class V>
Mat<V> fromDense(int n, const std::vector<V>& a, const Device& device) {
  std::map<std::pair<int, int>, V> entries;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (!(a[i * n + j] == V(0))) entries[{i, j}] = a[i * n + j];
  return fromEntries<V>(n, entries, device);
}

// The 5-point Laplacian of a 4 x 4 grid (16 rows), SPD.
template <class V>
Mat<V> laplace2d4(const Device& device) {
  return poisson2d<V>(4, device);
}

// A 1-D upwind convection-diffusion matrix: tridiag(-1.5, 2.5, -0.5), not symmetric.
template <class V>
Mat<V> upwind1d(int n, const Device& device) {
  std::map<std::pair<int, int>, V> e;
  for (int i = 0; i < n; ++i) {
    e[{i, i}] = V(2.5);
    if (i > 0) e[{i, i - 1}] = V(-1.5);
    if (i + 1 < n) e[{i, i + 1}] = V(-0.5);
  }
  return fromEntries<V>(n, e, device);
}

template <class V>
Mat<V> diagonal(const std::vector<double>& d, const Device& device) {
  std::map<std::pair<int, int>, V> e;
  for (int i = 0; i < static_cast<int>(d.size()); ++i)
    if (d[i] != 0) e[{i, i}] = val<V>(d[i]);
  return fromEntries<V>(static_cast<int>(d.size()), e, device);
}

template <class V>
Vec<V> vec(const std::vector<V>& values, const Device& device) {
  return makeParMatrix<Vec<V>>(static_cast<int>(values.size()), 1, values, device);
}
template <class V>
Vec<V> vecOf(const std::vector<double>& values, const Device& device) {
  return vec<V>(vals<V>(values), device);
}
template <class V>
Vec<V> constant(int n, V v, const Device& device) {
  return vec<V>(std::vector<V>(n, v), device);
}

// ||b - A x|| / ||b|| in double on the host.
template <class V>
double trueRelres(Op<V>& A, const Vec<V>& b, const Vec<V>& x) {
  return relativeResidual(A, x, b);
}

// What a solve reported, and what its x gives.
struct SolveOutcome {
  int iters;
  double relres;
  double trueRelres;
  bool finite;
};

template <class V>
bool allFinite(const Vec<V>& x) {
  for (const V& v : valuesOf(x)) {
    if (!std::isfinite(static_cast<double>(real(v))) || !std::isfinite(static_cast<double>(imag(v)))) return false;
  }
  return true;
}

// The iteration whose x a solve that ended above its tolerance returned, as
// its closing line names it ("...: returns the x of iteration k, ..."); -1
// where no line says so. severity: that line's.
inline int returnedAt(const LogCapture& log, google::LogSeverity* severity = nullptr) {
  const std::string key = ": returns the x of iteration ";
  for (const auto& l : log.lines()) {
    const auto at = l.text.find(key);
    if (at == std::string::npos) continue;
    if (severity) *severity = l.severity;
    return std::atoi(l.text.c_str() + at + key.size());
  }
  return -1;
}

// A solver through its factory, with the given parameters.
template <class V>
std::shared_ptr<Solver<V>> makeSolver(const std::string& name, const nlohmann::json& params = nullptr) {
  auto s = Solver<V>::getFactory().createInstance(entry<Solver<V>>(name, params));
  EXPECT_TRUE(s) << name;
  return s;
}

// ---- Test operators ---------------------------------------------------------

// Forwards to a matrix and counts the products.
template <class V>
class CountingOperator : public Op<V> {
 public:
  explicit CountingOperator(Op<V>& A) : A_(A) {}
  int products = 0;
  int getComm() const override { return A_.getComm(); }
  Device getDevice() const override { return A_.getDevice(); }
  long getRows() const override { return A_.getRows(); }
  long getCols() const override { return A_.getCols(); }
  void aAxpby(V alpha, const Vec<V>& x, V beta, Vec<V>& y, typename Op<V>::AsyncMatVecObject* async) override {
    ++products;
    A_.aAxpby(alpha, x, beta, y, async);
  }

 private:
  Op<V>& A_;
};

// z = f(call number, r, z): a preconditioner given by a function.
template <class V>
class FunctionPrecond : public Precond<V> {
 public:
  using Fn = std::function<void(int, const Vec<V>&, Vec<V>&)>;
  explicit FunctionPrecond(Fn fn) : fn_(std::move(fn)) {}
  int calls = 0;
  void setup(const Op<V>&) override {}
  void precondition(const Vec<V>& r, Vec<V>& z) override { fn_(calls++, r, z); }

 private:
  Fn fn_;
};

// z = s r with s given per call.
template <class V>
FunctionPrecond<V> scaling(std::function<double(int)> s) {
  return FunctionPrecond<V>([s](int call, const Vec<V>& r, Vec<V>& z) {
    r.deepCopy(z);
    Vec<V>::scale(val<V>(s(call)), z);
  });
}

// z = D^-1 r for a diagonal D given as a vector of its entries.
template <class V>
FunctionPrecond<V> jacobi(const Vec<V>& inverseDiagonal) {
  return FunctionPrecond<V>([inverseDiagonal](int, const Vec<V>& r, Vec<V>& z) {
    z.fill(V(0));
    Vec<V>::axypbz(V(1), inverseDiagonal, r, V(0), z);
  });
}

// Every output element not a number.
template <class V>
FunctionPrecond<V> nanPrecond() {
  return FunctionPrecond<V>([](int, const Vec<V>& r, Vec<V>& z) {
    r.deepCopy(z);
    z.fill(val<V>(std::numeric_limits<double>::quiet_NaN()));
  });
}

// The identity, recording whether each output arrived all zero.
template <class V>
class ZeroCheckingPrecond : public Precond<V> {
 public:
  std::vector<bool> arrivedZero;
  void setup(const Op<V>&) override {}
  void precondition(const Vec<V>& r, Vec<V>& z) override {
    bool zero = z.getRows() == r.getRows();
    if (zero) {
      for (const V& v : valuesOf(z)) zero = zero && v == V(0);
    }
    arrivedZero.push_back(zero);
    r.deepCopy(z);
  }
};

}  // namespace test
}  // namespace quarn
