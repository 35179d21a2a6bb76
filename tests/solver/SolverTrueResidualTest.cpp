// What a Krylov solve reports is what its x gives. The recurrence residuals of
// CG, BiCGSTAB and MINRES and the rotation estimate of flexible GMRES part from
// b - A x near the rounding floor and on systems without a solution: each
// convergence claim is checked against x, a failed one makes the solve go on
// from the true residual until that no longer pays, and relres is the value
// measured from the returned x.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "solver/SolverTesting.h"

namespace quarn {
namespace {

using namespace test;
using json = nlohmann::json;

// ---- Systems ------------------------------------------------------------------

// 4 I minus the couplings of a 3 x 3 grid numbered by rows, with row 4 zeroed:
// A x = 1 has no solution, and no x brings ||1 - A x|| / ||1|| below 1/3.
std::vector<double> zeroRowGrid() {
  const int n = 9;
  std::vector<double> a(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    a[i * n + i] = 4;
    for (int j : {i - 1, i + 1, i - 3, i + 3}) {
      if (j < 0 || j >= n) continue;
      if (std::abs(j - i) == 1 && std::min(i, j) % 3 == 2) continue;  // no coupling across grid rows
      a[i * n + j] = -1;
    }
  }
  std::fill(a.begin() + 4 * n, a.begin() + 5 * n, 0.0);
  return a;
}

// tridiag(-1, 2, -1) of size n, with 1 in both corners for the Neumann matrix
// (singular: the constants are its null space).
std::vector<double> laplace(int n, bool neumann) {
  std::vector<double> a(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    a[i * n + i] = 2;
    if (i > 0) a[i * n + i - 1] = -1;
    if (i + 1 < n) a[i * n + i + 1] = -1;
  }
  if (neumann) a[0] = a[n * n - 1] = 1;
  return a;
}

// S L S with S = diag(10^(3 i / (n - 1))): condition near 1e9.
std::vector<double> scaledLaplace(int n) {
  std::vector<double> a = laplace(n, false);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i * n + j] *= std::pow(10.0, 3.0 * (i + j) / (n - 1));
  return a;
}

// The 1-D Laplacian with column c zeroed: x_c is free, and GMRES lets it grow.
std::vector<double> zeroColumnLaplace(int n, int c) {
  std::vector<double> a = laplace(n, false);
  for (int i = 0; i < n; ++i) a[i * n + c] = 0;
  return a;
}

// The 5-point matrix of an N x N grid minus shift I; with neumann, each
// diagonal is the number of neighbours (singular, the constants its null
// space).
template <class V>
Mat<V> grid(int N, bool neumann, const Device& device, double shift = 0) {
  std::map<std::pair<int, int>, V> e;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const int row = i * N + j;
      int neighbours = 0;
      for (auto [di, dj] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        if (i + di < 0 || i + di >= N || j + dj < 0 || j + dj >= N) continue;
        e[{row, (i + di) * N + j + dj}] = V(-1);
        ++neighbours;
      }
      e[{row, row}] = V((neumann ? neighbours : 4) - shift);
    }
  }
  return fromEntries<V>(N * N, e, device);
}

// I (x) L + eps L (x) I on an N x N grid, L = tridiag(-1, 2, -1): the
// couplings within a grid row are 1, across rows eps.
template <class V>
Mat<V> anisotropic(int N, double eps, const Device& device) {
  std::map<std::pair<int, int>, V> e;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const int row = i * N + j;
      e[{row, row}] = V(2 + 2 * eps);
      if (j > 0) e[{row, row - 1}] = V(-1);
      if (j + 1 < N) e[{row, row + 1}] = V(-1);
      if (i > 0) e[{row, row - N}] = V(-eps);
      if (i + 1 < N) e[{row, row + N}] = V(-eps);
    }
  }
  return fromEntries<V>(N * N, e, device);
}

// The values of a one-column Matrix Market array file of tests/data.
std::vector<double> readArray(const std::string& name) {
  std::ifstream in(std::string(QUARN_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::string line;
  std::vector<double> values;
  bool sized = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '%') continue;
    if (sized) values.push_back(std::stod(line));
    sized = true;
  }
  return values;
}

enum class Sys {
  ZeroRow,
  NeumannE1,
  NeumannOnes,
  Scaled16,
  Laplace16,
  ZeroColumn12,
  Neumann2d3,    // b = 1: in the null space
  Neumann2d20,   // b = e1
  Poisson20,
  Poisson32,
  Poisson32Shifted,  // minus 2 I: singular (the eigenvalue of the grid's mode (11, 11)) and indefinite
  Poisson32Indefinite,  // minus 0.05 I: indefinite, its smallest eigenvalue -0.032
  Poisson64,
  Poisson80,
  Poisson48,  // b: a fixed random vector of unit norm
  Aniso48,    // I (x) L + 1e-3 L (x) I, L = tridiag(-1, 2, -1); b as above
  Aniso64,    // the same on 64 x 64, b of tests/data
  // The Neumann matrix of a 32 x 32 grid, b of tests/data: nearly consistent
  // (a least-squares floor near 4e-9), and far from it.
  Neumann32Mild,
  Neumann32Inconsistent,
  Neumann32Ones,  // b = 1: wholly in the null space, x = 0 its least-squares solution
  Dpd32,  // D P D, P the 5-point matrix of 32 x 32, condition about 1e9
  // A 64 x 64 five-point diffusion matrix whose coefficient jumps by 1e6,
  // b of tests/data.
  Jump64,
};

// A Matrix Market coordinate file of tests/data on device.
template <class V>
Mat<V> readMatrix(const std::string& name, const Device& device) {
  Mat<V> host;
  host.loadFromFile(std::string(QUARN_TEST_DATA_DIR) + "/" + name);
  return host.toDevice(device);
}

template <class V>
std::pair<Mat<V>, std::vector<double>> build(Sys s, const Device& d) {
  auto ones = [](int n) { return std::vector<double>(n, 1.0); };
  auto e1 = [](int n) {
    std::vector<double> v(n, 0.0);
    v[0] = 1;
    return v;
  };
  auto dense = [&d](int n, const std::vector<double>& a) {
    return fromDense<V>(n, std::vector<V>(a.begin(), a.end()), d);
  };
  switch (s) {
    case Sys::ZeroRow: return {dense(9, zeroRowGrid()), ones(9)};
    case Sys::NeumannE1: return {dense(16, laplace(16, true)), e1(16)};
    case Sys::NeumannOnes: return {dense(16, laplace(16, true)), ones(16)};
    case Sys::Scaled16: return {dense(16, scaledLaplace(16)), ones(16)};
    case Sys::Laplace16: return {dense(16, laplace(16, false)), ones(16)};
    case Sys::ZeroColumn12: return {dense(12, zeroColumnLaplace(12, 5)), ones(12)};
    case Sys::Neumann2d3: return {grid<V>(3, true, d), ones(9)};
    case Sys::Neumann2d20: return {grid<V>(20, true, d), e1(400)};
    case Sys::Poisson20: return {grid<V>(20, false, d), ones(400)};
    case Sys::Poisson32: return {grid<V>(32, false, d), ones(1024)};
    case Sys::Poisson32Shifted: return {grid<V>(32, false, d, 2), ones(1024)};
    case Sys::Poisson32Indefinite: return {grid<V>(32, false, d, 0.05), ones(1024)};
    case Sys::Poisson64: return {grid<V>(64, false, d), ones(4096)};
    case Sys::Poisson80: return {grid<V>(80, false, d), ones(6400)};
    case Sys::Poisson48: return {grid<V>(48, false, d), readArray("poisson48-rhs.mtx")};
    case Sys::Aniso64: return {anisotropic<V>(64, 1e-3, d), readArray("aniso64-b.mtx")};
    case Sys::Neumann32Mild: return {grid<V>(32, true, d), readArray("neumann32-mild-b.mtx")};
    case Sys::Neumann32Inconsistent: return {grid<V>(32, true, d), readArray("neumann32-inconsistent-b.mtx")};
    case Sys::Neumann32Ones: return {grid<V>(32, true, d), ones(1024)};
    case Sys::Dpd32: return {readMatrix<V>("dpd32-cond1e9.mtx", d), readArray("dpd32-cond1e9-b.mtx")};
    case Sys::Jump64: return {readMatrix<V>("jump64-1e6.mtx", d), readArray("jump64-1e6-b.mtx")};
    default: return {anisotropic<V>(48, 1e-3, d), readArray("aniso48-rhs.mtx")};
  }
}

// A x scaled by 1 + 1e-3 in the first three products: the recurrence takes a
// wrong step early, so its first claim fails at a residual far above the
// rounding floor, and a restart from the true residual converges.
class PerturbedOperator : public CountingOperator<double> {
 public:
  using CountingOperator<double>::CountingOperator;
  void aAxpby(double alpha, const Vec<double>& x, double beta, Vec<double>& y,
              Op<double>::AsyncMatVecObject* async) override {
    CountingOperator<double>::aAxpby(products < 3 ? alpha * (1 + 1e-3) : alpha, x, beta, y, async);
  }
};

// ---- The table ----------------------------------------------------------------

// Amg: the multigrid of the other tests; Recommended: the README's;
// CappedPCG and CappedBiCGSTAB: the README's on two levels, whose coarse
// solve is a Krylov solve capped at 4 and 3 iterations; CoarseList: the
// capped PCG as the one member of a list; StalledCoarsePCG: a coarse PCG
// whose rtol 1e-17 no x reaches, capped at 400.
enum class Pre { Identity, Jacobi, Amg, Recommended, CappedPCG, CappedBiCGSTAB, CoarseList, StalledCoarsePCG };

// The multigrids whose coarse solve is a Krylov solve: a solve that a
// component runs, within the user's.
bool coarseKrylov(Pre pre) {
  return pre == Pre::CappedPCG || pre == Pre::CappedBiCGSTAB || pre == Pre::CoarseList || pre == Pre::StalledCoarsePCG;
}

enum class Expect {
  kConverges,    // the first claim holds
  kLaterHolds,   // the first claim fails, a later one holds
  kHolds,        // the first claim or a later one holds (which: rounding decides)
  kUnreachable,  // no x of the solve meets the tolerance
  kStalls,       // likewise, and the solve stops on failed claims
  kNotFinite,    // x overflows: relres NaN
  kBest,         // ends above the tolerance with the best x it had (relres <= best)
  // The tolerance lies at the rounding floor: a claim holds or the solve
  // stalls, as the rounding of the reductions (the thread count) decides;
  // either way the report says which.
  kAtFloor,
};

struct Row {
  const char* solver;
  json params;  // besides "rtol" and "max_its"
  Pre pre;
  Sys sys;
  double rtol;
  Expect expect;
  int maxIts = 300;
  bool perturbed = false;  // the solve sees A through PerturbedOperator
  double bScale = 1;       // b times this: squares that underflow or overflow
  // Where the solve ends above its tolerance: the relres its x must reach at
  // least (an iterate on the way did), and the iterations it may take.
  double best = 0;
  int itersAtMost = 0;
  // Host chunks of the solve where its course depends on them (0: as set).
  int chunks = 0;
};

const char* const kKrylov[] = {"SolverPCG", "SolverBiCGSTAB", "SolverFLGMRES_R"};

template <class V>
std::vector<Row> rows() {
  std::vector<Row> r;
  const json standard = {{"algo", "standard"}}, qlp = {{"algo", "qlp"}};
  if constexpr (std::is_same_v<V, double>) {
    for (const char* s : kKrylov) {
      r.push_back({s, {}, Pre::Identity, Sys::ZeroRow, 1e-8, Expect::kUnreachable});
      r.push_back({s, {}, Pre::Identity, Sys::NeumannE1, 1e-8, Expect::kUnreachable});
      r.push_back({s, {}, Pre::Identity, Sys::NeumannOnes, 1e-8, Expect::kUnreachable});
      r.push_back({s, {}, Pre::Identity, Sys::Scaled16, 1e-15, Expect::kStalls});
      r.push_back({s, {}, Pre::Identity, Sys::Laplace16, 1e-8, Expect::kLaterHolds, 300, true});
      r.push_back({s, {}, Pre::Identity, Sys::Laplace16, 1e-8, Expect::kConverges});
      r.push_back({s, {}, Pre::Jacobi, Sys::Poisson20, 1e-15, Expect::kStalls});
      for (double scale : {1e-170, 1e170}) {
        r.push_back({s, {}, Pre::Jacobi, Sys::Poisson20, 1e-8, Expect::kConverges, 300, false, scale});
      }
    }
    // The free unknown would grow past the largest number by iteration 291;
    // cycle ends that no longer gain stop the solve with x finite.
    r.push_back({"SolverFLGMRES_R", {}, Pre::Identity, Sys::ZeroColumn12, 1e-8, Expect::kStalls, 1000});
    // Claims that miss the tolerance by a few percent and still improve go
    // on until one holds (the rules once stopped this at 516, 1.04e-14).
    r.push_back({"SolverFLGMRES_R", {}, Pre::Identity, Sys::Aniso48, 1e-14, Expect::kLaterHolds, 3000});
    // A restart from the true residual makes the classic iteration's first
    // claim fail; the rerun keeps the first run's measure and its claims are
    // confirmed like the first (it once stopped at 1.3e-10 unconfirmed).
    r.push_back({"SolverMINRES", standard, Pre::Amg, Sys::Poisson80, 1e-10, Expect::kLaterHolds});
    for (const json& algo : {standard, qlp}) {
      for (Pre pre : {Pre::Identity, Pre::Jacobi}) {
        r.push_back({"SolverMINRES", algo, pre, Sys::Neumann2d3, 1e-8, Expect::kUnreachable});
        // The classic recurrence claims below the floor; QLP stops on its own tests.
        r.push_back({"SolverMINRES", algo, pre, Sys::Poisson20, 1e-15,
                     algo == standard ? Expect::kStalls : Expect::kUnreachable});
        r.push_back({"SolverMINRES", algo, pre, Sys::Laplace16, 1e-8, Expect::kConverges});
      }
      r.push_back({"SolverMINRES", algo, Pre::Identity, Sys::Neumann2d20, 1e-8, Expect::kUnreachable});
    }
    // rtol 1e-15 lies at the floor of this condition (1e9): on 9 threads a
    // claim holds at 8.8e-16 after 20 iterations, on most counts the solve
    // stalls above it.
    r.push_back({"SolverMINRES", qlp, Pre::Jacobi, Sys::Scaled16, 1e-15, Expect::kAtFloor});
    // Solves that end above their tolerance return the best x they measured
    // or kept: restarted GMRES passed the least-squares floor at its first
    // cycle end and ended at 1.2e-6; BiCGSTAB, which never claims, passed
    // 4e-9 on its way to 5.7e48.
    r.push_back({"SolverFLGMRES_R", {}, Pre::Recommended, Sys::Neumann32Mild, 1e-10, Expect::kStalls, 2000, false,
                 1, 1e-8, 200});
    r.push_back({"SolverBiCGSTAB", {}, Pre::Identity, Sys::Neumann32Mild, 1e-10, Expect::kBest, 2000, false, 1,
                 1e-8});
    // The user's CG, too, returns the x of its smallest measured residual at
    // "max_its": on Poisson 32 x 32 the x of iteration 7 gives 1.97, the zero
    // start 1; on singular, indefinite and very ill-conditioned systems the
    // last x once gave up to 3.2e3 (Poisson 32 x 32 minus 2 I: 3.9e-2 at
    // best) and 3.0e5 (the Neumann matrix, b without a solution).
    r.push_back({"SolverPCG", {}, Pre::Identity, Sys::Poisson32, 1e-8, Expect::kBest, 7, false, 1, 1});
    r.push_back({"SolverPCG", {}, Pre::Identity, Sys::Dpd32, 1e-8, Expect::kBest, 1000, false, 1, 1});
    r.push_back({"SolverPCG", {}, Pre::Identity, Sys::Neumann2d20, 1e-8, Expect::kBest, 1000, false, 1, 1});
    r.push_back({"SolverPCG", {}, Pre::Identity, Sys::Poisson32Shifted, 1e-8, Expect::kBest, 149, false, 1, 0.04});
    r.push_back({"SolverPCG", {}, Pre::Recommended, Sys::Neumann32Inconsistent, 1e-8, Expect::kBest, 300, false, 1,
                 1});
    // BiCGSTAB's recurrence falls while x grows: its copies, measured at the
    // end, lose to the zero start.
    r.push_back({"SolverBiCGSTAB", {}, Pre::Identity, Sys::Neumann2d20, 1e-8, Expect::kUnreachable, 1000, false, 1,
                 1});
    // A multigrid whose coarse solve a capped Krylov solve does is one
    // operator at every cycle: each capped end returns the x its iteration
    // reached, and says so at INFO (the outer PCG once ran all 1000
    // iterations to 1.9e-4 with 1001 WARNING lines; FLGMRES took 25, not 18).
    r.push_back({"SolverPCG", {}, Pre::CappedPCG, Sys::Poisson64, 1e-8, Expect::kConverges, 1000, false, 1, 0, 28});
    r.push_back({"SolverFLGMRES_R", {}, Pre::CappedPCG, Sys::Poisson64, 1e-8, Expect::kConverges, 1000, false, 1, 0,
                 20});
    r.push_back({"SolverPCG", {}, Pre::CappedBiCGSTAB, Sys::Poisson64, 1e-8, Expect::kConverges, 1000, false, 1, 0,
                 27});
    // A list that is the coarse solver hands its role on to its member; a
    // coarse solve that stalls says so at INFO (9 WARNING lines once).
    r.push_back({"SolverPCG", {}, Pre::CoarseList, Sys::Poisson64, 1e-8, Expect::kConverges, 1000, false, 1, 0, 28});
    r.push_back({"SolverPCG", {}, Pre::StalledCoarsePCG, Sys::Poisson64, 1e-8, Expect::kConverges, 1000, false, 1, 0,
                 12});
    // A check measured 4.4e-10 at iteration 37; the x of iteration 54,
    // copied on its estimate's word, once displaced it at 9.2e-10.
    r.push_back({"SolverMINRES", standard, Pre::Recommended, Sys::Jump64, 1e-16, Expect::kBest, 3000});
    // Classic MINRES's estimate levels off above the tolerance, far below
    // what x gives, and never claims: a check of x where it stops halving
    // ends the solve within four times the iterations of the rung that
    // converges (1e-12: 552) plus 30; it once ran all 3000 to 6.5e-12.
    r.push_back({"SolverMINRES", standard, Pre::Jacobi, Sys::Aniso64, 1e-14, Expect::kStalls, 3000, false, 1, 1e-12,
                 4 * 552 + 30});
    r.push_back({"SolverMINRES", standard, Pre::Jacobi, Sys::Aniso64, 1e-12, Expect::kLaterHolds, 3000});
    // A plateau that a cycle of five steps repeats for hundreds of
    // iterations above the rounding floor is left (stopped at 165 once).
    // On one host chunk: how long the plateau lasts depends on the rounding
    // of the reductions (on two chunks it outlasts 6000 iterations).
    r.push_back({"SolverFLGMRES_R", {{"restart", 5}}, Pre::Recommended, Sys::Dpd32, 1e-4, Expect::kConverges, 3000,
                 false, 1, 0, 0, 1});
    for (const json& algo : {standard, qlp}) {
      r.push_back({"SolverMINRES", algo, Pre::Identity, Sys::Laplace16, 1e-8, Expect::kLaterHolds, 300, true});
    }
    // "qlp"'s relative test grows with ||x||: with the multigrid x drifts
    // along the null space until the test passes an x worse than the start
    // (695.3 against 694.4, ||x|| 2.3e16; it ended as converged after 15
    // iterations once). Such a claim fails, and the solve returns its best x.
    r.push_back({"SolverMINRES", qlp, Pre::Recommended, Sys::Neumann32Ones, 1e-12, Expect::kStalls, 3000, false, 1,
                 694.5});
    // On some thread counts the drifted x of a relative claim measured a
    // hair below the smallest value (691.2 to 692.6 at iteration 15, 693.29
    // at 28 with rtol 1e-10; ||b - A x|| / ||b|| 1.9 and 1.02) and the solve
    // ended as converged: within rounding, below as above, it stops there.
    for (double rtol : {1e-10, 1e-14}) {
      r.push_back({"SolverMINRES", qlp, Pre::Recommended, Sys::Neumann32Ones, rtol, Expect::kStalls, 3000, false, 1,
                   694.5});
    }
    // A relative claim a few ulps above the least-squares floor that a copy
    // measured before is no convergence either: the solve stops there and
    // returns that copy (||x|| 11, where the claim's x had drifted to 1e10).
    r.push_back({"SolverMINRES", qlp, Pre::Jacobi, Sys::Neumann32Inconsistent, 1e-12, Expect::kStalls, 3000, false, 1,
                 0.0154, 200});
  } else {
    for (const char* s : kKrylov) {
      r.push_back({s, {}, Pre::Identity, Sys::Laplace16, 1e-5, Expect::kConverges});
      // Restarted GMRES measures b - A x at every cycle end and claims nothing.
      r.push_back({s, {}, Pre::Jacobi, Sys::Poisson32, 1e-8,
                   std::string(s) == "SolverFLGMRES_R" ? Expect::kUnreachable : Expect::kStalls});
      for (double scale : {1e-30, 1e30}) {
        r.push_back({s, {}, Pre::Jacobi, Sys::Poisson20, 1e-4, Expect::kConverges, 300, false, scale});
      }
    }
    r.push_back({"SolverPCG", {}, Pre::Amg, Sys::Poisson64, 1e-8, Expect::kStalls, 1000});
    r.push_back({"SolverPCG", {}, Pre::Identity, Sys::Poisson32, 1e-6, Expect::kBest, 7, false, 1, 1});
    // Without a solution CG's last x gave 1.5e3; the best x kept is the x
    // of iteration 14 (0.19) or, on some thread counts, the zero start.
    r.push_back({"SolverPCG", {}, Pre::Identity, Sys::Neumann32Inconsistent, 1e-8, Expect::kBest, 1000, false, 1,
                 1});
    // "qlp" on a system without a solution: its least-squares measure falls
    // to the floor that float's rounding allows and rises as x drifts along
    // the null space; the solve stops there with the x it measured near that
    // floor (the least-squares residuals, 0.0500 and 0.0303 in double). It
    // once ran 209 and 528 iterations to 0.963 and 0.253. With the
    // multigrid x drifts from the first iterations, the bound on ||x|| or
    // failed claims end the solve (after 25 to 89 iterations, by thread
    // count), and the x measured near the floor gives MINRES's quantity of
    // double, 0.656 (it returned x0 once).
    r.push_back({"SolverMINRES", qlp, Pre::Identity, Sys::Neumann2d20, 1e-8, Expect::kStalls, 1000, false, 1, 0.0501,
                 100});
    r.push_back({"SolverMINRES", qlp, Pre::Identity, Sys::Neumann32Inconsistent, 1e-8, Expect::kStalls, 1000, false,
                 1, 0.0304, 150});
    r.push_back({"SolverMINRES", qlp, Pre::Recommended, Sys::Neumann32Inconsistent, 1e-8, Expect::kUnreachable, 1000,
                 false, 1, 0.66, 120});
    // b = 1, wholly in the null space: the relative test passed after 7
    // iterations on an x of value 3945 (the start's 694.4, ||x|| 1.7e10) and
    // the solve ended as converged; now the claim fails and the best x returns.
    r.push_back({"SolverMINRES", qlp, Pre::Recommended, Sys::Neumann32Ones, 1e-5, Expect::kStalls, 3000, false, 1,
                 694.5});
    // rtol 1e-4: converged once after 6 iterations at 693.0 (2 threads:
    // 657.2, ||b - A x|| / ||b|| 11.3, ||x|| 6e8), within the rounding of
    // a drifted x.
    r.push_back({"SolverMINRES", qlp, Pre::Recommended, Sys::Neumann32Ones, 1e-4, Expect::kStalls, 3000, false, 1,
                 694.5});
    // The classic estimate claims, x does not bear it out, and checks follow:
    // by thread count the solve stops on claims or on checks, and it names
    // each kind at its first failure that goes on.
    r.push_back({"SolverMINRES", standard, Pre::Identity, Sys::Poisson32Indefinite, 1e-12, Expect::kStalls, 3000});
    // In float the recurrence of CG beside a preconditioner that is a
    // Krylov solve may part from b - A x before the tolerance.
    r.push_back({"SolverPCG", {}, Pre::CappedPCG, Sys::Poisson64, 1e-4, Expect::kHolds, 1000, false, 1, 0, 40});
    // Each claim about 2.5 times better than the last: the third misses by 4 %
    // (the rules once stopped there, at 128), the fourth holds.
    r.push_back({"SolverPCG", {}, Pre::Identity, Sys::Poisson48, 1e-6, Expect::kLaterHolds, 1000});
    // Restarted GMRES that never claims stops at the cycle ends that gain
    // nothing (it once spent all 3000 iterations at 2e-6).
    r.push_back({"SolverFLGMRES_R", {}, Pre::Identity, Sys::Aniso48, 1e-8, Expect::kStalls, 3000, false, 1, 3e-6,
                 4 * 172 + 60});
    // x grows from the first cycle on: the start stays the best x (it
    // returned relres 99 once).
    r.push_back({"SolverFLGMRES_R", {}, Pre::Recommended, Sys::Neumann32Inconsistent, 1e-6, Expect::kStalls, 2000,
                 false, 1, 1, 1999});
    // As in double: 3000 iterations to 3.6e-3 once, where 1e-4, at the edge
    // of the floor, converged in 427.
    r.push_back({"SolverMINRES", standard, Pre::Jacobi, Sys::Aniso64, 1e-5, Expect::kStalls, 3000, false, 1, 1e-3,
                 4 * 427 + 30});
    // x grows without bound on the singular system; the solve returns the
    // best x it kept (it once returned 17.6, having passed 1.5e-5).
    r.push_back({"SolverMINRES", standard, Pre::Identity, Sys::Neumann32Mild, 1e-8, Expect::kStalls, 2000, false, 1,
                 2e-5});
    for (const json& algo : {standard, qlp}) {
      r.push_back({"SolverMINRES", algo, Pre::Identity, Sys::Laplace16, 1e-4, Expect::kConverges});
      r.push_back({"SolverMINRES", algo, Pre::Jacobi, Sys::Poisson20, 1e-8,
                   algo == standard ? Expect::kStalls : Expect::kUnreachable});
    }
  }
  return r;
}

// The preconditioner of a row: the inverse diagonal, or the smoothed
// aggregation multigrid a user would start from.
template <class V>
std::shared_ptr<Precond<V>> makePrecond(Pre pre, Mat<V>& A) {
  if (pre == Pre::Recommended || coarseKrylov(pre)) {
    const json jacobi = {{"smoother_type", "SmootherJacobi"},
                         {"SmootherJacobi_params", {{"relax", 0.6667}, {"nsweeps", 2}}}};
    json params = {{"pre_smoother", jacobi},
                   {"post_smoother", jacobi},
                   {"level_transfer",
                    {{"level_transfer_type", "LevelTransferSmoothAggregationSeq"},
                     {"LevelTransferSmoothAggregationSeq_params", {{"eps_strong", 0.03}}}}}};
    if (pre != Pre::Recommended) {
      const json cappedPCG = entry<Solver<V>>("SolverPCG", {{"rtol", 1e-3}, {"max_its", 4}});
      params["max_levels"] = 2;
      switch (pre) {
        case Pre::CappedBiCGSTAB:
          params["coarse_solver"] = entry<Solver<V>>("SolverBiCGSTAB", {{"rtol", 1e-3}, {"max_its", 3}});
          break;
        case Pre::CoarseList:
          params["coarse_solver"] = entry<Solver<V>>("SolverList", json::array({cappedPCG}));
          break;
        case Pre::StalledCoarsePCG:
          params["coarse_solver"] = entry<Solver<V>>("SolverPCG", {{"rtol", 1e-17}, {"max_its", 400}});
          break;
        default:
          params["coarse_solver"] = cappedPCG;
      }
    }
    auto amg = make<Precond<V>>("PrecondAMG", params);
    amg->setup(A);
    return amg;
  }
  if (pre == Pre::Amg) {
    const json jacobi = {{"smoother_type", "SmootherJacobi"}, {"SmootherJacobi_params", {{"relax", 2.0 / 3}}}};
    auto amg = make<Precond<V>>("PrecondAMG", {{"min_coarse_size", 20},
                                               {"pre_smoother", jacobi},
                                               {"post_smoother", jacobi},
                                               {"level_transfer",
                                                {{"level_transfer_type", "LevelTransferSmoothAggregationSeq"}}},
                                               {"coarse_solver", {{"solver_type", "SolverGauss"}}}});
    amg->setup(A);
    return amg;
  }
  Vec<V> d = A.getDiag(0);
  Vec<V>::reciprocal(V(1), d);
  if (pre == Pre::Identity) d.fill(V(1));
  return std::make_shared<FunctionPrecond<V>>(jacobi<V>(d));
}

// The value a solve reports, formed here from x in the solve's precision:
// ||b - A x|| / ||b||, and for MINRES, which does not divide by ||b||, its
// quantity s sqrt(r' P r) for r = b - A x (s = ||P b|| / sqrt(b' P b) for the
// standard iteration started from x = 0, 1 for QLP).
template <class V>
double measuredHere(const Row& row, Mat<V>& A, Precond<V>& P, const Vec<V>& b, const Vec<V>& x) {
  if (!allFinite(x)) return std::numeric_limits<double>::quiet_NaN();
  if (std::string(row.solver) != "SolverMINRES") return relativeResidual(A, x, b);
  auto pNorm = [&P](const Vec<V>& r) {
    Vec<V> z(r.getRows(), 1, r.getDevice(), r.getComm());
    z.fill(V(0));
    P.precondition(r, z);
    return std::make_pair(static_cast<double>(Vec<V>::normL2(z)), std::sqrt(static_cast<double>(Vec<V>::dot(r, z))));
  };
  Vec<V> r(b.getRows(), 1, b.getDevice(), b.getComm());
  b.deepCopy(r);
  A.aAxpby(V(-1), x, V(1), r, nullptr);
  const auto [pr0, r0P] = pNorm(b);
  const double scale = row.params.value("algo", "standard") == "standard" ? pr0 / r0P : 1.0;
  return scale * pNorm(r).second;
}

// The iteration of the first claim or check that x did not bear out (0:
// none), how often a solve said so (once at most for claims, once for
// checks), and whether it said that it stops on a stalled residual.
struct Claims {
  int firstFailed = 0;
  int saidClaims = 0;
  int saidChecks = 0;
  bool stalled = false;
  bool onCycleEnds = false;  // the stall was seen at restarted cycle ends, without a claim
  bool onLeastSquaresFloor = false;  // likewise, by "qlp"'s watch on its least-squares measure
  bool onRelativeClaim = false;  // "qlp"'s relative test passed on an x no better than one measured
  // The failures the stall line counts: of claims, of checks (0: none).
  int stalledOnClaims = 0;
  int stalledOnChecks = 0;
  bool unconverged = false;  // the closing line of a solve that ends above its tolerance (a WARNING)
  int returnedAt = -1;       // the iteration of the x that line names
  int innerEnds = 0;         // closing lines at INFO: solves that a component ran
  int warnings = 0;
  bool allStopsWarn = true;  // every line that says the solve stops is a WARNING
  // The smallest value the lines say was measured (failed claims and checks,
  // stalls), in the caller's units.
  double smallestMeasured = std::numeric_limits<double>::infinity();
};

// The number in text after the first occurrence of key, or infinity.
double numberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return std::numeric_limits<double>::infinity();
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// userOnly: the lines of a solve that a component ran within the user's
// solve are all INFO; only the WARNING lines then count, besides innerEnds.
Claims claimsOf(const LogCapture& log, bool userOnly) {
  Claims c;
  for (const auto& l : log.lines()) {
    if (userOnly && l.severity == google::GLOG_INFO) {
      c.innerEnds += l.text.find(": returns the x of iteration ") != std::string::npos;
      continue;
    }
    const auto at = l.text.find(" iteration ");
    const bool claim = l.text.find("estimates the residual") != std::string::npos;
    const bool check = l.text.find(" checks x where ") != std::string::npos;
    if ((claim || check) && at != std::string::npos) {
      if (c.firstFailed == 0) c.firstFailed = std::atoi(l.text.c_str() + at + 11);
      c.saidClaims += claim;
      c.saidChecks += check;
    }
    for (const char* key : {"||b - A x|| is ", "the measured residual is ", " stalls at "}) {
      c.smallestMeasured = std::min(c.smallestMeasured, numberAfter(l.text, key));
    }
    if (l.severity == google::GLOG_WARNING) ++c.warnings;
    if (l.text.find(" stalls at ") != std::string::npos) {
      c.stalled = true;
      c.onCycleEnds = l.text.find("new smallest value") != std::string::npos;
      c.onLeastSquaresFloor = l.text.find("least-squares measure") != std::string::npos;
      c.onRelativeClaim = l.text.find("its relative test passed") != std::string::npos;
      auto count = [&l](const char* key) {
        const double n = numberAfter(l.text, key);
        return std::isfinite(n) ? static_cast<int>(n) : 0;
      };
      c.stalledOnClaims = count("convergence claims that x did not bear out: ");
      c.stalledOnChecks = count("checks that x did not bear out: ");
    }
    const bool returns = l.text.find(" above the tolerance ") != std::string::npos &&
                         l.text.find(": returns the x of iteration ") != std::string::npos;
    if (returns && l.severity == google::GLOG_INFO) {
      ++c.innerEnds;
      continue;
    }
    if (returns) {
      c.unconverged = true;
      c.returnedAt = static_cast<int>(numberAfter(l.text, ": returns the x of iteration "));
    }
    if (returns || l.text.find("solve stops") != std::string::npos) {
      c.allStopsWarn = c.allStopsWarn && l.severity == google::GLOG_WARNING;
    }
  }
  return c;
}

template <class P>
class SolverTrueResidual : public TypedDeviceTest<P> {};
using Values = OnParityDevices<float, double>;
TYPED_TEST_SUITE(SolverTrueResidual, Values, DeviceTypeNames);

TYPED_TEST(SolverTrueResidual, RelresIsMeasuredAndClaimsAreBounded) {
  using V = typename TypeParam::Value;
  const double same = std::is_same_v<V, float> ? 1e-4 : 1e-10;  // relres against the value formed here
  for (const Row& row : rows<V>()) {
    SCOPED_TRACE(testing::Message() << row.solver << " " << row.params.dump() << " system "
                                    << static_cast<int>(row.sys) << " pre " << static_cast<int>(row.pre) << " rtol "
                                    << row.rtol << " b x " << row.bScale);
    auto [A, bv] = build<V>(row.sys, this->device());
    for (double& v : bv) v *= row.bScale;
    const int n = static_cast<int>(bv.size());
    Vec<V> b = vecOf<V>(bv, this->device());
    Vec<V> x = vecOf<V>(std::vector<double>(n, 0.0), this->device());
    auto P = makePrecond<V>(row.pre, A);
    json params = row.params;
    params["rtol"] = row.rtol;
    params["max_its"] = row.maxIts;
    auto s = makeSolver<V>(row.solver, params);
    int iters = 0;
    double relres = -1;
    LogCapture log;
    const int savedChunks = omp_get_max_threads();
    if (row.chunks > 0) omp_set_num_threads(row.chunks);
    testing::internal::CaptureStdout();  // breakdown messages
    if constexpr (std::is_same_v<V, double>) {
      PerturbedOperator perturbed(A);
      Op<V>& op = row.perturbed ? static_cast<Op<V>&>(perturbed) : A;
      s->solve(*P, op, b, x, iters, relres);
    } else {
      s->solve(*P, A, b, x, iters, relres);
    }
    testing::internal::GetCapturedStdout();
    omp_set_num_threads(savedChunks);
    const bool component = coarseKrylov(row.pre);
    const Claims claims = claimsOf(log, component);
    const double here = measuredHere<V>(row, A, *P, b, x);
    EXPECT_LE(claims.saidClaims, 1);
    EXPECT_LE(claims.saidChecks, 1);

    if (row.expect == Expect::kNotFinite) {
      EXPECT_FALSE(allFinite(x));
      EXPECT_TRUE(std::isnan(relres)) << relres;
      EXPECT_LT(iters, row.maxIts);
      continue;
    }
    ASSERT_TRUE(allFinite(x));
    EXPECT_NEAR(relres, here, same * here) << "iterations " << iters;
    EXPECT_TRUE(claims.allStopsWarn);
    const bool converges = row.expect == Expect::kConverges || row.expect == Expect::kLaterHolds ||
                           row.expect == Expect::kHolds || (row.expect == Expect::kAtFloor && relres <= row.rtol);
    // A solve that ends above its tolerance says so; "qlp"'s relative test,
    // rtol (||A|| ||x|| + ||r0||_P), can end one whose absolute value stays
    // above rtol.
    const bool qlp = row.params.is_object() && row.params.value("algo", "") == "qlp";
    if (!(qlp && row.expect == Expect::kUnreachable)) EXPECT_EQ(claims.unconverged, !converges);
    if (row.best > 0) EXPECT_LE(relres, row.best) << "iterations " << iters;
    if (row.itersAtMost > 0) EXPECT_LE(iters, row.itersAtMost);
    // The returned x's value is never above one the solve measured (MINRES
    // reports its value; the others divide it by ||b||).
    double bnorm = 0;
    for (double v : bv) bnorm = std::hypot(bnorm, v);
    const double value = std::string(row.solver) == "SolverMINRES" ? relres : relres * bnorm;
    EXPECT_LE(value, claims.smallestMeasured * (1 + 1e-5 + same));  // the lines give 6 digits
    // A multigrid's capped coarse solves say at INFO how they end; the
    // user's solve warns of nothing it did not say.
    if (component) {
      EXPECT_GT(claims.innerEnds, 0);
      EXPECT_EQ(claims.warnings, 0);
    } else {
      EXPECT_EQ(claims.innerEnds, 0);
    }
    // Failed claims end the solve, with one line, within four times the
    // iterations of the first.
    // Only restarted GMRES stalls without a claim at cycle ends that gain
    // nothing, and "qlp" where its least-squares measure leaves its floor or
    // its relative test passes on an x within rounding of one measured.
    if (claims.stalled && !claims.onCycleEnds && !claims.onLeastSquaresFloor && !claims.onRelativeClaim) {
      EXPECT_GT(claims.firstFailed, 0);
    }
    if (claims.onCycleEnds) EXPECT_STREQ(row.solver, "SolverFLGMRES_R");
    // A solve that stops on its second failed claim or check said at the
    // first that it goes on, after failed claims too; so no stall names a
    // tolerance that no line named before it.
    if (claims.stalledOnClaims >= 2) EXPECT_EQ(claims.saidClaims, 1);
    if (claims.stalledOnChecks >= 2) EXPECT_EQ(claims.saidChecks, 1);
    if (claims.onLeastSquaresFloor || claims.onRelativeClaim) EXPECT_TRUE(qlp);
    if (claims.stalled) EXPECT_LT(iters, row.maxIts);
    if (claims.firstFailed > 0) {
      EXPECT_LE(iters, 4 * claims.firstFailed) << "first failed claim at " << claims.firstFailed;
      EXPECT_TRUE(claims.stalled || claims.unconverged || row.expect == Expect::kLaterHolds ||
                  row.expect == Expect::kHolds || row.expect == Expect::kAtFloor);
    }
    // A solve that ends as converged returns an x no worse than the zero
    // start, in its own value and in ||b - A x|| / ||b||. Every "qlp" solve
    // of the table returns one near that at worst, on whatever x drifted to
    // (MINRES's quantity below the start's may take ||b - A x|| / ||b|| a
    // little above 1; a drifted x whose value was rounding, 553.9 against
    // the start's 694.4, once returned relres 17).
    if (qlp) EXPECT_LE(relativeResidual(A, x, b), 1.1);
    if (!claims.unconverged) {
      const Vec<V> zero = vecOf<V>(std::vector<double>(n, 0.0), this->device());
      EXPECT_LE(here, measuredHere<V>(row, A, *P, b, zero) * (1 + same));
      EXPECT_LE(relativeResidual(A, x, b), 1 + same);
    }
    switch (row.expect) {
      case Expect::kConverges:
        EXPECT_EQ(claims.firstFailed, 0);
        EXPECT_LE(relres, row.rtol);
        break;
      case Expect::kLaterHolds:
        EXPECT_GT(claims.firstFailed, 0);
        EXPECT_FALSE(claims.stalled);
        EXPECT_LE(relres, row.rtol);
        break;
      case Expect::kHolds:
        EXPECT_FALSE(claims.stalled);
        EXPECT_LE(relres, row.rtol);
        break;
      case Expect::kAtFloor:
        EXPECT_EQ(claims.stalled, relres > row.rtol);
        break;
      case Expect::kStalls:
        EXPECT_TRUE(claims.stalled);
        [[fallthrough]];
      default:
        // The row tests what it names, and the report does not claim it.
        EXPECT_GT(relres, row.rtol) << "iterations " << iters;
        break;
    }
  }
}

// A list the user runs is the user's solve: a member ends as it would alone,
// with the best x it had and a WARNING. BiCGSTAB on the Neumann matrix
// passes 6.3e-9 on its way to 5.7e48, where a list once left it.
class SolverTrueResidualList : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SolverTrueResidualList);

TEST_P(SolverTrueResidualList, AListTheUserRunsEndsAsItsMembersWould) {
  auto [A, bv] = build<double>(Sys::Neumann32Mild, device());
  const Vec<double> b = vecOf<double>(bv, device());
  const json bicgstab = entry<Solver<double>>("SolverBiCGSTAB", {{"rtol", 1e-10}, {"max_its", 2000}});
  const json flgmres = entry<Solver<double>>("SolverFLGMRES_R", {{"rtol", 1e-10}});
  for (const json& members : {json::array({bicgstab}), json::array({bicgstab, flgmres})}) {
    SCOPED_TRACE(members.dump());
    auto list = makeSolver<double>("SolverList", members);
    list->setup(A);
    Vec<double> x = vecOf<double>(std::vector<double>(bv.size(), 0.0), device());
    int iters = 0;
    double relres = 0;
    LogCapture log;
    list->solve(A, b, x, iters, relres);
    EXPECT_LE(relres, 1e-8);
    EXPECT_NEAR(relres, relativeResidual(A, x, b), 1e-12);
    google::LogSeverity severity = google::GLOG_INFO;
    EXPECT_GT(returnedAt(log, &severity), 0);
    EXPECT_EQ(severity, google::GLOG_WARNING);
  }
}

}  // namespace
}  // namespace quarn
