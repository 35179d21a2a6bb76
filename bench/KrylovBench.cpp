// One iteration of "SolverPCG" with "PrecondIdentity" (double, cpu:0, one core)
// on the 3-D 7-point Poisson matrix, against the bound that its memory traffic
// allows: t(product) + the vector work's bytes / triad bandwidth.
//   The solve runs "max_its" 50 with "rtol" 0 (no early stop; "atol" and
//   "btol" are 0), from x = 0; its time over 50 is the figure per iteration,
//   so the once-per-solve work (five work vectors allocated, ||b||, ||r0||)
//   is spread over the 50 iterations.
//   Vector work of one iteration: the identity's copy (2 passes), two dot
//   (2 + 2), one norm (1), three axpby (3 + 3 + 3): 16 passes over n doubles.
//   The product is one ParCSRMatrixT::aAxpby on the same matrix, the triad
//   a[i] = b[i] + s c[i] over three arrays of four times the last-level cache.
// Counters: iter_ms, spmv_ms, vec_ms (the bound's second term), bound_ms,
// ratio = iter / bound (goal: at most 1.6), alloc_ms (the five work vectors of
// one solve), triad_GBps.
// Usage: bench_KrylovBench [--grid=N] [benchmark flags]; N = 100 by default.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "mat/CSRMatrix.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSolver.h"
#include "utils/Factory.h"
#include "BenchMain.h"
#include "PoissonCsr.h"

namespace {

using quarn::Device;
using Mat = quarn::ParCSRMatrixT<double, long, int>;
using Vec = quarn::ParMatrixT<double, long, int>;

long g_grid = 100;
constexpr int kIterations = 50;
constexpr int kWorld = 0x44000000;

// The 7-point Poisson matrix on a grid^3 grid (6 on the diagonal, -1 for each
// neighbour), rows in natural order, as the one block of a distributed matrix.
Mat poisson(long n) {
  const PoissonCsr<int> P(n);
  quarn::CSRMatrixT<double, int> local;
  local.create(P.rows, P.rows, static_cast<int>(P.nnz()), Device(0, 0));
  std::memcpy(local.getRowPtr(), P.ptr.data(), P.ptr.size() * sizeof(int));
  std::memcpy(local.getColIdx(), P.col.data(), P.col.size() * sizeof(int));
  std::memcpy(local.getValues(), P.val.data(), P.val.size() * sizeof(double));
  Mat A;
  A.createSeq(local, kWorld);
  return A;
}

long triadLength() {
  const long llc = std::max(sysconf(_SC_LEVEL3_CACHE_SIZE), sysconf(_SC_LEVEL2_CACHE_SIZE));
  return std::max(4000000L, 4 * std::max(llc, 0L) / static_cast<long>(sizeof(double)));
}

template <class F>
double seconds(const F& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PcgIterationVsBound(benchmark::State& state) {
  cpu_set_t saved, one;
  sched_getaffinity(0, sizeof(saved), &saved);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof(one), &one);
  const int savedThreads = omp_get_max_threads();
  omp_set_num_threads(1);

  const Device cpu(0, 0);
  Mat A = poisson(g_grid);
  const long n = A.getRows();
  Vec b(n, cpu, kWorld), x(n, cpu, kWorld), y(n, cpu, kWorld);
  b.fill(1.0);
  const nlohmann::json config = {{"solver_type", "SolverPCG"},
                                 {"SolverPCG_params", {{"max_its", kIterations}, {"rtol", 0.0}}}};
  auto solver = quarn::ParSolverT<double, long, int>::getFactory().createInstance(config);
  auto P = quarn::ParPreconditionerT<double, long, int>::getFactory().createInstance(
      {{"preconditioner_type", "PrecondIdentity"}});
  const long triadN = triadLength();
  std::unique_ptr<double[]> ta(new double[triadN]), tb(new double[triadN]), tc(new double[triadN]);
  for (long i = 0; i < triadN; ++i) {
    ta[i] = 0;
    tb[i] = 1;
    tc[i] = 0.5 + 1e-9 * static_cast<double>(i % 1000);
  }
  const auto triad = [&] {
    for (long i = 0; i < triadN; ++i) ta[i] = tb[i] + 3.0 * tc[i];
  };
  const auto product = [&] { A.aAxpby(1.0, b, 0.0, y, nullptr); };
  const auto solve = [&] {
    x.fill(0.0);
    int iters = 0;
    double relres = 0;
    solver->solve(*P, A, b, x, iters, relres);
  };
  const auto allocate = [&] {
    for (int k = 0; k < 5; ++k) {
      Vec w(n, cpu, kWorld);
      benchmark::DoNotOptimize(w.getLocalMatrix(0).getData());
    }
  };
  solve();  // warm-up
  product();
  triad();

  double bestSolve = std::numeric_limits<double>::infinity(), bestProduct = bestSolve, bestTriad = bestSolve,
         bestAlloc = bestSolve;
  for (auto _ : state) {
    const double ts = seconds(solve);
    bestSolve = std::min(bestSolve, ts);
    bestProduct = std::min(bestProduct, seconds(product));
    bestTriad = std::min(bestTriad, seconds(triad));
    benchmark::DoNotOptimize(ta[triadN / 2]);
    bestAlloc = std::min(bestAlloc, seconds(allocate));
    state.SetIterationTime(ts / kIterations);
  }
  omp_set_num_threads(savedThreads);
  sched_setaffinity(0, sizeof(saved), &saved);

  const double triadBps = 3.0 * 8.0 * static_cast<double>(triadN) / bestTriad;
  const double vecSeconds = 16.0 * 8.0 * static_cast<double>(n) / triadBps;
  const double iter = bestSolve / kIterations, bound = bestProduct + vecSeconds;
  state.counters["rows"] = static_cast<double>(n);
  state.counters["iter_ms"] = iter * 1e3;
  state.counters["spmv_ms"] = bestProduct * 1e3;
  state.counters["vec_ms"] = vecSeconds * 1e3;
  state.counters["bound_ms"] = bound * 1e3;
  state.counters["ratio"] = iter / bound;
  state.counters["alloc_ms"] = bestAlloc * 1e3;
  state.counters["triad_GBps"] = triadBps * 1e-9;
}

void registerBenchmarks() {
  benchmark::RegisterBenchmark("BM_PcgIterationVsBound", BM_PcgIterationVsBound)
      ->Iterations(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  return quarn::bench::runBenchmarks(argc, argv, "--grid=", 2L, &g_grid, registerBenchmarks);
}
