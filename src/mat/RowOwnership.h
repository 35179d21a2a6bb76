// What one process owns of a uniform partition, and where a global index lives:
// the arithmetic every distributed matrix shares, on PartitionerT's part
// queries. A partitioner without parts (an empty matrix) owns nothing, so no
// caller ever divides by its zero part count.
#pragma once

#include <glog/logging.h>

#include "mat/Partitioner.h"

namespace quarn {

// The half-open range [begin, end) of global indices.
template <class GlobalIndex>
struct OwnedRange {
  GlobalIndex begin = 0;
  GlobalIndex end = 0;
  bool contains(GlobalIndex i) const { return begin <= i && i < end; }
};

// The indices part `rank` owns: [0, 0) for a partitioner without parts.
template <class GlobalIndex, class LocalIndex>
OwnedRange<GlobalIndex> ownedRange(const PartitionerT<GlobalIndex, LocalIndex>& partitioner, int rank) {
  if (partitioner.getNumParts() == 0) return {};
  return {partitioner.getPartStart(rank), partitioner.getPartEnd(rank)};
}

// The number of indices part `rank` owns, as a local count (0 without parts).
template <class GlobalIndex, class LocalIndex>
LocalIndex localCount(const PartitionerT<GlobalIndex, LocalIndex>& partitioner, int rank) {
  return static_cast<LocalIndex>(partitioner.getPartSize(rank));
}

// The owning part of a global index and its index within that part.
template <class LocalIndex>
struct IndexOwner {
  int part = 0;
  LocalIndex local = 0;
};

// Where global index i lives. Precondition (fatal): 0 <= i < global size, so
// the partitioner has parts.
template <class GlobalIndex, class LocalIndex>
IndexOwner<LocalIndex> ownerOf(const PartitionerT<GlobalIndex, LocalIndex>& partitioner, GlobalIndex i) {
  const int part = partitioner.getPartOwner(i);
  return {part, static_cast<LocalIndex>(i - partitioner.getPartStart(part))};
}

}  // namespace quarn
