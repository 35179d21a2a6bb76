// Devices and streams of the simulated CUDA runtime, and the state and test
// hooks they share with memory and launches.
#include <glog/logging.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "utils/gpusim/SimState.h"

namespace {

using quarn::gpusim::detail::fail;
using quarn::gpusim::detail::Lock;
using quarn::gpusim::detail::State;
using quarn::gpusim::detail::state;

// As in CUDA, the current device belongs to the host thread.
thread_local int currentDevice = 0;

thread_local bool holdsState = false;

}  // namespace

namespace quarn::gpusim::detail {

void StateMutex::lock() {
  mutex_.lock();
  holdsState = true;
}

void StateMutex::unlock() {
  holdsState = false;
  mutex_.unlock();
}

bool StateMutex::heldByThisThread() { return holdsState; }

State& state() {
  // Never destroyed: library objects freeing device memory from static
  // destructors at exit must still find it.
  static State* s = new State;
  return *s;
}

int deviceCount(State& s) {
  if (s.deviceCount < 0) {
    const char* env = std::getenv("QUARN_SIM_GPUS");
    int count = 0;
    if (env != nullptr && *env != '\0') {
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(env, &end, 10);
      // A mistyped value would silently mean "no GPU": refuse it instead. The
      // count stays unread, so every later query refuses it alike.
      if (!(errno == 0 && *end == '\0' && n >= 0 && n <= 1024)) {
        throw std::invalid_argument(std::string("QUARN_SIM_GPUS must be a device count, got '") + env + "'");
      }
      count = static_cast<int>(n);
    }
    s.deviceCount = count;
  }
  return s.deviceCount;
}

cudaError_t streamDevice(State& s, cudaStream_t stream, int* device) {
  if (stream == nullptr) {
    const int n = deviceCount(s);
    if (n == 0) return cudaErrorNoDevice;
    // The count may have been lowered by a test after this thread chose a device.
    if (currentDevice >= n) return cudaErrorInvalidDevice;
    *device = currentDevice;
    return cudaSuccess;
  }
  const auto it = s.streams.find(stream);
  if (it == s.streams.end() || !it->second->alive) return cudaErrorInvalidResourceHandle;
  *device = it->second->device;
  return cudaSuccess;
}

}  // namespace quarn::gpusim::detail

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return fail(cudaErrorInvalidValue);
  State& s = state();
  Lock lock(s.mutex);
  *count = quarn::gpusim::detail::deviceCount(s);
  return fail(*count == 0 ? cudaErrorNoDevice : cudaSuccess);
}

cudaError_t cudaSetDevice(int device) {
  State& s = state();
  Lock lock(s.mutex);
  const int n = quarn::gpusim::detail::deviceCount(s);
  if (n == 0) return fail(cudaErrorNoDevice);
  if (device < 0 || device >= n) return fail(cudaErrorInvalidDevice);
  currentDevice = device;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  State& s = state();
  Lock lock(s.mutex);
  *device = currentDevice;
  return fail(quarn::gpusim::detail::deviceCount(s) == 0 ? cudaErrorNoDevice : cudaSuccess);
}

// Work runs synchronously, so synchronising only validates and counts.
cudaError_t cudaDeviceSynchronize(void) { return cudaStreamSynchronize(nullptr); }

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  int device = 0;
  const cudaError_t e = quarn::gpusim::detail::streamDevice(s, stream, &device);
  if (e != cudaSuccess) return fail(e);
  ++s.counters.synchronizations;
  return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) {
  if (pStream == nullptr) return fail(cudaErrorInvalidValue);
  State& s = state();
  Lock lock(s.mutex);
  int device = 0;
  const cudaError_t e = quarn::gpusim::detail::streamDevice(s, nullptr, &device);
  if (e != cudaSuccess) return fail(e);
  auto stream = std::make_unique<CUstream_st>(CUstream_st{device, true});
  *pStream = stream.get();
  s.streams.emplace(stream.get(), std::move(stream));
  ++s.liveStreams;
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  const auto it = s.streams.find(stream);  // the null stream is never found
  if (it == s.streams.end() || !it->second->alive) return fail(cudaErrorInvalidResourceHandle);
  it->second->alive = false;
  --s.liveStreams;
  return cudaSuccess;
}

namespace quarn::gpusim {

Counters counters() {
  State& s = state();
  Lock lock(s.mutex);
  return s.counters;
}

void resetCounters() {
  State& s = state();
  Lock lock(s.mutex);
  s.counters = Counters{};
}

LaunchRecord lastLaunch() {
  State& s = state();
  Lock lock(s.mutex);
  return s.lastLaunch;
}

void failNextAllocation(cudaError_t e) {
  State& s = state();
  Lock lock(s.mutex);
  s.failNextAllocation = e;
}

void failNextLaunch(cudaError_t e) {
  State& s = state();
  Lock lock(s.mutex);
  s.failNextLaunch = e;
}

namespace {

// With the mutex held. The count may change only while nothing belongs to a
// device that may cease to exist.
void requireNothingAlive(State& s, const char* hook) {
  CHECK(s.allocations.empty() && s.liveStreams == 0)
      << hook << " with " << s.allocations.size() << " allocation(s) and " << s.liveStreams << " stream(s) alive";
}

}  // namespace

void setDeviceCount(int n) {
  CHECK_GE(n, 0);
  State& s = state();
  Lock lock(s.mutex);
  requireNothingAlive(s, "setDeviceCount");
  s.deviceCount = n;
}

void rereadDeviceCount() {
  State& s = state();
  Lock lock(s.mutex);
  requireNothingAlive(s, "rereadDeviceCount");
  s.deviceCount = -1;
}

}  // namespace quarn::gpusim
