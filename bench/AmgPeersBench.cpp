// Time to solution of this library's multigrid against the peers a user would
// pick instead, side by side: "SolverPCG" + "PrecondAMG" with each level transfer
// (two rows each: the components' defaults, and the recommended configuration),
// amgcl (smoothed aggregation and Ruge-Stueben, damped Jacobi, CG, builtin
// backend, compiled in), hypre's BoomerAMG + PCG (when CMake found libHYPRE), and
// pyamg (smoothed aggregation and Ruge-Stueben as CG preconditioners, through
// bench/amg_peers_pyamg.py run with the interpreter `make bench` names in
// QUARN_BENCH_PYTHON, else the newest of the build's python/interpreters.txt).
//
// Problem: the 3-D 7-point Poisson matrix (6 on the diagonal, -1 per neighbour)
// on a grid^3 grid, b = 1, x0 = 0, relative tolerance 1e-8 on |b - A x| / |b|,
// double, cpu:0. Each solver runs in a forked child of its own, pinned to one
// core with one OpenMP thread, so its peak resident memory is its own (the
// parent holds no problem data). Assembly of the matrix is not timed.
// Counters: setup_s, solve_s, iters, relres (recomputed from A, x and b in the
// child), base_MB (the child's resident memory once its problem is assembled),
// peak_rss_MB (the child's maximum resident set, from wait4, counted
// from the end of the assembly: each child frees what only the assembly needed
// and resets its high-water mark there, so the figure holds the matrix, the
// solver's hierarchy and its vectors, not the assembler's scratch). The time
// column is setup_s + solve_s.
// After the table: one summary line per solver with the ratio of its total to
// the fastest peer's, the iteration counts of the two smoothed-aggregation
// transfers side by side, and the goals against hypre and amgcl.
//
// Usage: bench_AmgPeersBench [--grid=N] [--cpu=C] [--python=PATH] [--sweep]
//                            [--log] [benchmark flags]
//   --grid    grid points per direction, 100 by default (1,000,000 unknowns);
//   --cpu     the core the children are pinned to, 0 by default;
//   --python  the interpreter for pyamg (default: QUARN_BENCH_PYTHON, else the
//             last line of python/interpreters.txt of the build tree);
//   --sweep   adds the configuration sweep of this library's rows (the rows the
//             recommended configuration was chosen from);
//   --log     keeps this library's INFO lines (the levels of each hierarchy)
//             on the children's standard error.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <amgcl/amg.hpp>
#include <amgcl/backend/builtin.hpp>
#include <amgcl/coarsening/ruge_stuben.hpp>
#include <amgcl/coarsening/smoothed_aggregation.hpp>
#include <amgcl/make_solver.hpp>
#include <amgcl/relaxation/damped_jacobi.hpp>
#include <amgcl/solver/cg.hpp>
#include <glog/logging.h>
#include <nlohmann/json.hpp>

#ifdef QUARN_HAVE_HYPRE
#include <HYPRE.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>
#endif

#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/ParLevelTransfer.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSolver.h"
#include "utils/Factory.h"
#include "utils/TestCase.h"
#include "AmgBenchChild.h"
#include "PoissonCsr.h"

namespace {

using namespace quarn::bench;
using nlohmann::json;

long g_grid = 100;
AmgBenchFlags g_flags;

constexpr double kRtol = 1e-8;
constexpr int kMaxIts = 1000;

// One measured row, for the summary after the table.
struct Row {
  std::string name;
  bool peer = false;
  Figures f;
  double peak_mb = 0;
};
std::vector<Row> g_rows;

// ---- The problem, for the peers that take CSR arrays ------------------------

template <class Index>
using Poisson = PoissonCsr<Index>;

// |b - A x| / |b| for b = 1 and the CSR matrix A.
template <class Index>
double relresOfOnes(Index rows, const Index* ptr, const Index* col, const double* val, const double* x) {
  double rr = 0;
  for (Index i = 0; i < rows; ++i) {
    double r = 1.0;
    for (Index k = ptr[i]; k < ptr[i + 1]; ++k) r -= val[k] * x[col[k]];
    rr += r * r;
  }
  return std::sqrt(rr / static_cast<double>(rows));
}

// ---- Children ---------------------------------------------------------------

Outcome inChild(const std::function<void()>& body) { return runInChild(g_flags.cpu, body); }

// Fills the row's counters and the summary entry, or marks the row skipped.
void report(benchmark::State& state, const std::string& name, bool peer, const Outcome& o) {
  if (!o.ok) {
    state.SkipWithError(o.error.c_str());  // before the loop: the loop is not entered
    return;
  }
  for (auto _ : state) state.SetIterationTime(o.f.setup_s + o.f.solve_s);
  state.counters["setup_s"] = o.f.setup_s;
  state.counters["solve_s"] = o.f.solve_s;
  state.counters["iters"] = o.f.iters;
  state.counters["relres"] = o.f.relres;
  state.counters["peak_rss_MB"] = o.peak_mb;
  state.counters["base_MB"] = o.f.base_mb;
  g_rows.push_back({name, peer, o.f, o.peak_mb});
}

// ---- This library -------------------------------------------------------------

using Mat = quarn::ParCSRMatrixT<double, long, int>;
using Vec = quarn::ParMatrixT<double, long, int>;

void solveQuarn(const AmgConfig& config) {
  if (!g_flags.log) FLAGS_minloglevel = 1;  // the components' INFO lines (the hierarchy) only on request
  const json problem = {{"testcase_type", "PoissonFDM"}, {"PoissonFDM_params", {{"dim", 3}, {"N", g_grid}}}};
  auto testcase = quarn::TestCaseT<double, long, int>::getFactory().createRequired(problem);
  Mat A;
  Vec xref, b;
  testcase->generate(A, xref, b);
  xref = Vec();
  testcase.reset();
  b.fill(1.0);
  Vec x(A.getRows(), A.getDevice(), A.getComm());
  x.fill(0.0);
  const double base = resetPeakMemory();

  auto solver = quarn::ParSolverT<double, long, int>::getFactory().createRequired(
      {{"solver_type", "SolverPCG"}, {"SolverPCG_params", {{"rtol", kRtol}, {"max_its", kMaxIts}}}});
  auto precond = quarn::ParPreconditionerT<double, long, int>::getFactory().createRequired(config.precond());
  Figures f;
  f.base_mb = base;
  const double t0 = now();
  precond->setup(A);
  solver->setup(A);
  const double t1 = now();
  double relres = 0;
  solver->solve(*precond, A, b, x, f.iters, relres);
  const double t2 = now();
  f.setup_s = t1 - t0;
  f.solve_s = t2 - t1;
  f.relres = static_cast<double>(Vec::residual(A, x, b) / Vec::normL2(b));
  printFigures(f);
}

void registerQuarn(const std::string& name, const AmgConfig& config) {
  benchmark::RegisterBenchmark(name.c_str(), [name, config](benchmark::State& state) {
    const std::string missing = missingComponents(config.transfer);
    Outcome o;
    if (missing.empty()) {
      o = inChild([&] { solveQuarn(config); });
    } else {
      o.error = missing;
    }
    state.SetLabel(config.transfer);
    report(state, name, false, o);
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

// ---- amgcl --------------------------------------------------------------------

template <class Coarsening>
void solveAmgcl() {
  using Backend = amgcl::backend::builtin<double>;
  using Solver =
      amgcl::make_solver<amgcl::amg<Backend, Coarsening, amgcl::relaxation::damped_jacobi>, amgcl::solver::cg<Backend>>;
  // The matrix in amgcl's own type, shared with the hierarchy's finest level.
  auto A = boost::make_shared<amgcl::backend::crs<double, ptrdiff_t, ptrdiff_t>>();
  {
    const Poisson<ptrdiff_t> P(g_grid);
    A->set_size(P.rows, P.rows, false);
    std::copy(P.ptr.begin(), P.ptr.end(), A->ptr);
    A->set_nonzeros(static_cast<size_t>(P.ptr.back()));
    std::copy(P.col.begin(), P.col.end(), A->col);
    std::copy(P.val.begin(), P.val.end(), A->val);
  }
  const ptrdiff_t n = static_cast<ptrdiff_t>(A->nrows);
  std::vector<double> b(n, 1.0), x(n, 0.0);
  const double base = resetPeakMemory();
  typename Solver::params prm;
  prm.solver.tol = kRtol;
  prm.solver.maxiter = kMaxIts;

  Figures f;
  f.base_mb = base;
  const double t0 = now();
  Solver solve(A, prm);
  const double t1 = now();
  size_t iters = 0;
  double error = 0;
  boost::tie(iters, error) = solve(b, x);
  const double t2 = now();
  f.setup_s = t1 - t0;
  f.solve_s = t2 - t1;
  f.iters = static_cast<int>(iters);
  f.relres = relresOfOnes<ptrdiff_t>(n, A->ptr, A->col, A->val, x.data());
  printFigures(f);
}

// ---- hypre ------------------------------------------------------------------

#ifdef QUARN_HAVE_HYPRE
void solveHypre() {
  MPI_Init(nullptr, nullptr);
  HYPRE_Init();
  const HYPRE_BigInt n = static_cast<HYPRE_BigInt>(g_grid * g_grid * g_grid);
  HYPRE_IJMatrix ij;
  HYPRE_IJVector ijb, ijx, ijr;
  HYPRE_ParCSRMatrix A;
  HYPRE_ParVector b, x, r;
  {
    const Poisson<HYPRE_BigInt> P(g_grid);
    HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, n - 1, 0, n - 1, &ij);
    HYPRE_IJMatrixSetObjectType(ij, HYPRE_PARCSR);
    std::vector<HYPRE_Int> sizes(n);
    std::vector<HYPRE_BigInt> rows(n);
    for (HYPRE_BigInt i = 0; i < n; ++i) {
      sizes[i] = static_cast<HYPRE_Int>(P.ptr[i + 1] - P.ptr[i]);
      rows[i] = i;
    }
    HYPRE_IJMatrixSetRowSizes(ij, sizes.data());
    HYPRE_IJMatrixInitialize(ij);
    HYPRE_IJMatrixSetValues(ij, static_cast<HYPRE_Int>(n), sizes.data(), rows.data(), P.col.data(), P.val.data());
    HYPRE_IJMatrixAssemble(ij);
    HYPRE_IJMatrixGetObject(ij, reinterpret_cast<void**>(&A));

    // b = r = 1 (r becomes the residual after the solve), x = 0.
    std::vector<double> ones(n, 1.0), zeros(n, 0.0);
    for (auto [vec, values] : {std::pair{&ijb, &ones}, std::pair{&ijx, &zeros}, std::pair{&ijr, &ones}}) {
      HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, n - 1, vec);
      HYPRE_IJVectorSetObjectType(*vec, HYPRE_PARCSR);
      HYPRE_IJVectorInitialize(*vec);
      HYPRE_IJVectorSetValues(*vec, static_cast<HYPRE_Int>(n), rows.data(), values->data());
      HYPRE_IJVectorAssemble(*vec);
    }
    HYPRE_IJVectorGetObject(ijb, reinterpret_cast<void**>(&b));
    HYPRE_IJVectorGetObject(ijx, reinterpret_cast<void**>(&x));
    HYPRE_IJVectorGetObject(ijr, reinterpret_cast<void**>(&r));
  }
  const double base = resetPeakMemory();

  // PCG on |r| / |b| with one BoomerAMG V-cycle as preconditioner: hypre's
  // defaults, with the strength threshold its documentation gives for 3-D.
  HYPRE_Solver pcg, amg;
  HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &pcg);
  HYPRE_PCGSetMaxIter(pcg, kMaxIts);
  HYPRE_PCGSetTol(pcg, kRtol);
  HYPRE_PCGSetTwoNorm(pcg, 1);
  HYPRE_PCGSetPrintLevel(pcg, 0);
  HYPRE_PCGSetLogging(pcg, 1);
  HYPRE_BoomerAMGCreate(&amg);
  HYPRE_BoomerAMGSetPrintLevel(amg, 0);
  HYPRE_BoomerAMGSetStrongThreshold(amg, 0.5);
  HYPRE_BoomerAMGSetTol(amg, 0.0);
  HYPRE_BoomerAMGSetMaxIter(amg, 1);
  HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                      reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);

  Figures f;
  f.base_mb = base;
  const double t0 = now();
  HYPRE_ParCSRPCGSetup(pcg, A, b, x);
  const double t1 = now();
  HYPRE_ParCSRPCGSolve(pcg, A, b, x);
  const double t2 = now();
  HYPRE_Int iters = 0;
  HYPRE_PCGGetNumIterations(pcg, &iters);
  HYPRE_ParCSRMatrixMatvec(-1.0, A, x, 1.0, r);
  double rr = 0;
  HYPRE_ParVectorInnerProd(r, r, &rr);
  f.setup_s = t1 - t0;
  f.solve_s = t2 - t1;
  f.iters = static_cast<int>(iters);
  f.relres = std::sqrt(rr / static_cast<double>(n));

  HYPRE_BoomerAMGDestroy(amg);
  HYPRE_ParCSRPCGDestroy(pcg);
  HYPRE_IJVectorDestroy(ijb);
  HYPRE_IJVectorDestroy(ijx);
  HYPRE_IJVectorDestroy(ijr);
  HYPRE_IJMatrixDestroy(ij);
  HYPRE_Finalize();
  MPI_Finalize();
  printFigures(f);
}
#endif

// ---- pyamg ------------------------------------------------------------------

void registerPeer(const std::string& name, const std::function<Outcome()>& run) {
  benchmark::RegisterBenchmark(name.c_str(), [name, run](benchmark::State& state) {
    report(state, name, true, run());
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

Outcome runPyamg(const std::string& method) {
  const std::string python = benchPython(g_flags.python, QUARN_BENCH_INTERPRETERS);
  if (python.empty()) {
    Outcome o;
    o.error = std::string("not installed (no QUARN_BENCH_PYTHON, no interpreter in ") + QUARN_BENCH_INTERPRETERS +
              "; give --python)";
    return o;
  }
  const std::string grid = std::to_string(g_grid);
  return inChild([&] {
    const char* argv[] = {python.c_str(), QUARN_BENCH_PYAMG_SCRIPT, grid.c_str(), method.c_str(), nullptr};
    execv(python.c_str(), const_cast<char* const*>(argv));
    throw std::runtime_error("cannot run " + python + ": " + std::strerror(errno));
  });
}

// ---- The rows -----------------------------------------------------------------

const char* const kSA = "LevelTransferSmoothAggregation";
const char* const kSASeq = "LevelTransferSmoothAggregationSeq";
const char* const kRSSeq = "LevelTransferRugeStubenSeq";

// The recommended configuration is recommendedAmg (AmgBenchChild.h), chosen over
// a problem set by bench_AmgProblemSetBench --sweep. On this Poisson matrix the
// sweep below (relax 2/3, 0.8, 1; one or two sweeps; coarsest level of 10, 50
// or 200 unknowns) showed that a coarsest level solved by "SolverGauss" changes
// no iteration count.
AmgConfig recommended(const std::string& transfer) { return recommendedAmg(transfer); }

std::string shortName(const std::string& transfer) {
  if (transfer == kSA) return "SA";
  if (transfer == kSASeq) return "SASeq";
  return "RSSeq";
}

void registerBenchmarks() {
  for (const char* transfer : {kSA, kSASeq, kRSSeq}) {
    AmgConfig defaults;
    defaults.transfer = transfer;
    registerQuarn("quarn/" + shortName(transfer) + "/defaults", defaults);
    registerQuarn("quarn/" + shortName(transfer) + "/recommended", recommended(transfer));
  }
  // The distributed transfer with the sequential one's aggregation: what stays
  // different is the filtered diagonal (and the threshold, halved per level
  // only by the sequential transfer).
  AmgConfig serialAggregation = recommended(kSA);
  serialAggregation.transferParams["aggr_type"] = "serial";
  registerQuarn("quarn/SA/recommended/aggr_type=serial", serialAggregation);
  if (g_flags.sweep) {
    // The coarsest level: the default (at most 10 unknowns, smoothed only), or
    // a few dozen to a few hundred unknowns solved directly by "SolverGauss"
    // (which factorises in every solve, so a large coarsest level costs each cycle).
    const json coarsest[] = {json::object(),
                             {{"min_coarse_size", 50}, {"coarse_solver", {{"solver_type", "SolverGauss"}}}},
                             {{"min_coarse_size", 200}, {"coarse_solver", {{"solver_type", "SolverGauss"}}}}};
    for (const char* transfer : {kSA, kSASeq, kRSSeq})
      for (double relax : {2.0 / 3.0, 0.8, 1.0})
        for (int sweeps : {1, 2})
          for (const json& coarse : coarsest) {
            AmgConfig c;
            c.transfer = transfer;
            c.smoother = {{"relax", relax}, {"nsweeps", sweeps}};
            c.amg = coarse;
            const int size = coarse.value("min_coarse_size", 10);
            char name[160];
            std::snprintf(name, sizeof name, "sweep/%s/relax=%.2f/nsweeps=%d/coarse=%d%s", shortName(transfer).c_str(),
                          relax, sweeps, size, coarse.contains("coarse_solver") ? "+Gauss" : "");
            registerQuarn(name, c);
          }
  }
  registerPeer("amgcl/SA", [] { return inChild(solveAmgcl<amgcl::coarsening::smoothed_aggregation>); });
  registerPeer("amgcl/RS", [] { return inChild(solveAmgcl<amgcl::coarsening::ruge_stuben>); });
  registerPeer("hypre/BoomerAMG", [] {
#ifdef QUARN_HAVE_HYPRE
    return inChild(solveHypre);
#else
    Outcome o;
    o.error = "not installed";
    return o;
#endif
  });
  registerPeer("pyamg/SA", [] { return runPyamg("sa"); });
  registerPeer("pyamg/RS", [] { return runPyamg("rs"); });
}

// ---- Summary ------------------------------------------------------------------

const Row* findRow(const std::string& name) {
  for (const Row& r : g_rows)
    if (r.name == name) return &r;
  return nullptr;
}

void printSummary() {
  const Row* fastest = nullptr;
  for (const Row& r : g_rows)
    if (r.peer && (!fastest || r.f.setup_s + r.f.solve_s < fastest->f.setup_s + fastest->f.solve_s)) fastest = &r;
  std::printf("\nSummary (grid %ld^3, one core, cpu %d): total = setup + solve\n", g_grid, g_flags.cpu);
  for (const Row& r : g_rows) {
    const double total = r.f.setup_s + r.f.solve_s;
    if (fastest) {
      std::printf("  %-44s total %9.3f s  %6.2fx the fastest peer (%s)\n", r.name.c_str(), total,
                  total / (fastest->f.setup_s + fastest->f.solve_s), fastest->name.c_str());
    } else {
      std::printf("  %-44s total %9.3f s  (no peer measured)\n", r.name.c_str(), total);
    }
  }
  // The filtered diagonal of the distributed transfer (a_ii minus the weak sum)
  // against the sequential one's (plus it), on the same problem.
  for (const char* config : {"defaults", "recommended"}) {
    const Row* sa = findRow(std::string("quarn/SA/") + config);
    const Row* seq = findRow(std::string("quarn/SASeq/") + config);
    if (sa && seq) {
      std::printf("Iterations, %s: %s %d, %s %d", config, kSA, sa->f.iters, kSASeq, seq->f.iters);
      const Row* serial = findRow(std::string("quarn/SA/") + config + "/aggr_type=serial");
      if (serial) std::printf(", %s with \"aggr_type\" \"serial\" %d", kSA, serial->f.iters);
      std::printf("\n");
    }
  }
  const Row* hypre = findRow("hypre/BoomerAMG");
  const Row* amgclSA = findRow("amgcl/SA");
  for (const Row& r : g_rows) {
    if (r.peer || !hypre) continue;
    std::printf("Goal %-44s total/hypre %.2f (<= 1), iters/hypre %.2f (<= 1.5)", r.name.c_str(),
                (r.f.setup_s + r.f.solve_s) / (hypre->f.setup_s + hypre->f.solve_s),
                static_cast<double>(r.f.iters) / std::max(1, hypre->f.iters));
    // The second ratio leaves out what each child held once its problem was
    // assembled: the solver's own memory.
    if (amgclSA)
      std::printf(", peak/amgcl SA %.2f (<= 1), above assembly %.2f", r.peak_mb / amgclSA->peak_mb,
                  (r.peak_mb - r.f.base_mb) / (amgclSA->peak_mb - amgclSA->f.base_mb));
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Our flags; everything else goes to Google Benchmark.
  const bool known = initialize(argc, argv, [](const char* arg) {
    if (const char* v = flagValue(arg, "--grid=")) {
      g_grid = std::max(2L, std::strtol(v, nullptr, 10));
      return true;
    }
    return g_flags.take(arg);
  });
  if (!known) return 1;
  benchmark::AddCustomContext("cpu_model", cpuModel());
  benchmark::AddCustomContext("problem", "3-D 7-point Poisson, grid " + std::to_string(g_grid) +
                                             "^3, b = 1, x0 = 0, rtol 1e-8");
  registerBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
