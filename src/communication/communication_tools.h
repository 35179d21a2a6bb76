// Collectives over a communicator in their one-process form: the per-process
// sizes, streams and loops are kept, the calling process is rank 0 of 1, and its
// own item is handed over directly; the branches for other processes are where
// a transport slots in. Every function takes the communicator first and does
// not use it.
#pragma once

#include <vector>

#include "communication/PackedCSRMatrix.h"
#include "communication/PackedMatrix.h"
#include "communication/Stream.h"

namespace quarn {
namespace comu {

// The number of processes of comm and the calling process's rank in it.
inline int commSize(int /*comm*/) { return 1; }
inline int commRank(int /*comm*/) { return 0; }

// The request and answer record of the owner lookup: an id and a rank.
struct DATA {
  int id;
  int rank;
};
static_assert(sizeof(DATA) == 8, "DATA travels as two ints");

// Hands recv a copy of this process's block of send (one block per process, on
// root 0). recv becomes a new matrix on the device it had, sharing nothing.
// Instances: CSRMatrixT<Value, int> and MatrixT<Value, int, MatrixLayoutRowMajor>
// for the six value types. A CSR block keeps its shape even without entries.
template <class T>
void stlmpi_scatter_stream(int comm, const std::vector<T>& send, T& recv, int root);

// recv gets one entry per process; on root 0 entry p becomes a copy of process
// p's send, a new matrix on the device that entry had (the host for a new one).
template <class T>
void stlmpi_gather_stream(int comm, const T& send, std::vector<T>& recv, int root);

// Personalised exchange of packed items, send[p] addressed to process p (one per
// process). recv gets one item per process; the own item is handed over by
// assignment (a matrix handle is shared, a record list copied). sizes is unused.
// Instances: CSRMatrixT<Value, int> for the six value types,
// MatrixT<AggregateData<int>, int, MatrixLayoutRowMajor>, std::vector<TRDATA>.
template <class T>
void sparse_send_recv_stream(int comm, const std::vector<T>& send, std::vector<T>& recv,
                             std::vector<int>* sizes);

// Personalised exchange of element lists, one per process. sizesKnown: recv
// already holds one list per process of the size that arrives (the own list
// still takes send's length). Instances: DATA, int.
template <class E>
void sparse_send_recv(int comm, const std::vector<std::vector<E>>& send, std::vector<std::vector<E>>& recv,
                      bool sizesKnown);

}  // namespace comu
}  // namespace quarn
