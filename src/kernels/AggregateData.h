// The claim record of the parallel aggregation: process rank that owns the
// claimed row, the row's local number there, and the claiming aggregate. Records
// move between devices and processes as raw bytes, so the three fields follow
// one another without padding (12 bytes for int, 24 for long).
#pragma once

#include <type_traits>

namespace quarn {

template <class Index>
struct AggregateData {
  Index rank;
  Index index;
  Index aggregate;
};

static_assert(sizeof(AggregateData<int>) == 3 * sizeof(int), "AggregateData<int> must be 12 bytes");
static_assert(sizeof(AggregateData<long>) == 3 * sizeof(long), "AggregateData<long> must be 24 bytes");
static_assert(std::is_trivially_copyable<AggregateData<int>>::value, "records are copied as raw bytes");

}  // namespace quarn
