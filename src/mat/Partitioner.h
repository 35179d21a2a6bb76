// The uniform block partition of N global indices into P contiguous parts: with
// q = N / P and r = N % P the first r parts hold q + 1 indices, the others q.
// Every distributed object applies this one rule to its rows and columns. The
// handle shares an immutable record {numParts, globalSize}.
#pragma once

#include <memory>

namespace quarn {

template <class GlobalIndex, class LocalIndex>
class PartitionerT {
 public:
  struct PartitionImpl {
    int numParts = 0;
    GlobalIndex globalSize = 0;
  };

  // No parts and no indices: P and N may be read and compared; every part
  // query answers 0.
  PartitionerT() : impl_(std::make_shared<PartitionImpl>()) {}

  // A new record of globalSize indices in numParts parts (callers pass the
  // process count). globalSize >= 0, numParts >= 1.
  void create(GlobalIndex globalSize, int numParts);

  int getNumParts() const { return impl_->numParts; }
  GlobalIndex getGlobalSize() const { return impl_->globalSize; }

  // Size, first index and one past the last index of part p, 0 <= p < P.
  GlobalIndex getPartSize(int p) const;
  GlobalIndex getPartStart(int p) const;
  GlobalIndex getPartEnd(int p) const { return getPartStart(p) + getPartSize(p); }
  // The part holding global index i, 0 <= i < N (fatal otherwise).
  int getPartOwner(GlobalIndex i) const;

  friend bool operator==(const PartitionerT& a, const PartitionerT& b) {
    return a.getNumParts() == b.getNumParts() && a.getGlobalSize() == b.getGlobalSize();
  }
  friend bool operator!=(const PartitionerT& a, const PartitionerT& b) { return !(a == b); }

 private:
  std::shared_ptr<const PartitionImpl> impl_;
};

extern template class PartitionerT<int, int>;
extern template class PartitionerT<long, int>;

}  // namespace quarn
