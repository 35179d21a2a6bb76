// Concurrent assembly on the host: beginAssemble, setValue (mode add) from T
// threads, endAssemble, for the distributed CSR matrix and the distributed
// dense matrix, T = 1, 2, 4, 8 and the number of cores.
//
// The contributions are those of a 2-D finite-element grid: E x E bilinear
// elements (E = 316 by default: 100,489 nodes, 99,856 elements), each adding its
// 4 x 4 element matrix, so 16 setValue calls per element (1,597,696 calls).
// Elements are dealt round-robin (element e to thread e mod T), so neighbouring
// elements, which share rows, fall on different threads.
//   CSR:   entry (node a, node b) of the nodes x nodes matrix;
//   Dense: the dense matrix cannot hold nodes x nodes, so element row a goes to
//          entry (node a, b) of a nodes x 4 block (four load cases), the same
//          calls on the same rows.
// Each iteration times a whole assembly on a new matrix (real time). Counters:
//   calls_per_s   setValue calls per second of the whole assembly;
//   speedup       one-thread time / this time, for the whole assembly;
//   set_speedup   the same for the setValue phase alone (threads started to
//                 threads joined), without the one-thread endAssemble;
//   set_ms, end_ms   the setValue phase and endAssemble, per assembly;
//   set_cpu_ms    the CPU time the T threads spent in the setValue phase, summed:
//                 on a shared, loaded machine the wall-clock speed-up says little,
//                 while set_cpu_ms at T threads against T = 1 shows the work that
//                 contention adds (cache lines moving between cores, lock system
//                 calls); time spent asleep on a lock is not in it.
// INFO lines are off (as in a production run), so the assembly's own log lines
// cost what they cost when nobody reads them.
// The speed-ups need the T = 1 run of the same matrix in the same process.
// Usage: bench_AssemblyBench [--elements=E] [benchmark flags].
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"

namespace {

using quarn::Device;
using Csr = quarn::ParCSRMatrixT<double, long, int>;
using Dense = quarn::ParMatrixT<double, long, int>;
using Clock = std::chrono::steady_clock;

constexpr int kWorld = 0x44000000;
long g_elements = 316;

// The element matrix of a bilinear square: 4 on the diagonal, -1 elsewhere
// (integer values, so sums are exact whatever the order).
double elementValue(int a, int b) { return a == b ? 4.0 : -1.0; }

// The four nodes of element e, counter-clockwise.
void elementNodes(long e, long nodes[4]) {
  const long n = g_elements + 1;
  const long i = e % g_elements, j = e / g_elements;
  nodes[0] = j * n + i;
  nodes[1] = nodes[0] + 1;
  nodes[2] = nodes[1] + n;
  nodes[3] = nodes[0] + n;
}

struct CsrTarget {
  static constexpr const char* kName = "Csr";
  Csr m;
  void begin(long nodes) {
    m.create(nodes, nodes, Device(0, 0), kWorld);
    m.beginAssemble();
  }
  void add(long a, long b, int la, int lb) { m.setValue(a, b, elementValue(la, lb), quarn::kAddValue); }
  void end() { m.endAssemble(); }
};

struct DenseTarget {
  static constexpr const char* kName = "Dense";
  Dense m;
  void begin(long nodes) {
    m.create(nodes, 4, Device(0, 0), kWorld);
    m.beginAssemble();
  }
  void add(long a, long, int la, int lb) { m.setValue(a, lb, elementValue(la, lb), quarn::kAddValue); }
  void end() { m.endAssemble(); }
};

// CPU time of the calling thread.
long threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

// One-thread times by matrix, whole assembly and setValue phase.
std::map<std::string, std::pair<double, double>> g_oneThread;

template <class Target>
void BM_Assembly(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const long elements = g_elements * g_elements;
  const long nodes = (g_elements + 1) * (g_elements + 1);
  double total = 0, setPhase = 0, endPhase = 0;
  std::atomic<long> setCpuNs{0};
  for (auto _ : state) {
    Target target;
    const auto t0 = Clock::now();
    target.begin(nodes);
    const auto t1 = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&target, &setCpuNs, t, threads, elements] {
        const long cpu0 = threadCpuNs();
        long n[4];
        for (long e = t; e < elements; e += threads) {
          elementNodes(e, n);
          for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) target.add(n[a], n[b], a, b);
          }
        }
        setCpuNs += threadCpuNs() - cpu0;
      });
    }
    for (auto& thread : pool) thread.join();
    const auto t2 = Clock::now();
    target.end();
    const auto t3 = Clock::now();
    const double seconds = std::chrono::duration<double>(t3 - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
    setPhase += std::chrono::duration<double>(t2 - t1).count();
    endPhase += std::chrono::duration<double>(t3 - t2).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  const double calls = 16.0 * static_cast<double>(elements);
  total /= iterations;
  setPhase /= iterations;
  endPhase /= iterations;
  state.counters["rows"] = static_cast<double>(nodes);
  state.counters["calls"] = calls;
  state.counters["calls_per_s"] = calls / total;
  state.counters["set_ms"] = setPhase * 1e3;
  state.counters["end_ms"] = endPhase * 1e3;
  state.counters["set_cpu_ms"] = static_cast<double>(setCpuNs.load()) * 1e-6 / iterations;
  if (threads == 1) g_oneThread[Target::kName] = {total, setPhase};
  const auto one = g_oneThread.find(Target::kName);
  if (one != g_oneThread.end()) {
    state.counters["speedup"] = one->second.first / total;
    state.counters["set_speedup"] = one->second.second / setPhase;
  }
}

template <class Target>
void registerFor(const std::vector<long>& threadCounts) {
  auto* b = benchmark::RegisterBenchmark((std::string("BM_Assembly") + Target::kName).c_str(), BM_Assembly<Target>);
  b->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
  for (long t : threadCounts) b->Arg(t);
}

void registerBenchmarks() {
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<long> threadCounts = {1, 2, 4, 8};
  if (std::find(threadCounts.begin(), threadCounts.end(), cores) == threadCounts.end()) threadCounts.push_back(cores);
  registerFor<CsrTarget>(threadCounts);
  registerFor<DenseTarget>(threadCounts);
}

}  // namespace

int main(int argc, char** argv) {
  FLAGS_minloglevel = google::GLOG_WARNING;
  return quarn::bench::runBenchmarks(argc, argv, "--elements=", 1L, &g_elements, registerBenchmarks);
}
