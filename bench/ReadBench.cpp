// Reading a large Matrix Market coordinate file: the 3-D 7-point Poisson matrix
// (grid 100: 1,000,000 rows, 6,940,000 entries, about 170 MB of text written
// once into a scratch file in the writer's form "row col %.6e"), on one core
// (the process pinned to the core it starts on, OMP_NUM_THREADS=1), read by
//   RawRead          the file's bytes with read(2): the rate no reader beats;
//   ParseEntries     readCoordinateText<double>: number parsing and the entry store;
//   CsrLoadFromStream  CSRMatrixT<double, int>::loadFromStream: the above plus
//                    the conversion to CSR;
//   ParCsrLoadFromFile ParCSRMatrixT<double, long, int>::loadFromFile: the above
//                    plus the distributed matrix's set-up;
//   SciPyMmread      scipy.io.mmread of the same file (a COO result) in the
//                    interpreter QUARN_BENCH_PYTHON (scripts/bench_peers.sh),
//                    pinned to the same core; skipped without an interpreter.
// Every read runs in a child process of its own, so its peak resident size is
// its own: counters MB_per_s (file bytes / best time), peak_MB (peak resident
// size above an idle child's; for SciPy above the interpreter's after import)
// and vs_scipy (time / SciPy's time, below 1 is faster).
// Usage: bench_ReadBench [--grid=N] [benchmark flags].
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "mat/CSRMatrix.h"
#include "mat/MatrixMarketCoordinate.h"
#include "mat/ParCSRMatrix.h"
#include "utils/Device.h"

namespace {

long g_grid = 100;
std::string g_path;        // the scratch file
double g_fileBytes = 0;
double g_scipySeconds = 0;  // 0: no SciPy figure
double g_idlePeakMB = 0;

// Writes the Poisson matrix in coordinate text, rows in natural order.
void writePoisson(const std::string& path, long n) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const long rows = n * n * n;
  const long nnz = 7 * rows - 6 * n * n;
  std::fprintf(f, "%%%%MatrixMarket matrix coordinate real general\n%ld %ld %ld\n", rows, rows, nnz);
  for (long k = 0; k < n; ++k) {
    for (long j = 0; j < n; ++j) {
      for (long i = 0; i < n; ++i) {
        const long r = (k * n + j) * n + i;
        const auto add = [&](long c, double v) { std::fprintf(f, "%ld %ld %.6e\n", r + 1, c + 1, v); };
        if (k > 0) add(r - n * n, -1.0);
        if (j > 0) add(r - n, -1.0);
        if (i > 0) add(r - 1, -1.0);
        add(r, 6.0);
        if (i < n - 1) add(r + 1, -1.0);
        if (j < n - 1) add(r + n, -1.0);
        if (k < n - 1) add(r + n * n, -1.0);
      }
    }
  }
  std::fclose(f);
}

struct Run {
  double seconds;
  double peakMB;
};

// Runs read() in a child process: its time (seconds, reported back through a
// pipe) and its peak resident size.
template <class Read>
Run inChild(const Read& read) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    read();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (write(fds[1], &s, sizeof s) != sizeof s) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  double s = -1;
  if (::read(fds[0], &s, sizeof s) != sizeof s) s = -1;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || s < 0) {
    std::fprintf(stderr, "ReadBench: the reading child failed\n");
    std::exit(1);
  }
  return {s, usage.ru_maxrss / 1024.0};
}

template <class Read>
void measure(benchmark::State& state, const Read& read) {
  Run best{std::numeric_limits<double>::infinity(), 0};
  for (auto _ : state) {
    const Run r = inChild(read);
    state.SetIterationTime(r.seconds);
    best.seconds = std::min(best.seconds, r.seconds);
    best.peakMB = std::max(best.peakMB, r.peakMB);
  }
  state.counters["MB_per_s"] = g_fileBytes / best.seconds * 1e-6;
  state.counters["peak_MB"] = best.peakMB - g_idlePeakMB;
  if (g_scipySeconds > 0) state.counters["vs_scipy"] = best.seconds / g_scipySeconds;
}

void BM_RawRead(benchmark::State& state) {
  measure(state, [] {
    const int fd = open(g_path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    long sum = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) sum += buffer[n - 1];
    close(fd);
    benchmark::DoNotOptimize(sum);
  });
}

void BM_ParseEntries(benchmark::State& state) {
  measure(state, [] {
    std::ifstream is(g_path);
    const auto text = quarn::readCoordinateText<double>(is);
    benchmark::DoNotOptimize(text.entries.data());
  });
}

void BM_CsrLoadFromStream(benchmark::State& state) {
  measure(state, [] {
    std::ifstream is(g_path);
    quarn::CSRMatrixT<double, int> m;
    m.loadFromStream(is);
    benchmark::DoNotOptimize(m.getValues());
  });
}

void BM_ParCsrLoadFromFile(benchmark::State& state) {
  measure(state, [] {
    quarn::ParCSRMatrixT<double, long, int> m;
    m.loadFromFile(g_path);
    benchmark::DoNotOptimize(m.getNnzs());
  });
}

// SciPy's best of three reads, timed inside the interpreter (the import is not
// timed); its peak above the imported interpreter's.
void BM_SciPyMmread(benchmark::State& state) {
  const char* python = std::getenv("QUARN_BENCH_PYTHON");
  if (python == nullptr || *python == '\0') {
    state.SkipWithError("QUARN_BENCH_PYTHON is not set (scripts/bench_peers.sh prints it)");
    return;
  }
  const std::string script =
      "import os, resource, sys, time, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "os.sched_setaffinity(0, {" + std::to_string(sched_getcpu()) + "})\n"
      "import scipy, scipy.io\n"
      "base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
      "best = float('inf')\n"
      "for _ in range(3):\n"
      "    t = time.perf_counter(); m = scipy.io.mmread(sys.argv[1]); best = min(best, time.perf_counter() - t)\n"
      "    del m\n"
      "print(best, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) / 1024.0, scipy.__version__)\n";
  const std::string scriptPath = g_path + ".py";
  std::ofstream(scriptPath) << script;
  const std::string command = "OMP_NUM_THREADS=1 '" + std::string(python) + "' '" + scriptPath + "' '" + g_path + "'";
  double seconds = 0, peak = 0;
  char version[64] = "";
  for (auto _ : state) {
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr || std::fscanf(p, "%lf %lf %63s", &seconds, &peak, version) != 3) {
      if (p != nullptr) pclose(p);
      state.SkipWithError("the SciPy read failed");
      break;
    }
    pclose(p);
    state.SetIterationTime(seconds);
  }
  std::remove(scriptPath.c_str());
  if (seconds <= 0) return;
  g_scipySeconds = seconds;
  state.SetLabel(std::string("scipy ") + version);
  state.counters["MB_per_s"] = g_fileBytes / seconds * 1e-6;
  state.counters["peak_MB"] = peak;
}

void registerBenchmarks() {
  // SciPy first: the library's reads report their time against it.
  for (const auto& [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_SciPyMmread", BM_SciPyMmread},
           {"BM_RawRead", BM_RawRead},
           {"BM_ParseEntries", BM_ParseEntries},
           {"BM_CsrLoadFromStream", BM_CsrLoadFromStream},
           {"BM_ParCsrLoadFromFile", BM_ParCsrLoadFromFile}}) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(name == std::string("BM_SciPyMmread") ? 1 : 3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --grid=N is ours; everything else goes to Google Benchmark.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--grid=", 7) == 0) {
      g_grid = std::max(2L, std::strtol(argv[i] + 7, nullptr, 10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;

  // One core for everything, children included.
  setenv("OMP_NUM_THREADS", "1", 1);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof(one), &one);
  quarn::Device::initialize();

  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quarn-readbench-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  close(fd);
  g_path = path;
  writePoisson(g_path, g_grid);
  std::ifstream size(g_path, std::ios::ate | std::ios::binary);
  g_fileBytes = static_cast<double>(size.tellg());
  g_idlePeakMB = inChild([] {}).peakMB;

  registerBenchmarks();
  benchmark::AddCustomContext("file_MB", std::to_string(g_fileBytes * 1e-6));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(g_path.c_str());
  quarn::Device::finalize();
  return 0;
}
