// This library's multigrid over a set of problems beyond the Poisson matrix,
// beside pyamg, and the sweep the recommended configuration was chosen from.
//
// Problems (bench/amg_problem_set.py writes them at run time, with the
// interpreter that has pyamg, into a temporary directory removed at the end):
// 2-D and 3-D Poisson; the 27-point (trilinear) Laplacian of a 30^3 grid and
// the 9-point (bilinear) one of a 250^2 grid, whose rows have many neighbours
// of equal weight; the P2 Laplacian on a Delaunay mesh (irregular rows of up
// to 25 entries, positive weights among them); kron(I, L1) + eps kron(L1, I)
// on 150^2 for eps 1, 0.1, 0.01, 0.001; rotated anisotropic diffusion (eps
// 0.001, theta pi/6); pyamg's
// examples 'unit_square' (pure Neumann, singular), 'local_disc_galerkin_diffusion'
// and 'airfoil'; 2-D linear elasticity. b = 1 (A x for a fixed x on the
// singular one), x0 = 0.
//
// Rows, per problem, each in a forked child pinned to one core (AmgBenchChild.h),
// the time being set-up + solve of the fastest of the runs made within 0.25 s
// (at least three, at most ten; one for the solver rows):
//   pyamg/SA, pyamg/RS  pyamg's solvers as CG preconditioners (their defaults);
//   PCG/<transfer>/r<relax>x<sweeps>[/e<eps_strong>]  "SolverPCG" (rtol 1e-8,
//       at most 1000 iterations) + "PrecondAMG" with damped Jacobi pre- and
//       post-smoothing, "eps_strong" set on the smoothed-aggregation transfers;
//       the recommended configuration only, or with --sweep relax 0.5, 0.6,
//       2/3, 0.8 x one or two sweeps x the five level transfers at eps_strong
//       0.08, and the three smoothed-aggregation transfers at eps_strong 0.04,
//       0.03, 0.02 with relax 0.6 and 2/3 x one or two sweeps;
//   SolverAMG/<transfer>/r<relax>x<sweeps>[/e<eps_strong>]  the multigrid as a
//       solver (up to 5000 cycles to 1e-8) with the recommended smoother, on
//       the SPD problems: the recommended configuration, or with --sweep also
//       the other four transfers and the recommended transfer at every eps_strong.
// After the run: markdown tables (problems; the recommended configuration
// beside pyamg; with --sweep one table per transfer and threshold, the ranking
// by worst case over the set and its pick, the recommended configuration at
// every threshold, where a lower relax pays; the solver runs), on standard
// output and in --markdown=FILE.
//
// Usage: bench_AmgProblemSetBench [--sweep] [--problems=NAME,...] [--cpu=C]
//                                 [--python=PATH] [--markdown=FILE] [--keep=DIR]
//                                 [--log] [benchmark flags]
//   --problems  a subset, by the names of bench/amg_problem_set.py;
//   --python    the interpreter with pyamg (default: QUARN_BENCH_PYTHON, else the
//               last line of python/interpreters.txt of the build tree);
//   --keep      writes the problems into DIR and keeps them;
//   --log       keeps this library's INFO lines on the children's standard error.
// scripts/bench_amg_sweep.sh builds this executable and runs the full sweep.
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/ParLevelTransfer.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSolver.h"
#include "AmgBenchChild.h"

namespace {

using namespace quarn::bench;
using nlohmann::json;
using Mat = quarn::ParCSRMatrixT<double, long, int>;
using Vec = quarn::ParMatrixT<double, long, int>;

AmgBenchFlags g_flags;
std::string g_problemNames;  // comma-separated; empty = all
std::string g_markdown;
std::string g_keep;

constexpr double kRtol = 1e-8;
constexpr int kMaxIts = 1000;
constexpr int kSolverMaxCycles = 5000;  // "SolverAMG"'s own limit (it reads no key for it)
// Each child times at least kMinRuns set-ups and solves and keeps the
// fastest; more while all its runs took less than kRepeatSeconds, at most
// kMaxRuns: a run slowed by a neighbour on the core is not the figure.
constexpr int kMinRuns = 3;
constexpr double kRepeatSeconds = 0.25;
constexpr int kMaxRuns = 10;
// Worst cases of time within this factor of the best one count as equal
// (timing noise on a shared machine); the worst case of iterations decides.
constexpr double kTimeTolerance = 1.1;
// The bar every problem holds a configuration to: PCG iterations at most
// kTargetFactor times pyamg SA's (its defaults) plus kTargetSlack. The pick is
// made among the configurations that meet it on every problem (all, if none
// does): a fast worst case is no use where the iterations run away.
constexpr double kTargetFactor = 2.5;
constexpr int kTargetSlack = 2;

// ---- The problems -------------------------------------------------------------

struct Problem {
  std::string name, matrix, rhs, description;
  long rows = 0, nnz = 0;
  bool spd = false;
  double rho = 0;  // largest eigenvalue of D^-1 A
};
std::vector<Problem> g_problems;
std::string g_problemError;  // why there are none

// Runs the generator into dir and reads its lines; throws std::runtime_error.
std::vector<Problem> writeProblems(const std::string& python, const std::string& dir) {
  std::string command = "'" + python + "' '" QUARN_BENCH_PROBLEM_SET_SCRIPT "' '" + dir + "'";
  std::string names = g_problemNames;
  std::replace(names.begin(), names.end(), ',', ' ');
  command += " " + names;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, got);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed (status " + std::to_string(status) + ")");
  std::vector<Problem> problems;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> field;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) field.push_back(f);
    if (field.size() != 8) throw std::runtime_error("unexpected line from the problem generator: '" + line + "'");
    Problem p;
    p.name = field[0];
    p.matrix = field[1];
    p.rhs = field[2];
    p.rows = std::stol(field[3]);
    p.nnz = std::stol(field[4]);
    p.spd = field[5] == "1";
    p.rho = std::stod(field[6]);
    p.description = field[7];
    problems.push_back(p);
  }
  if (problems.empty()) throw std::runtime_error(command + " wrote no problem");
  return problems;
}

// ---- Configurations and results --------------------------------------------------

const char* const kTransfers[] = {"LevelTransferSmoothAggregationSeq", "LevelTransferSmoothAggregation",
                                  "LevelTransferRugeStubenSeq", "LevelTransferSmoothAggregationAMGCL",
                                  "LevelTransferRugeStubenAMGCL"};
const double kRelaxes[] = {0.5, 0.6, 2.0 / 3.0, 0.8};
const int kSweeps[] = {1, 2};
// The strength thresholds of the smoothed-aggregation transfers: the library's
// default first, then the lower ones that make the equal off-diagonals of
// rows with many neighbours strong (on the 27-point stencil a_ij^2 / (d_i d_j)
// = 1/676, strong below eps 0.038).
const double kEpsStrongs[] = {0.08, 0.04, 0.03, 0.02};
// The relaxes the lower thresholds are swept with (both sweep counts), which
// keeps the sweep near eight minutes: relax 0.8 fails where rho(D^-1 A) > 2.5
// whatever the threshold, and relax 0.5 took the most iterations and never
// came near the best worst time at any threshold.
const double kEpsRelaxes[] = {0.6, 2.0 / 3.0};

std::string shortName(const std::string& transfer) {
  static const std::map<std::string, std::string> names = {
      {"LevelTransferSmoothAggregationSeq", "SASeq"}, {"LevelTransferSmoothAggregation", "SA"},
      {"LevelTransferRugeStubenSeq", "RSSeq"},        {"LevelTransferSmoothAggregationAMGCL", "SA-amgcl"},
      {"LevelTransferRugeStubenAMGCL", "RS-amgcl"}};
  return names.at(transfer);
}

struct Smoother {
  double relax;
  int sweeps;
  std::string label() const {
    char s[32];
    std::snprintf(s, sizeof s, "r%.2fx%d", relax, sweeps);
    return s;
  }
};

struct Config {
  std::string transfer;
  Smoother smoother;
  double epsStrong = 0;  // the smoothed-aggregation transfers' "eps_strong"; 0: the transfer's default
  std::string label() const {
    std::string text = shortName(transfer) + "/" + smoother.label();
    if (epsStrong > 0) {
      char e[32];
      std::snprintf(e, sizeof e, "/e%g", epsStrong);
      text += e;
    }
    return text;
  }
  AmgConfig amg() const {
    AmgConfig c;
    c.transfer = transfer;
    c.smoother = {{"relax", smoother.relax}, {"nsweeps", smoother.sweeps}};
    if (epsStrong > 0) c.transferParams = {{"eps_strong", epsStrong}};
    return c;
  }
  bool operator==(const Config& o) const {
    return transfer == o.transfer && smoother.relax == o.smoother.relax && smoother.sweeps == o.smoother.sweeps &&
           epsStrong == o.epsStrong;
  }
};

// A configuration of transfer with smoother and, on a smoothed-aggregation
// transfer, the given threshold (the Ruge-Stueben ones keep theirs).
Config configOf(const std::string& transfer, const Smoother& smoother, double epsStrong) {
  return {transfer, smoother, readsSmoothAggregationThreshold(transfer) ? epsStrong : 0};
}

const Config kRecommended = configOf(kRecommendedTransfer, {kRecommendedRelax, kRecommendedSweeps},
                                     kRecommendedEpsStrong);

enum class Kind { PCG, Solver, PyamgSA, PyamgRS };

struct Result {
  size_t problem;
  Kind kind;
  Config config;  // PCG and Solver rows
  Outcome o;

  double total() const { return o.f.setup_s + o.f.solve_s; }
  // PCG and pyamg: the iterations ended below the limit with a true relative
  // residual near the tolerance; the solver: the test held before 5000 cycles.
  bool converged() const {
    if (!o.ok || !std::isfinite(o.f.relres)) return false;
    if (kind == Kind::Solver) return o.f.iters < kSolverMaxCycles && o.f.relres < kRtol;
    return o.f.iters < kMaxIts && o.f.relres < 10 * kRtol;
  }
};
std::vector<Result> g_results;

// ---- This library, in a child -------------------------------------------------------

// One set-up and solve from x = 0: PCG + the AMG, or the AMG as a solver.
Figures solveOnce(Mat& A, const Vec& b, const AmgConfig& config, bool asSolver) {
  Vec x(A.getRows(), A.getDevice(), A.getComm());
  x.fill(0.0);
  Figures f;
  double relres = 0;
  if (asSolver) {
    auto amg = quarn::ParSolverT<double, long, int>::getFactory().createRequired(config.solver());
    const double t0 = now();
    amg->setup(A);
    const double t1 = now();
    amg->solve(A, b, x, f.iters, relres);
    f.setup_s = t1 - t0;
    f.solve_s = now() - t1;
  } else {
    auto solver = quarn::ParSolverT<double, long, int>::getFactory().createRequired(
        {{"solver_type", "SolverPCG"}, {"SolverPCG_params", {{"rtol", kRtol}, {"max_its", kMaxIts}}}});
    auto precond = quarn::ParPreconditionerT<double, long, int>::getFactory().createRequired(config.precond());
    const double t0 = now();
    precond->setup(A);
    solver->setup(A);
    const double t1 = now();
    solver->solve(*precond, A, b, x, f.iters, relres);
    f.setup_s = t1 - t0;
    f.solve_s = now() - t1;
  }
  f.relres = static_cast<double>(Vec::residual(A, x, b) / Vec::normL2(b));
  return f;
}

void solveQuarn(const Problem& p, const Config& config, bool asSolver) {
  if (!g_flags.log) FLAGS_minloglevel = 1;  // the components' INFO lines (the hierarchy) only on request
  Mat A;
  A.loadFromFile(p.matrix);
  Vec b;
  b.loadFromFile(p.rhs);
  const double base = resetPeakMemory();
  Figures best;
  double spent = 0;
  // The solver's rows are about convergence: one run (it may take thousands of cycles).
  const int minRuns = asSolver ? 1 : kMinRuns;
  const double repeatSeconds = asSolver ? 0 : kRepeatSeconds;
  for (int run = 0; run < kMaxRuns && (run < minRuns || spent < repeatSeconds); ++run) {
    const Figures f = solveOnce(A, b, config.amg(), asSolver);
    spent += f.setup_s + f.solve_s;
    if (run == 0 || f.setup_s + f.solve_s < best.setup_s + best.solve_s) best = f;
  }
  best.base_mb = base;
  printFigures(best);
}

Outcome runPyamg(const Problem& p, const std::string& method) {
  const std::string python = benchPython(g_flags.python, QUARN_BENCH_INTERPRETERS);
  const std::string repeat = std::to_string(kRepeatSeconds), runs = std::to_string(kMinRuns);
  return runInChild(g_flags.cpu, [&] {
    const char* argv[] = {python.c_str(), QUARN_BENCH_PYAMG_SCRIPT, p.matrix.c_str(), method.c_str(), "--rhs",
                          p.rhs.c_str(),  "--repeat",               repeat.c_str(),   "--min-runs",   runs.c_str(),
                          nullptr};
    execv(python.c_str(), const_cast<char* const*>(argv));
    throw std::runtime_error("cannot run " + python + ": " + std::strerror(errno));
  });
}

// ---- Registration -----------------------------------------------------------------

void record(benchmark::State& state, Result r) {
  if (!r.o.ok) {
    state.SkipWithError(r.o.error.c_str());  // before the loop: the loop is not entered
  } else {
    for (auto _ : state) state.SetIterationTime(r.total());
    state.counters["setup_s"] = r.o.f.setup_s;
    state.counters["solve_s"] = r.o.f.solve_s;
    state.counters["iters"] = r.o.f.iters;
    state.counters["relres"] = r.o.f.relres;
    state.counters["peak_rss_MB"] = r.o.peak_mb;
  }
  g_results.push_back(std::move(r));
}

void registerRow(const std::string& name, size_t problem, Kind kind, const Config& config) {
  benchmark::RegisterBenchmark(name.c_str(), [problem, kind, config](benchmark::State& state) {
    const Problem& p = g_problems[problem];
    Result r{problem, kind, config, {}};
    if (kind == Kind::PyamgSA || kind == Kind::PyamgRS) {
      r.o = runPyamg(p, kind == Kind::PyamgSA ? "sa" : "rs");
    } else if (const std::string missing = missingComponents(config.transfer); !missing.empty()) {
      r.o.error = missing;
    } else {
      r.o = runInChild(g_flags.cpu, [&] { solveQuarn(p, config, kind == Kind::Solver); });
    }
    record(state, std::move(r));
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Every transfer with every smoother at the default threshold, and the
// smoothed-aggregation transfers also at the lower thresholds with the relaxes
// of kEpsRelaxes.
std::vector<Config> sweepConfigs() {
  std::vector<Config> all;
  for (const char* t : kTransfers)
    for (double eps : kEpsStrongs) {
      if (eps != kEpsStrongs[0] && !readsSmoothAggregationThreshold(t)) continue;
      for (int s : kSweeps)
        for (double r : kRelaxes)
          if (eps == kEpsStrongs[0] || std::count(std::begin(kEpsRelaxes), std::end(kEpsRelaxes), r))
            all.push_back(configOf(t, {r, s}, eps));
    }
  return all;
}

void registerBenchmarks() {
  if (g_problems.empty()) {
    benchmark::RegisterBenchmark("problems", [](benchmark::State& state) {
      state.SkipWithError(g_problemError.c_str());
    })->Iterations(1);
    return;
  }
  const std::vector<Config> pcg = g_flags.sweep ? sweepConfigs() : std::vector<Config>{kRecommended};
  // The solver: the recommended configuration; with --sweep also on every
  // transfer, and the recommended transfer at every threshold.
  std::vector<Config> solver{kRecommended};
  if (g_flags.sweep) {
    for (const char* t : kTransfers)
      if (t != kRecommended.transfer) solver.push_back(configOf(t, kRecommended.smoother, kRecommended.epsStrong));
    for (double eps : kEpsStrongs)
      if (eps != kRecommended.epsStrong) solver.push_back(configOf(kRecommended.transfer, kRecommended.smoother, eps));
  }
  for (size_t i = 0; i < g_problems.size(); ++i) {
    const std::string& name = g_problems[i].name;
    registerRow(name + "/pyamg/SA", i, Kind::PyamgSA, {});
    registerRow(name + "/pyamg/RS", i, Kind::PyamgRS, {});
    for (const Config& c : pcg) registerRow(name + "/PCG/" + c.label(), i, Kind::PCG, c);
    if (g_problems[i].spd)
      for (const Config& c : solver) registerRow(name + "/SolverAMG/" + c.label(), i, Kind::Solver, c);
  }
}

// ---- Tables -------------------------------------------------------------------------

const Result* find(size_t problem, Kind kind, const Config& config = {}) {
  for (const Result& r : g_results)
    if (r.problem == problem && r.kind == kind && (kind == Kind::PyamgSA || kind == Kind::PyamgRS || r.config == config))
      return &r;
  return nullptr;
}

// "its / ms", or why there is no figure.
std::string cell(const Result* r) {
  if (r == nullptr) return "";
  if (!r->o.ok) return "error";
  char s[64];
  std::snprintf(s, sizeof s, "%d / %.3g", r->o.f.iters, 1000 * r->total());
  std::string text = s;
  if (!r->converged()) text += std::isfinite(r->o.f.relres) ? " (not converged)" : " (diverged)";
  return text;
}

std::string format(const char* f, double v) {
  char s[64];
  std::snprintf(s, sizeof s, f, v);
  return s;
}

void problemTable(std::ostream& out) {
  out << "| problem | rows | nnz | SPD | rho(D^-1 A) | 2/rho | what |\n|---|---|---|---|---|---|---|\n";
  for (const Problem& p : g_problems)
    out << "| " << p.name << " | " << p.rows << " | " << p.nnz << " | " << (p.spd ? "yes" : "no") << " | "
        << format("%.3f", p.rho) << " | " << format("%.3f", 2 / p.rho) << " | " << p.description << " |\n";
}

// PCG iterations / milliseconds per problem for the given configurations,
// pyamg's two beside.
void pcgTable(std::ostream& out, const std::vector<Config>& configs, bool longLabels) {
  out << "| problem |";
  for (const Config& c : configs) out << " " << (longLabels ? c.label() : c.smoother.label()) << " |";
  out << " pyamg SA | pyamg RS |\n|---|";
  for (size_t k = 0; k < configs.size() + 2; ++k) out << "---|";
  out << "\n";
  for (size_t i = 0; i < g_problems.size(); ++i) {
    out << "| " << g_problems[i].name << " |";
    for (const Config& c : configs) out << " " << cell(find(i, Kind::PCG, c)) << " |";
    out << " " << cell(find(i, Kind::PyamgSA)) << " | " << cell(find(i, Kind::PyamgRS)) << " |\n";
  }
}

// The worst case of a configuration over the set: its iterations and time
// against the best of all configurations on each problem.
struct WorstCase {
  Config config;
  double timeRatio = 0, itersRatio = 0, totalSeconds = 0;
  int maxIters = 0, failures = 0;
  std::string timeAt, itersAt, maxAt;
  std::string overTarget;  // the problems where it missed the bar against pyamg SA, with its iterations

  bool meetsTarget() const { return overTarget.empty() && failures == 0; }
};

// Whether r's iterations missed the bar against pyamg SA's on its problem
// (never where pyamg SA gave no figure).
bool overTarget(const Result& r) {
  const Result* sa = find(r.problem, Kind::PyamgSA);
  if (!sa || !sa->converged()) return false;
  return r.o.f.iters > kTargetFactor * sa->o.f.iters + kTargetSlack;
}

std::vector<WorstCase> ranking(const std::vector<Config>& configs) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<WorstCase> rows;
  for (const Config& c : configs) {
    WorstCase w{c};
    bool measured = false;  // a benchmark filter may have left it out
    for (size_t i = 0; i < g_problems.size(); ++i) {
      double bestTime = inf, bestIters = inf;
      for (const Config& o : configs) {
        const Result* r = find(i, Kind::PCG, o);
        if (r && r->converged()) {
          bestTime = std::min(bestTime, r->total());
          bestIters = std::min(bestIters, static_cast<double>(std::max(1, r->o.f.iters)));
        }
      }
      const Result* r = find(i, Kind::PCG, c);
      if (!r) continue;
      measured = true;
      const double time = r->converged() ? r->total() / bestTime : inf;
      const double iters = r->converged() ? std::max(1, r->o.f.iters) / bestIters : inf;
      if (!r->converged()) ++w.failures;
      if (r->converged() && overTarget(*r))
        w.overTarget += (w.overTarget.empty() ? "" : ", ") + g_problems[i].name + " " + std::to_string(r->o.f.iters);
      w.totalSeconds += r->total();
      if (time > w.timeRatio) w.timeRatio = time, w.timeAt = g_problems[i].name;
      if (iters > w.itersRatio) w.itersRatio = iters, w.itersAt = g_problems[i].name;
      if (r->o.f.iters > w.maxIters) w.maxIters = r->o.f.iters, w.maxAt = g_problems[i].name;
    }
    if (measured) rows.push_back(w);
  }
  // Best worst case first: time, then iterations, then the total.
  std::stable_sort(rows.begin(), rows.end(), [](const WorstCase& a, const WorstCase& b) {
    if (a.timeRatio != b.timeRatio) return a.timeRatio < b.timeRatio;
    if (a.itersRatio != b.itersRatio) return a.itersRatio < b.itersRatio;
    return a.totalSeconds < b.totalSeconds;
  });
  return rows;
}

// Among the configurations that meet the bar against pyamg SA on every
// problem (all of them when none does): of those whose worst time is within
// kTimeTolerance of the best worst time among them, the one with the fewest
// worst iterations.
const WorstCase& bestWorstCase(const std::vector<WorstCase>& rows) {
  const bool anyMeets = std::any_of(rows.begin(), rows.end(), [](const WorstCase& w) { return w.meetsTarget(); });
  const auto eligible = [&](const WorstCase& w) { return !anyMeets || w.meetsTarget(); };
  const WorstCase* fastest = &*std::find_if(rows.begin(), rows.end(), eligible);  // rows are sorted by worst time
  const WorstCase* best = fastest;
  for (const WorstCase& w : rows)
    if (eligible(w) && w.timeRatio <= kTimeTolerance * fastest->timeRatio && w.itersRatio < best->itersRatio)
      best = &w;
  return *best;
}

void rankingTable(std::ostream& out, const std::vector<WorstCase>& rows) {
  out << "| configuration | worst time / best (problem) | worst iterations / best (problem) | most iterations "
         "(problem) | total s | not converged | over " << format("%g", kTargetFactor) << " x pyamg SA + "
      << kTargetSlack << " (iterations) |\n|---|---|---|---|---|---|---|\n";
  for (const WorstCase& w : rows)
    out << "| " << w.config.label() << (w.config == kRecommended ? " (recommended)" : "") << " | "
        << format("%.2f", w.timeRatio) << " (" << w.timeAt << ") | " << format("%.2f", w.itersRatio) << " ("
        << w.itersAt << ") | " << w.maxIters << " (" << w.maxAt << ") | " << format("%.3f", w.totalSeconds) << " | "
        << w.failures << " | " << w.overTarget << " |\n";
}

// The ranking of the sweep, the configuration it picks, and the runs that
// gave no solution.
void worstCaseSection(std::ostream& out) {
  const std::vector<WorstCase> rows = ranking(sweepConfigs());
  if (rows.empty()) return;
  out << "\n## Worst case over the set (ratios to the best configuration on each problem)\n\n";
  rankingTable(out, rows);
  const WorstCase& best = bestWorstCase(rows);
  const auto meeting = std::count_if(rows.begin(), rows.end(), [](const WorstCase& w) { return w.meetsTarget(); });
  out << "\nBest worst case (among the " << meeting << " of " << rows.size() << " configurations within "
      << format("%g", kTargetFactor) << "x pyamg SA's iterations + " << kTargetSlack
      << " on every problem, or all when none is: worst time within " << format("%.2f", kTimeTolerance)
      << "x the best worst time among them, then the fewest worst iterations): " << best.config.label()
      << (best.config == kRecommended ? " (the recommended configuration)"
                                      : " (NOT the recommended configuration " + kRecommended.label() + ")")
      << "\n\nRefused or not converged:\n\n";
  for (const Result& r : g_results)
    if (r.kind == Kind::PCG && !r.converged())
      out << "- " << g_problems[r.problem].name << " " << r.config.label() << ": "
          << (r.o.ok ? "relres " + format("%.3g", r.o.f.relres) : r.o.error) << "\n";
}

// Where relax 0.8 (the old recommendation) costs: per transfer, at the
// recommended sweeps, the iterations at 0.8 against the best relax of the
// sweep when they differ by more than a fifth (or 0.8 did not converge).
void relaxTable(std::ostream& out) {
  out << "| problem | rho(D^-1 A) | 0.8 rho |";
  for (const char* t : kTransfers) out << " " << shortName(t) << " |";
  out << "\n|---|---|---|";
  for (size_t k = 0; k < std::size(kTransfers); ++k) out << "---|";
  out << "\n";
  for (size_t i = 0; i < g_problems.size(); ++i) {
    out << "| " << g_problems[i].name << " | " << format("%.3f", g_problems[i].rho) << " | "
        << format("%.2f", 0.8 * g_problems[i].rho) << " |";
    for (const char* t : kTransfers) {
      const Result* at08 = find(i, Kind::PCG, configOf(t, {0.8, kRecommended.smoother.sweeps}, kEpsStrongs[0]));
      const Result* best = nullptr;
      for (double relax : kRelaxes) {
        const Result* r = find(i, Kind::PCG, configOf(t, {relax, kRecommended.smoother.sweeps}, kEpsStrongs[0]));
        if (r && r->converged() && (!best || r->o.f.iters < best->o.f.iters)) best = r;
      }
      std::string text = "";
      if (at08 && best && (!at08->converged() || at08->o.f.iters > 1.2 * best->o.f.iters))
        text = (at08->converged() ? std::to_string(at08->o.f.iters) : std::string("fail")) + " -> " +
               std::to_string(best->o.f.iters) + " at " + format("%.2f", best->config.smoother.relax);
      out << " " << text << " |";
    }
    out << "\n";
  }
}

void solverTable(std::ostream& out) {
  out << "| problem | configuration | cycles | relres | verdict | relax rho |\n|---|---|---|---|---|---|\n";
  for (const Result& r : g_results) {
    if (r.kind != Kind::Solver) continue;
    const Problem& p = g_problems[r.problem];
    std::string verdict = !r.o.ok                     ? "error: " + r.o.error
                          : r.converged()             ? "converged"
                          : !std::isfinite(r.o.f.relres) || r.o.f.relres > 1 ? "DIVERGED"
                                                                              : "stalled";
    out << "| " << p.name << " | " << r.config.label() << " | " << r.o.f.iters << " | "
        << format("%.3g", r.o.f.relres) << " | " << verdict << " | "
        << format("%.2f", r.config.smoother.relax * p.rho) << " |\n";
  }
}

void printTables() {
  if (g_problems.empty()) return;
  std::ostringstream out;
  out << "\n## Problems\n\n";
  problemTable(out);
  out << "\n## PCG + the recommended configuration (" << kRecommended.label()
      << "), pyamg beside: iterations / ms (set-up + solve, one core)\n\n";
  pcgTable(out, {kRecommended}, true);
  if (g_flags.sweep) {
    for (const char* t : kTransfers)
      for (double eps : kEpsStrongs) {
        if (eps != kEpsStrongs[0] && !readsSmoothAggregationThreshold(t)) continue;
        std::vector<Config> row;
        for (const Config& c : sweepConfigs())
          if (c.transfer == t && (c.epsStrong == eps || c.epsStrong == 0)) row.push_back(c);
        out << "\n## PCG + " << t;
        if (readsSmoothAggregationThreshold(t)) out << ", eps_strong " << format("%g", eps);
        out << ": iterations / ms per smoother (relax x sweeps)\n\n";
        pcgTable(out, row, false);
      }
    worstCaseSection(out);
    std::vector<Config> thresholds;
    for (double eps : kEpsStrongs) thresholds.push_back(configOf(kRecommended.transfer, kRecommended.smoother, eps));
    out << "\n## The threshold \"eps_strong\" with the recommended transfer and smoother\n\n";
    pcgTable(out, thresholds, true);
    out << "\n## Relax 0.8 against the best relax (" << kRecommended.smoother.sweeps
        << " sweeps; shown where 0.8 takes over 1.2x the iterations or fails)\n\n";
    relaxTable(out);
  }
  out << "\n## SolverAMG (the multigrid as a solver, 5000 cycles at most, to 1e-8) on the SPD problems\n\n";
  solverTable(out);
  std::printf("%s", out.str().c_str());
  if (!g_markdown.empty()) {
    std::ofstream file(g_markdown);
    file << out.str();
    if (!file) std::fprintf(stderr, "cannot write %s\n", g_markdown.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Our flags; everything else goes to Google Benchmark.
  const bool known = initialize(argc, argv, [](const char* arg) {
    if (const char* v = flagValue(arg, "--problems=")) {
      g_problemNames = v;
    } else if (const char* v = flagValue(arg, "--markdown=")) {
      g_markdown = v;
    } else if (const char* v = flagValue(arg, "--keep=")) {
      g_keep = v;
    } else {
      return g_flags.take(arg);
    }
    return true;
  });
  if (!known) return 1;

  // The problems, written by the interpreter that has pyamg.
  std::string dir = g_keep;
  const std::string python = benchPython(g_flags.python, QUARN_BENCH_INTERPRETERS);
  if (python.empty()) {
    g_problemError = std::string("no interpreter with pyamg (no QUARN_BENCH_PYTHON, none in ") +
                     QUARN_BENCH_INTERPRETERS + "; give --python)";
  } else {
    try {
      if (dir.empty()) {
        char pattern[] = "/tmp/quarn-amg-problems-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        dir = pattern;
      }
      g_problems = writeProblems(python, dir);
    } catch (const std::exception& e) {
      g_problemError = e.what();
    }
  }
  benchmark::AddCustomContext("cpu_model", cpuModel());
  benchmark::AddCustomContext("problems", dir);
  registerBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTables();
  if (g_keep.empty() && !dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return 0;
}
