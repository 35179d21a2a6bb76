// Steps of a record's life that both distributed matrices take the same way,
// written once over either record (ParMatrixT::ParMatrixImpl,
// ParCSRMatrixT::ParCSRMatrixImpl): creation with a uniform partition and the
// entry write of an assembly. The records' fields stay each class's own.
#pragma once

#include <glog/logging.h>

#include <memory>

#include "communication/communication_tools.h"
#include "mat/Rebind.h"
#include "utils/Device.h"

namespace quarn {

// The empty form of a record that keeps nothing beyond its sizes and device.
struct NoEmptyLayOut {
  template <class Record>
  void operator()(Record&) const {}
};

// Points handle at a new record of rows x cols on device over comm. With both
// sizes >= 1 each gets one part per process and layOut(record, rowPartitioner,
// colPartitioner) finishes the record; otherwise the sizes are kept as passed,
// the partitioners have no parts and layOutEmpty(record) finishes it.
// Precondition: comm is a valid handle.
template <class Record, class GlobalIndex, class LayOut, class LayOutEmpty = NoEmptyLayOut>
void createUniform(std::shared_ptr<Record>& handle, GlobalIndex rows, GlobalIndex cols, const Device& device,
                   int comm, const LayOut& layOut, const LayOutEmpty& layOutEmpty = LayOutEmpty()) {
  rebind(handle, [&](Record& record) {
    record.comm = comm;
    record.rows = rows;
    record.cols = cols;
    record.device = device;
    if (rows < 1 || cols < 1) {
      layOutEmpty(record);
      return;
    }
    decltype(record.rowPartitioner) rowPartitioner, colPartitioner;
    rowPartitioner.create(rows, comu::commSize(comm));
    colPartitioner.create(cols, comu::commSize(comm));
    layOut(record, rowPartitioner, colPartitioner);
  });
}

// Stores entry (row, col) in the record's assembly store, combined by mode.
// Precondition (fatal check): the entry lies inside the rows x cols matrix, so
// it has an owning part and, for the CSR matrix, a column block.
template <class Record, class GlobalIndex, class Value, class Mode>
void storeEntry(Record& record, GlobalIndex row, GlobalIndex col, const Value& value, Mode mode) {
  CHECK(0 <= row && row < record.rows && 0 <= col && col < record.cols)
      << "setValue: entry (" << row << ", " << col << ") outside the " << record.rows << " x " << record.cols
      << " matrix";
  record.assemblyStore.setValue(row, col, value, mode);
}

}  // namespace quarn
