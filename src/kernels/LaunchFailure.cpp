#include "kernels/LaunchFailure.h"

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>

namespace quarn {
namespace spm {

void launchFailed(const char* kernel, cudaError_t status) {
  LOG(FATAL) << "Check failed: status == cudaSuccess launch of " << kernel << " failed: " << cudaGetErrorString(status);
  std::abort();  // not reached
}

void reductionScratchFailed(cudaStream_t stream, std::size_t bytes, cudaError_t status) {
  std::printf("cuda can not alloc memory for stream %p\n", static_cast<void*>(stream));
  std::fflush(stdout);
  // Returning would leave the caller's result stale (a zero dot product looks
  // like convergence).
  LOG(FATAL) << "Check failed: scratch != nullptr cudaMallocAsync of " << bytes << " bytes for a reduction failed: "
             << cudaGetErrorString(status);
  std::abort();  // not reached
}

}  // namespace spm
}  // namespace quarn
