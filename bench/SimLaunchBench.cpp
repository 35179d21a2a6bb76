// What a small simulated kernel launch costs while many device buffers are
// alive, as in a multigrid hierarchy. A launch should cost what it touches:
// judged against the cost with 10 live buffers, the goal is at most 2x with
// 20,000 (the vs_10_live column).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "utils/cuda_api.h"

namespace {

#if !defined(QUARN_GPU_SIM)
void fillWithLiveBuffers(benchmark::State& state) {
  state.SkipWithError("measures the CUDA runtime simulator: build with QUARN_GPU=sim");
}
#else
constexpr unsigned kLength = 16;
double baselineSeconds = 0;  // per launch with 10 live buffers

void fillWithLiveBuffers(benchmark::State& state) {
  const auto live = static_cast<std::size_t>(state.range(0));
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
    state.SkipWithError("needs a simulated GPU (QUARN_SIM_GPUS=1)");
    return;
  }
  std::vector<void*> others(live);
  for (void*& p : others)
    if (cudaMalloc(&p, 64) != cudaSuccess) {
      state.SkipWithError("cudaMalloc failed");
      return;
    }
  double* x = nullptr;
  cudaMalloc(&x, kLength * sizeof(double));

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    quarn::gpusim::launch(dim3(1), dim3(kLength), 0, nullptr, [=] { x[threadIdx.x] = 1.0; });
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const double perLaunch = elapsed.count() / static_cast<double>(state.iterations());
  if (live == 10) baselineSeconds = perLaunch;
  if (baselineSeconds > 0) state.counters["vs_10_live"] = perLaunch / baselineSeconds;
  state.SetLabel("goal: vs_10_live <= 2 at 20000");
  cudaFree(x);
  for (void* p : others) cudaFree(p);
}
#endif

BENCHMARK(fillWithLiveBuffers)->Arg(10)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
