#include "utils/Parallel.h"

namespace quarn {
namespace spm {

bool gs_spm_init = false;

bool is_initialized() { return gs_spm_init; }
void initialize(int /*argc*/, char** /*argv*/) { gs_spm_init = true; }
void finalize() { gs_spm_init = false; }

Cuda::Cuda(cudaStream_t s, bool owns) : stream(s), owns_stream(owns) {
  QUARN_CUDA_CHECK(cudaGetDevice(&device_id));
}

Cuda::~Cuda() {
  // A destructor must not abort on a runtime already torn down at process exit,
  // so the status is read and dropped here only.
  if (owns_stream && stream != nullptr) (void)cudaStreamDestroy(stream);
}

}  // namespace spm
}  // namespace quarn
