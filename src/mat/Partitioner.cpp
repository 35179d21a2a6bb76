/*
 * Creates and queries the uniform block partition declared in the header. create checks N and P
 * and stores them in a new shared record. Each part query derives its answer from q = N / P and r
 * = N % P alone, so no per-part table is kept and copies of a partitioner share one record.
 */
#include "mat/Partitioner.h"

#include <glog/logging.h>

namespace quarn {

template <class GlobalIndex, class LocalIndex>
void PartitionerT<GlobalIndex, LocalIndex>::create(GlobalIndex globalSize, int numParts) {
  CHECK(globalSize >= 0) << "create: negative global size " << globalSize;
  CHECK(numParts >= 1) << "create: a partition needs at least one part, got " << numParts;
  // A new record is built and then swapped in, so handles copied earlier keep their old sizes.
  auto impl = std::make_shared<PartitionImpl>();
  impl->numParts = numParts;
  impl->globalSize = globalSize;
  impl_ = std::move(impl);
}

// Without parts there is nothing to divide by: every part is empty at 0.
template <class GlobalIndex, class LocalIndex>
GlobalIndex PartitionerT<GlobalIndex, LocalIndex>::getPartSize(int p) const {
  const GlobalIndex P = impl_->numParts;
  if (P == 0) return 0;
  // Example: N = 10, P = 3 gives q = 3 and r = 1, so part 0 holds 4 indices and parts 1 and 2 hold
  // 3 each.
  const GlobalIndex q = impl_->globalSize / P, r = impl_->globalSize % P;
  return p < r ? q + 1 : q;
}

template <class GlobalIndex, class LocalIndex>
GlobalIndex PartitionerT<GlobalIndex, LocalIndex>::getPartStart(int p) const {
  const GlobalIndex P = impl_->numParts;
  if (P == 0) return 0;
  const GlobalIndex q = impl_->globalSize / P, r = impl_->globalSize % P;
  // For N = 10 and P = 3 the starts are 0, 4 and 7.
  return p < r ? p * (q + 1) : r * (q + 1) + (p - r) * q;
}

// Past b = r (q + 1) every part has q >= 1 indices, since i < N guarantees q > 0 there.
template <class GlobalIndex, class LocalIndex>
int PartitionerT<GlobalIndex, LocalIndex>::getPartOwner(GlobalIndex i) const {
  const GlobalIndex N = impl_->globalSize;
  CHECK(0 <= i && i < N) << "getPartOwner: index " << i << " outside [0, " << N << ")";
  const GlobalIndex P = impl_->numParts;
  const GlobalIndex q = N / P, r = N % P;
  const GlobalIndex b = r * (q + 1);
  // For N = 10 and P = 3, b = 4, so i = 8 maps to part 1 + (8 - 4) / 3 = 2.
  return static_cast<int>(i < b ? i / (q + 1) : r + (i - b) / q);
}

template class PartitionerT<int, int>;
template class PartitionerT<long, int>;

}  // namespace quarn
