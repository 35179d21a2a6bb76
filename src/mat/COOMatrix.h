// The coordinate assembly store: entries keyed by (row, column), written from
// any number of threads, later split by owner part or read into a CSR matrix.
// Host memory only. A handle shares its record; there is no deep copy.
//
// Locking: the table of rows is kept in shards by row number, each with its own
// lock, so threads writing different rows do not meet on one lock. An update
// finds an existing row under a shared lock of its shard (the exclusive lock
// only to insert a new row), then takes that row's mutex to write the entry,
// never both at once. Rows are never removed or replaced while
// writers run, so the row is reached through the table's own handle, without a
// count of its own. Splitting, reading and converting take no row mutex and
// must run after the writers finished.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "mat/Partitioner.h"

namespace quarn {

template <class Value, class Index>
class CSRMatrixT;

// How an assembly update treats an existing entry. Other values change no entry
// (but still enter the row).
enum SetValueMode : int { kSetValue = 0, kAddValue = 1 };

// One row of the store: its entries by column and the mutex that guards them.
template <class Key, class Value>
struct MapWithLockType {
  std::unordered_map<Key, Value> map;
  std::mutex mutex;
};

template <class Value, class RowIndex, class ColIndex>
class COOMatrixT {
 public:
  using RowMap = MapWithLockType<ColIndex, Value>;

  // Rows by number, the part of the table whose row numbers share their low
  // bits; a row map may belong to two stores at once (splitRows). One cache
  // line each, so that the locks of two shards never share one.
  struct alignas(64) Shard {
    std::unordered_map<RowIndex, std::shared_ptr<RowMap>> table;
    std::shared_mutex mutex;  // shared to find a row in table, exclusive to insert one
  };
  static constexpr std::size_t kShards = 32;

  struct COOMatrixImpl {
    std::array<Shard, kShards> shards;
    RowIndex rowCount = -1;  // rows that a conversion produces
    ColIndex colCount = -1;  // the converted matrix's column count

    Shard& shardOf(RowIndex row) { return shards[static_cast<std::size_t>(row) % kShards]; }
    std::size_t size() const {
      std::size_t n = 0;
      for (const Shard& shard : shards) n += shard.table.size();
      return n;
    }
  };

  // A new empty store with row and column count 0.
  COOMatrixT();

  RowIndex getRowCount() const { return impl_->rowCount; }
  ColIndex getColCount() const { return impl_->colCount; }
  // The counts of the matrix a conversion produces; entries are not bounded by them.
  void setSizes(RowIndex rowCount, ColIndex colCount);
  // Number of rows in the table, entry-less ones included.
  std::size_t getNumRows() const { return impl_->size(); }

  // The row map of row, created empty when absent (safe from several threads).
  std::shared_ptr<RowMap> getRow(RowIndex row) const;

  // Calls f(row, rowMap) for every row of the table, in the table's own order.
  // Takes no lock: the writers must have finished.
  template <class F>
  void forEachRow(F&& f) const {
    for (const Shard& shard : impl_->shards) {
      for (const auto& entry : shard.table) f(entry.first, static_cast<const RowMap&>(*entry.second));
    }
  }

  // The assembly update, safe from several threads: mode kSetValue assigns,
  // kAddValue adds (an absent entry starting from zero), others change nothing.
  void setValue(RowIndex row, ColIndex col, const Value& value, SetValueMode mode);

  // Hands every row to the part that owns it, at its local row number; the
  // entries are shared, not copied. Each row lies in [0, N) of a partitioner
  // with parts (fatal otherwise). Logs "begin splitRows" and "finish splitRows".
  void splitRows(const PartitionerT<RowIndex, int>& partitioner,
                 std::vector<COOMatrixT<Value, int, ColIndex>>& parts) const;

  // Rows 0 .. row count - 1 into out (a host matrix without entry arrays once
  // resized to the row count), entries in row-map order; rows beyond the count
  // stay behind. Every column must lie in [0, column count) (fatal). An empty
  // store, or a row count of 0, leaves out as it was (RowIndex int only).
  void toCSR(CSRMatrixT<Value, int>& out) const;

  // Reads Matrix Market coordinate text (mat/MatrixMarketCoordinate.h) into
  // this store: counts from the size line, entry (row - 1, col - 1) = value.
  // Malformed text raises std::runtime_error and changes nothing; a stream
  // already failed changes nothing.
  void loadFromStream(std::istream& is);

 private:
  template <class, class, class>
  friend class COOMatrixT;

  // The table's handle of row's map, inserted empty when absent; valid until
  // the table loses the row (never while writers run).
  const std::shared_ptr<RowMap>& rowSlot(RowIndex row) const;

  std::shared_ptr<COOMatrixImpl> impl_;
};

}  // namespace quarn
