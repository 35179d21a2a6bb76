// Error codes of the simulated CUDA runtime: their texts and the per-thread
// last error that cudaGetLastError reports.
#include "utils/gpusim/SimState.h"

namespace {

// Like the real runtime, each host thread sees only its own failures.
thread_local cudaError_t lastError = cudaSuccess;

// Pairs a code with the name cudaGetErrorName returns and the description cudaGetErrorString
// returns.
struct ErrorText {
  cudaError_t code;
  const char* name;
  const char* text;
};

// Searched linearly by find; a code missing from this table makes both lookups return
// "unrecognized error code".
constexpr ErrorText kErrors[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration",
     "invalid configuration argument"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle",
     "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
};

const ErrorText* find(cudaError_t e) {
  for (const ErrorText& t : kErrors)
    if (t.code == e) return &t;
  return nullptr;
}

}  // namespace

const char* cudaGetErrorString(cudaError_t error) {
  const ErrorText* t = find(error);
  return t ? t->text : "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error) {
  const ErrorText* t = find(error);
  return t ? t->name : "unrecognized error code";
}

// Reading clears this thread's stored error, so a second call returns cudaSuccess until fail
// records another failure; cudaPeekAtLastError reads without clearing.
cudaError_t cudaGetLastError(void) {
  const cudaError_t e = lastError;
  lastError = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError(void) { return lastError; }

namespace quarn::gpusim::detail {

// Simulated runtime calls pass their results through here; a success leaves the earlier failure
// stored, so cudaGetLastError reports the last failure rather than the last call.
cudaError_t fail(cudaError_t e) {
  if (e != cudaSuccess) lastError = e;
  return e;
}

}  // namespace quarn::gpusim::detail
