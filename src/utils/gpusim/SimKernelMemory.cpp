// Device memory while simulated kernels run.
//
// Allocations stay closed (PROT_NONE) during kernels too. When a kernel touches
// one, the access faults; the SIGSEGV handler finds the allocation in the
// ordered table, opens it and lets the access run again. At the kernel's end
// only the allocations it opened are closed, so a launch costs what it touches
// however many allocations are alive. Faults outside a kernel, on a guard page
// or on memory that is no live allocation go to the handler that was installed
// before ours, so they crash as they would without the simulator.
#include <glog/logging.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "utils/gpusim/SimState.h"

namespace {

using quarn::gpusim::detail::AllocationIter;
using quarn::gpusim::detail::Lock;
using quarn::gpusim::detail::State;
using quarn::gpusim::detail::StateMutex;
using quarn::gpusim::detail::state;

struct Opened {
  std::uintptr_t base;
  std::uint64_t id;
};

// The kernels running on this thread (a kernel may launch another). A plain
// int: the handler reads it first on any thread, and it needs no constructor
// there, which might allocate while a crashing thread holds the heap's lock.
thread_local int kernelDepth = 0;
// The allocations opened by this thread's outermost kernel.
thread_local std::vector<Opened> openedByKernel;

// Capacity kept ahead, so that the handler rarely has to grow the list.
constexpr std::size_t kOpenedReserve = 256;

struct sigaction previousAction;  // the SIGSEGV disposition before ours

bool openedHere(const AllocationIter& it) {
  for (const Opened& o : openedByKernel)
    if (o.base == it->first && o.id == it->second.id) return true;
  return false;
}

// Opens the allocation holding `address` for this thread's kernel. False when
// the fault is not ours to mend: no kernel runs here, this thread is inside the
// runtime (its lock is held), the address is no allocation's data, or this
// kernel already opened it (then the fault has another cause).
bool openForKernel(std::uintptr_t address) {
  if (kernelDepth == 0 || StateMutex::heldByThisThread()) return false;
  State& s = state();
  Lock lock(s.mutex);
  const AllocationIter it = quarn::gpusim::detail::locate(s, address);
  if (it == s.allocations.end() || address - it->first >= it->second.dataBytes) return false;
  if (openedHere(it)) return false;
  quarn::gpusim::detail::hold(it);
  openedByKernel.push_back(Opened{it->first, it->second.id});
  return true;
}

void passOn(int sig, siginfo_t* info, void* context) {
  if ((previousAction.sa_flags & SA_SIGINFO) != 0) {
    previousAction.sa_sigaction(sig, info, context);
  } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(sig);
  } else {
    // Nothing before ours: with the default restored, the access faults again
    // on return and ends the process as it would have without the simulator.
    signal(SIGSEGV, SIG_DFL);
  }
}

void onFault(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const bool mended = openForKernel(reinterpret_cast<std::uintptr_t>(info->si_addr));
  errno = savedErrno;
  if (!mended) passOn(sig, info, context);
}

}  // namespace

namespace quarn::gpusim::detail {

void installFaultHandler() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action = {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  PCHECK(sigaction(SIGSEGV, &action, &previousAction) == 0) << "installing the device memory fault handler";
  installed = true;
}

void enterKernel() {
  if (kernelDepth++ > 0) return;
  openedByKernel.clear();
  if (openedByKernel.capacity() < kOpenedReserve) openedByKernel.reserve(kOpenedReserve);
}

void leaveKernel() {
  if (--kernelDepth > 0) return;
  State& s = state();
  Lock lock(s.mutex);
  for (const Opened& o : openedByKernel) {
    // An allocation freed during the kernel is gone, or replaced by a newer one.
    const auto it = s.allocations.find(o.base);
    if (it != s.allocations.end() && it->second.id == o.id) letGo(it);
  }
  s.counters.openedByLastLaunch = static_cast<long>(openedByKernel.size());
  openedByKernel.clear();
}

}  // namespace quarn::gpusim::detail
