#include "mat/COOMatrix.h"

#include <glog/logging.h>

#include <istream>

#include "kernels/TypeLists.h"
#include "mat/MatrixMarketCoordinate.h"
#include "utils/LogLevel.h"

namespace quarn {

template <class Value, class RowIndex, class ColIndex>
COOMatrixT<Value, RowIndex, ColIndex>::COOMatrixT() : impl_(std::make_shared<COOMatrixImpl>()) {
  impl_->rowCount = 0;
  impl_->colCount = 0;
}

template <class Value, class RowIndex, class ColIndex>
void COOMatrixT<Value, RowIndex, ColIndex>::setSizes(RowIndex rowCount, ColIndex colCount) {
  impl_->rowCount = rowCount;
  impl_->colCount = colCount;
}

namespace {

// Takes a lock by trying a few times before blocking. The store's critical
// sections last well under a microsecond, while a blocked thread's sleep and
// wake-up cost microseconds (far more when cores are busy): without the tries,
// threads that meet a row insertion or a busy row would stall on it.
template <class TryLock, class Lock>
void lockTryingFirst(TryLock&& tryLock, Lock&& lock) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (tryLock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock();
}

}  // namespace

template <class Value, class RowIndex, class ColIndex>
auto COOMatrixT<Value, RowIndex, ColIndex>::rowSlot(RowIndex row) const -> const std::shared_ptr<RowMap>& {
  Shard& shard = impl_->shardOf(row);
  std::shared_mutex& mutex = shard.mutex;
  {
    lockTryingFirst([&mutex] { return mutex.try_lock_shared(); }, [&mutex] { mutex.lock_shared(); });
    std::shared_lock<std::shared_mutex> lock(mutex, std::adopt_lock);
    const auto it = shard.table.find(row);
    if (it != shard.table.end()) return it->second;
  }
  auto fresh = std::make_shared<RowMap>();  // made outside the exclusive lock
  lockTryingFirst([&mutex] { return mutex.try_lock(); }, [&mutex] { mutex.lock(); });
  std::unique_lock<std::shared_mutex> lock(mutex, std::adopt_lock);
  auto& slot = shard.table[row];  // another writer may have inserted it meanwhile
  if (!slot) slot = std::move(fresh);
  return slot;
}

template <class Value, class RowIndex, class ColIndex>
auto COOMatrixT<Value, RowIndex, ColIndex>::getRow(RowIndex row) const -> std::shared_ptr<RowMap> {
  return rowSlot(row);
}

template <class Value, class RowIndex, class ColIndex>
void COOMatrixT<Value, RowIndex, ColIndex>::setValue(RowIndex row, ColIndex col, const Value& value,
                                                     SetValueMode mode) {
  RowMap& rowMap = *rowSlot(row);  // table lock released here
  lockTryingFirst([&rowMap] { return rowMap.mutex.try_lock(); }, [&rowMap] { rowMap.mutex.lock(); });
  std::lock_guard<std::mutex> lock(rowMap.mutex, std::adopt_lock);
  if (mode == kSetValue) {
    rowMap.map[col] = value;
  } else if (mode == kAddValue) {
    auto it = rowMap.map.try_emplace(col, Value(0)).first;
    it->second += value;
  }
}

template <class Value, class RowIndex, class ColIndex>
void COOMatrixT<Value, RowIndex, ColIndex>::splitRows(const PartitionerT<RowIndex, int>& partitioner,
                                                      std::vector<COOMatrixT<Value, int, ColIndex>>& parts) const {
  LOG_IF(INFO, infoLogged()) << "begin splitRows";
  const int P = partitioner.getNumParts();
  const RowIndex N = partitioner.getGlobalSize();
  parts.resize(P);
  for (int p = 0; p < P; ++p) {
    const std::size_t perShard = static_cast<std::size_t>(partitioner.getPartSize(p)) / kShards + 1;
    for (auto& shard : parts[p].impl_->shards) shard.table.reserve(perShard);
  }
  for (const Shard& shard : impl_->shards) {
    for (const auto& [g, rowMap] : shard.table) {
      // Without parts N is 0, so every row is refused here.
      CHECK(0 <= g && g < N) << "splitRows: row " << g << " outside [0, " << N << ")";
      const int p = partitioner.getPartOwner(g);
      const int local = static_cast<int>(g - partitioner.getPartStart(p));
      parts[p].impl_->shardOf(local).table[local] = rowMap;
    }
  }
  LOG_IF(INFO, infoLogged()) << "finish splitRows";
}

template <class Value, class RowIndex, class ColIndex>
void COOMatrixT<Value, RowIndex, ColIndex>::loadFromStream(std::istream& is) {
  if (is.fail()) return;
  const CoordinateText<Value> text = readCoordinateText<Value>(is);
  setSizes(text.rows, text.cols);
  for (const auto& entry : text.entries) getRow(entry.row)->map[entry.col] = entry.value;
}

// The local store (int, int), the assembly store of long global indices and
// the per-part store (int, long); splitting serves the two assembly stores.
#define QUARN_INSTANTIATE_STORE(V, R, C)                                                          \
  template COOMatrixT<V, R, C>::COOMatrixT();                                                     \
  template void COOMatrixT<V, R, C>::setSizes(R, C);                                              \
  template auto COOMatrixT<V, R, C>::getRow(R) const -> std::shared_ptr<RowMap>;                  \
  template void COOMatrixT<V, R, C>::setValue(R, C, const V&, SetValueMode);
#define QUARN_INSTANTIATE_SPLIT(V, G) \
  template void COOMatrixT<V, G, G>::splitRows(const PartitionerT<G, int>&, std::vector<COOMatrixT<V, int, G>>&) const;
#define QUARN_INSTANTIATE(V, I)            \
  QUARN_INSTANTIATE_STORE(V, int, int)     \
  QUARN_INSTANTIATE_STORE(V, long, long)   \
  QUARN_INSTANTIATE_STORE(V, int, long)    \
  QUARN_INSTANTIATE_SPLIT(V, int)          \
  QUARN_INSTANTIATE_SPLIT(V, long)
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE
#undef QUARN_INSTANTIATE_SPLIT
#undef QUARN_INSTANTIATE_STORE

template void COOMatrixT<double, int, int>::loadFromStream(std::istream&);
template void COOMatrixT<Complex<double>, int, int>::loadFromStream(std::istream&);

}  // namespace quarn
