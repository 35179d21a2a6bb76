#include <glog/logging.h>

#include "utils/cuda_api.h"

namespace quarn {

void cudaCallFailed(cudaError_t status, const char* call, const char* file, int line) {
  google::LogMessageFatal(file, line).stream() << "Check failed: " << call << " == cudaSuccess " << call
                                               << " failed: " << cudaGetErrorString(status);
  std::abort();  // not reached: the fatal message aborts
}

}  // namespace quarn
