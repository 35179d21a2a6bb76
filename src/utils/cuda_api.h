// The one header through which the library reaches the CUDA runtime.
//
// QUARN_GPU_SIM builds use the CUDA runtime simulator (src/utils/gpusim), which
// runs every GPU code path on the CPU; other builds use the real runtime.
#pragma once

#if defined(QUARN_GPU_SIM)
#include "utils/gpusim/cuda_runtime_sim.h"
#else
#include <cuda_runtime.h>
#endif

#include "utils/DeviceAnnotations.h"

namespace quarn {
// Ends the process with the failing call, where it was made, and the runtime's
// own description of the error. Out of line, so that a check costs each of the
// many kernel instances only a comparison.
[[noreturn]] void cudaCallFailed(cudaError_t status, const char* call, const char* file, int line);
}  // namespace quarn

// Every CUDA runtime result goes through this check: a failure ends the process
// with "Check failed: <call> == cudaSuccess <call> failed: <error text>".
#define QUARN_CUDA_CHECK(call)                                                             \
  do {                                                                                     \
    const cudaError_t quarn_cuda_status_ = (call);                                         \
    if (quarn_cuda_status_ != cudaSuccess)                                                 \
      ::quarn::cudaCallFailed(quarn_cuda_status_, #call, __FILE__, __LINE__);              \
  } while (0)
