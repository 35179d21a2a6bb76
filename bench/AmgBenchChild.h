// What the multigrid benchmarks share: each solver runs in a forked child of its
// own, pinned to one core with one OpenMP thread, and reports one figures line
// ("setup_s solve_s iters relres base_MB") on its standard output; the parent
// reads it with the child's peak resident memory. Also the user's multigrid
// configuration as the benchmarks build it, and the recommended one.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "operators/ParLevelTransfer.h"
#include "operators/ParPreconditioner.h"
#include "utils/Factory.h"

namespace quarn {
namespace bench {

// What a child reports.
struct Figures {
  double setup_s = 0, solve_s = 0;
  int iters = 0;
  double relres = 0;
  double base_mb = 0;  // resident memory after the assembly (the peak counts from there)
};

// The outcome of one child: its figures or the reason it gave none.
struct Outcome {
  bool ok = false;
  std::string error;
  Figures f;
  double peak_mb = 0;
};

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Called by a child once its problem is assembled: returns the freed heap to
// the system and resets the high-water mark of its resident memory, so that
// the peak its parent reads counts from here. Returns the resident memory
// then, in MB.
inline double resetPeakMemory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;  // in kB
  return 0;
}

// The child's setting: one core, one OpenMP thread (also for programs it runs).
inline void pinToCore(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof(one), &one) != 0) std::perror("sched_setaffinity");
  setenv("OMP_NUM_THREADS", "1", 1);
  omp_set_num_threads(1);
}

// The figures line of a child, on its standard output (the pipe).
inline void printFigures(const Figures& f) {
  std::printf("\n%.6f %.6f %d %.6e %.3f\n", f.setup_s, f.solve_s, f.iters, f.relres, f.base_mb);
}

// Starts the line by which a child reports the exception that ended it.
constexpr const char* kErrorTag = "child exception: ";

// Forks; the child pins itself to cpu and runs body with its standard output
// on the write end of a pipe (body prints the figures line or exits non-zero;
// an exception's text becomes the outcome's error); the parent reads the line
// and the child's peak memory.
inline Outcome runInChild(int cpu, const std::function<void()>& body) {
  Outcome out;
  int fds[2];
  if (pipe(fds) != 0) {
    out.error = std::string("pipe: ") + std::strerror(errno);
    return out;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    out.error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return out;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    pinToCore(cpu);
    try {
      body();
    } catch (const std::exception& e) {
      // On standard error for the reader, and as the last line for the parent.
      std::fprintf(stderr, "%s\n", e.what());
      std::printf("\n%s%s\n", kErrorTag, e.what());
      std::fflush(nullptr);
      _exit(2);
    }
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  out.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  // The figures (or the exception) are the last line; a program may print more before it.
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out.error = WIFEXITED(status) ? "child exited with status " + std::to_string(WEXITSTATUS(status))
                                  : "child killed by signal " + std::to_string(WTERMSIG(status));
    if (last.rfind(kErrorTag, 0) == 0) out.error = last.substr(std::strlen(kErrorTag));
    return out;
  }
  // Read with strtod, which (unlike a stream) takes the "inf" and "nan" a
  // diverged solve reports.
  std::istringstream in(last);
  std::string word[5];
  double value[5];
  for (int k = 0; k < 5; ++k) {
    char* end = nullptr;
    if (!(in >> word[k]) || (value[k] = std::strtod(word[k].c_str(), &end), *end != '\0')) {
      out.error = "no figures in the child's output: '" + last + "'";
      return out;
    }
  }
  out.f = {value[0], value[1], static_cast<int>(value[2]), value[3], value[4]};
  out.ok = true;
  return out;
}

// The interpreter for the Python peers: given (--python) when not empty, else
// QUARN_BENCH_PYTHON (which `make bench` sets to the interpreter
// scripts/bench_peers.sh installed the peers for), else the last line of the
// build's interpreter list; empty when there is none.
inline std::string benchPython(const std::string& given, const char* interpreterList) {
  if (!given.empty()) return given;
  const char* fromMake = std::getenv("QUARN_BENCH_PYTHON");
  if (fromMake != nullptr && *fromMake != '\0') return fromMake;
  std::ifstream list(interpreterList);
  std::string line, last;
  while (std::getline(list, line))
    if (!line.empty()) last = line;
  return last;
}

// The value of arg when it is flag ("--name=") followed by one, else null.
inline const char* flagValue(const char* arg, const char* flag) {
  const std::size_t n = std::strlen(flag);
  return std::strncmp(arg, flag, n) == 0 ? arg + n : nullptr;
}

// Offers each argument but the program's name to own, which returns whether it
// took it, and initialises Google Benchmark with the rest. Returns false when
// one of those is not Google Benchmark's either (reported).
inline bool initialize(int argc, char** argv, const std::function<bool(const char*)>& own) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || !own(argv[i])) rest.push_back(argv[i]);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  return !benchmark::ReportUnrecognizedArguments(count, rest.data());
}

// The flags both multigrid benchmarks take: --cpu=C (the core of the
// children), --python=PATH (the interpreter with pyamg), --sweep, --log.
struct AmgBenchFlags {
  int cpu = 0;
  std::string python;
  bool sweep = false;
  bool log = false;

  // Whether arg is one of them (then stored).
  bool take(const char* arg) {
    if (const char* v = flagValue(arg, "--cpu=")) {
      cpu = static_cast<int>(std::max(0L, std::strtol(v, nullptr, 10)));
    } else if (const char* v = flagValue(arg, "--python=")) {
      python = v;
    } else if (std::strcmp(arg, "--sweep") == 0) {
      sweep = true;
    } else if (std::strcmp(arg, "--log") == 0) {
      log = true;
    } else {
      return false;
    }
    return true;
  }
};

inline std::string cpuModel() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// Whether the library registered name in Base's factory (a build may leave
// components out).
template <class Base>
bool registered(const std::string& name) {
  auto& factory = Base::getFactory();
  std::shared_lock<std::shared_mutex> lock(factory.mutex);
  return factory.creators.count(name) != 0;
}

// Empty when the library has "PrecondAMG" and the level transfer named
// transfer, else what is missing.
inline std::string missingComponents(const std::string& transfer) {
  if (!registered<quarn::ParPreconditionerT<double, long, int>>("PrecondAMG")) return "\"PrecondAMG\" not built";
  if (!registered<quarn::ParLevelTransferT<double, long, int>>(transfer)) return "\"" + transfer + "\" not built";
  return "";
}

// A user's configuration of the multigrid: Jacobi smoothing with "relax" and
// "nsweeps" (absent = the smoother's defaults), extra "PrecondAMG_params"
// members such as "min_coarse_size" or a coarse solver, and the transfer.
struct AmgConfig {
  std::string transfer;
  nlohmann::json smoother = nlohmann::json::object();        // "SmootherJacobi_params"
  nlohmann::json amg = nlohmann::json::object();             // extra members of the AMG's parameters
  nlohmann::json transferParams = nlohmann::json::object();  // the transfer's "_params" member

  // The AMG's parameter object.
  nlohmann::json params() const {
    nlohmann::json s = {{"smoother_type", "SmootherJacobi"}};
    if (!smoother.empty()) s["SmootherJacobi_params"] = smoother;
    nlohmann::json p = amg;
    p["pre_smoother"] = s;
    p["post_smoother"] = s;
    p["level_transfer"] = {{"level_transfer_type", transfer}};
    if (!transferParams.empty()) p["level_transfer"][transfer + "_params"] = transferParams;
    return p;
  }
  // As a preconditioner ("PrecondAMG") and as a solver ("SolverAMG").
  nlohmann::json precond() const { return {{"preconditioner_type", "PrecondAMG"}, {"PrecondAMG_params", params()}}; }
  nlohmann::json solver() const { return {{"solver_type", "SolverAMG"}, {"SolverAMG_params", params()}}; }
};

// Whether transfer is one of the smoothed-aggregation transfers, whose
// "eps_strong" is the aggregation's strength threshold (the Ruge-Stueben
// transfers read a key of that name with another meaning and default).
inline bool readsSmoothAggregationThreshold(const std::string& transfer) {
  return transfer == "LevelTransferSmoothAggregationSeq" || transfer == "LevelTransferSmoothAggregation" ||
         transfer == "LevelTransferSmoothAggregationAMGCL";
}

// The recommended configuration (README), chosen by bench_AmgProblemSetBench
// --sweep: among the configurations within 2.5x pyamg SA's iterations + 2 on
// every problem of its set, the one with the best worst case (time within
// 1.7x the best configuration of each problem, iterations within 3.6x). A relax
// of 0.8 took 6 to 10 times the iterations on the DG matrix, whose
// rho(D^-1 A) = 2.9 puts 0.8 above Jacobi's bound 2 / rho; 2/3 keeps every
// matrix of the set below it. The threshold 0.03 rather than the transfers'
// default 0.08: on a row of n equal neighbours a connection is strong only for
// eps_strong < 1/n, and the 27-point stencil (n = 26) took 23 iterations at
// 0.08 against 12.
constexpr const char* kRecommendedTransfer = "LevelTransferSmoothAggregationSeq";
constexpr double kRecommendedRelax = 2.0 / 3.0;
constexpr int kRecommendedSweeps = 2;
constexpr double kRecommendedEpsStrong = 0.03;

// The recommended smoother on transfer, with the recommended threshold when
// transfer is a smoothed-aggregation one.
inline AmgConfig recommendedAmg(const std::string& transfer = kRecommendedTransfer) {
  AmgConfig c;
  c.transfer = transfer;
  c.smoother = {{"relax", kRecommendedRelax}, {"nsweeps", kRecommendedSweeps}};
  if (readsSmoothAggregationThreshold(transfer)) c.transferParams = {{"eps_strong", kRecommendedEpsStrong}};
  return c;
}

}  // namespace bench
}  // namespace quarn
