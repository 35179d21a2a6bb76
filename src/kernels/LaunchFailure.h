// The failures of the GPU launch layer, kept out of line so that the many kernel
// instances carry only the test that leads here.
#pragma once

#include <cstddef>

#include "utils/cuda_api.h"

namespace quarn {
namespace spm {

// A launch the runtime refused: fatal, naming the kernel and the error.
[[noreturn]] void launchFailed(const char* kernel, cudaError_t status);

// A reduction whose scratch could not be allocated: prints the reduction's line
// for the stream, then ends in a fatal check naming the size and the error.
[[noreturn]] void reductionScratchFailed(cudaStream_t stream, std::size_t bytes, cudaError_t status);

}  // namespace spm
}  // namespace quarn
