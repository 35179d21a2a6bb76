// The host CSR product y = A x (SpBlasOps<double, int>::aAxpby on cpu:0, alpha 1,
// beta 0) on the 3-D 7-point Poisson matrix, next to the memory bandwidth it is
// judged by: a triad a[i] = b[i] + s c[i] over three double arrays, each at least
// four times the last-level cache. Both are timed as the best of the iterations
// after one warm-up call, in two settings:
//   threads:1  one host chunk, the calling thread pinned to one core, the triad
//              on that thread;
//   threads:N  N = the number of cores as the OpenMP thread count; the triad is an
//              OpenMP parallel loop. The library's host loop runs its chunks on the
//              calling thread whatever the count, so the product still uses one core.
// Counters: product and triad bandwidth in GB/s and their ratio.
//   Byte model of the product: nnz (8 + 4) for values and columns, plus
//   rows (4 + 8 + 8) for the row pointer, x and y, each array counted once.
//   Triad: 3 x 8 bytes per element.
//
// The SOR sweep (SpBlasOps<V, int>::par_sor on cpu:0, one view, relax 1, forward,
// from x = 0, one core) on the 2-D 5-point Poisson matrix of a 7N x 7N grid, for
// V = double and V = Complex<double> (b = 1 and (1, 0.5)). Counters: the best
// sweep of each in ms and their ratio complex / real; the complex sweep is
// latency-bound (each row waits for the previous one), so the ratio shows what
// the complex product and quotient cost per row (about 1.4 on a Xeon).
//
// Usage: bench_SpMVBench [--grid=N] [benchmark flags]; N = 100 by default
// (1,000,000 rows, 6,940,000 entries; 490,000 rows in the SOR sweep).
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
#include <string>
#include <vector>

#include "BenchMain.h"
#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/SpBlasOps.h"
#include "utils/Device.h"
#include "PoissonCsr.h"

namespace {

using quarn::Device;

long g_grid = 100;

using Poisson = PoissonCsr<int>;

const Poisson& poisson() {
  static const Poisson matrix(g_grid);
  return matrix;
}

// Triad arrays: at least 4e6 elements and four times the last-level cache each.
long triadLength() {
  const long llc = std::max(sysconf(_SC_LEVEL3_CACHE_SIZE), sysconf(_SC_LEVEL2_CACHE_SIZE));
  return std::max(4000000L, 4 * std::max(llc, 0L) / static_cast<long>(sizeof(double)));
}

void triad(double* a, const double* b, const double* c, double s, long n, int threads) {
#pragma omp parallel for num_threads(threads) schedule(static)
  for (long i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
}

template <class F>
double seconds(const F& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pins the calling thread to its current core for the scope (the one-core setting).
class PinToOneCore {
 public:
  explicit PinToOneCore(bool pin) : pinned_(pin) {
    if (!pinned_) return;
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~PinToOneCore() {
    if (pinned_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }

 private:
  bool pinned_;
  cpu_set_t saved_;
};

void BM_CsrProductVsTriad(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const Poisson& A = poisson();
  const long triadN = triadLength();
  // First touch by the thread count that will use the arrays.
  std::unique_ptr<double[]> x(new double[A.rows]), y(new double[A.rows]);
  std::unique_ptr<double[]> ta(new double[triadN]), tb(new double[triadN]), tc(new double[triadN]);
#pragma omp parallel for num_threads(threads) schedule(static)
  for (long i = 0; i < triadN; ++i) {
    ta[i] = 0.0;
    tb[i] = 1.0;
    tc[i] = 0.5 + 1e-9 * static_cast<double>(i % 1000);
  }
  for (int i = 0; i < A.rows; ++i) x[i] = 1.0 + 1e-6 * (i % 977);

  const int savedThreads = omp_get_max_threads();
  omp_set_num_threads(threads);  // the host backend's chunk count
  PinToOneCore pin(threads == 1);
  const Device cpu(0, 0);
  const auto product = [&] {
    quarn::SpBlasOps<double, int>::aAxpby(cpu, 1.0, A.rows, A.rows, A.ptr.data(), A.ptr.data() + 1,
                                          A.col.data(), A.val.data(), x.get(), 0.0, y.get());
  };
  product();  // warm-up
  triad(ta.get(), tb.get(), tc.get(), 3.0, triadN, threads);

  double bestProduct = std::numeric_limits<double>::infinity(), bestTriad = bestProduct;
  for (auto _ : state) {
    const double tp = seconds(product);
    benchmark::DoNotOptimize(y[A.rows / 2]);
    const double tt = seconds([&] { triad(ta.get(), tb.get(), tc.get(), 3.0, triadN, threads); });
    benchmark::DoNotOptimize(ta[triadN / 2]);
    bestProduct = std::min(bestProduct, tp);
    bestTriad = std::min(bestTriad, tt);
    state.SetIterationTime(tp);
  }
  omp_set_num_threads(savedThreads);

  const double productBytes = static_cast<double>(A.nnz()) * (8 + 4) + static_cast<double>(A.rows) * (4 + 8 + 8);
  const double triadBytes = 3.0 * 8.0 * static_cast<double>(triadN);
  const double productGBs = productBytes / bestProduct * 1e-9, triadGBs = triadBytes / bestTriad * 1e-9;
  state.counters["rows"] = A.rows;
  state.counters["nnz"] = static_cast<double>(A.nnz());
  state.counters["triad_len"] = static_cast<double>(triadN);
  state.counters["product_GBps"] = productGBs;
  state.counters["triad_GBps"] = triadGBs;
  state.counters["ratio"] = productGBs / triadGBs;
}

// One forward SOR sweep through the library's kernel, on one block of values V.
template <class V>
class SorSweep {
 public:
  SorSweep(const PoissonCsr<int>& A, V rhs)
      : n_(A.rows), ptr_(A.ptr), col_(A.col), val_(A.val.begin(), A.val.end()), b_(A.rows, rhs), x_(A.rows),
        diag_(A.rows) {
    for (int i = 0; i < n_; ++i)
      for (int k = ptr_[i]; k < ptr_[i + 1]; ++k)
        if (col_[k] == i) diag_[i] = val_[k];
    view_ = quarn::COT_SpMVCSRRawMat<V, int>{n_,      n_, static_cast<int>(col_.size()), ptr_.data(), ptr_.data() + 1,
                                             col_.data(), val_.data(), 0, 0, 0, nullptr, nullptr};
  }
  // Seconds of one sweep from x = 0.
  double run() {
    std::fill(x_.begin(), x_.end(), V());
    const Device cpu(0, 0);
    const double t = seconds([&] {
      quarn::SpBlasOps<V, int>::par_sor(cpu, n_, 0, 1, &view_, b_.data(), diag_.data(), x_.data(), V(1.0), 1,
                                        nullptr);
    });
    benchmark::DoNotOptimize(x_[n_ / 2]);
    return t;
  }

 private:
  int n_;
  std::vector<int> ptr_, col_;
  std::vector<V> val_, b_, x_, diag_;
  quarn::COT_SpMVCSRRawMat<V, int> view_;
};

void BM_SorSweepComplexVsReal(benchmark::State& state) {
  const PoissonCsr<int> A(7 * g_grid, 2);
  SorSweep<double> real(A, 1.0);
  SorSweep<quarn::Complex<double>> complex(A, quarn::Complex<double>(1.0, 0.5));
  const int savedThreads = omp_get_max_threads();
  omp_set_num_threads(1);
  PinToOneCore pin(true);
  real.run();  // warm-up
  complex.run();
  double bestReal = std::numeric_limits<double>::infinity(), bestComplex = bestReal;
  for (auto _ : state) {
    bestReal = std::min(bestReal, real.run());
    const double tc = complex.run();
    bestComplex = std::min(bestComplex, tc);
    state.SetIterationTime(tc);
  }
  omp_set_num_threads(savedThreads);
  state.counters["rows"] = A.rows;
  state.counters["real_ms"] = bestReal * 1e3;
  state.counters["complex_ms"] = bestComplex * 1e3;
  state.counters["ratio"] = bestComplex / bestReal;
}

void registerBenchmarks() {
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  benchmark::RegisterBenchmark("BM_CsrProductVsTriad", BM_CsrProductVsTriad)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(cores)
      ->Iterations(20)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SorSweepComplexVsReal", BM_SorSweepComplexVsReal)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  return quarn::bench::runBenchmarks(argc, argv, "--grid=", 2L, &g_grid, registerBenchmarks);
}
