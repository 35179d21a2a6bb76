// Kernel launches of the simulated CUDA runtime: every GPU thread of the grid
// runs in turn on the calling host thread.
#include <cstdint>

#include "utils/gpusim/SimState.h"

thread_local uint3 blockIdx{0, 0, 0};
thread_local uint3 threadIdx{0, 0, 0};
thread_local dim3 blockDim;
thread_local dim3 gridDim;

namespace {

using quarn::gpusim::detail::fail;
using quarn::gpusim::detail::Lock;
using quarn::gpusim::detail::State;
using quarn::gpusim::detail::state;

// The hardware limits every CUDA device shares.
bool validConfiguration(dim3 grid, dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
  if (block.x == 0 || block.y == 0 || block.z == 0) return false;
  if (grid.x > 2147483647u || grid.y > 65535 || grid.z > 65535) return false;
  if (block.x > 1024 || block.y > 1024 || block.z > 64) return false;
  return std::uint64_t{block.x} * block.y * block.z <= 1024;
}

// Lets the kernel open the device memory it touches, and closes it again
// even when the body throws.
class KernelWindow {
 public:
  KernelWindow() { quarn::gpusim::detail::enterKernel(); }
  ~KernelWindow() { quarn::gpusim::detail::leaveKernel(); }
  KernelWindow(const KernelWindow&) = delete;
  KernelWindow& operator=(const KernelWindow&) = delete;
};

}  // namespace

namespace quarn::gpusim {

cudaError_t launch(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                   const std::function<void()>& body) {
  {
    State& s = state();
    Lock lock(s.mutex);
    int device = 0;
    const cudaError_t e = detail::streamDevice(s, stream, &device);
    if (e != cudaSuccess) return fail(e);
    if (!validConfiguration(grid, block)) return fail(cudaErrorInvalidConfiguration);
    if (s.failNextLaunch != cudaSuccess) {
      const cudaError_t injected = s.failNextLaunch;
      s.failNextLaunch = cudaSuccess;
      return fail(injected);
    }
    ++s.counters.launches;
    s.lastLaunch = LaunchRecord{grid, block, sharedBytes, stream};
  }
  // The body runs without the lock: it may itself call the runtime.
  KernelWindow open;
  gridDim = grid;
  blockDim = block;
  for (unsigned bz = 0; bz < grid.z; ++bz)
    for (unsigned by = 0; by < grid.y; ++by)
      for (unsigned bx = 0; bx < grid.x; ++bx) {
        blockIdx = uint3{bx, by, bz};
        for (unsigned tz = 0; tz < block.z; ++tz)
          for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx) {
              threadIdx = uint3{tx, ty, tz};
              body();
            }
      }
  return cudaSuccess;
}

}  // namespace quarn::gpusim
