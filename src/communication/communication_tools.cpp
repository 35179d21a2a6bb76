#include "communication/communication_tools.h"

#include <glog/logging.h>

#include "kernels/AggregateData.h"
#include "kernels/TypeLists.h"

namespace quarn {
namespace comu {

namespace {

void checkRoot(const char* op, int root, int nprocs) {
  CHECK(root >= 0 && root < nprocs) << op << ": root " << root << " is not a process of the communicator of "
                                    << nprocs;
}

void checkOnePerProcess(const char* op, const char* what, std::size_t n, int nprocs) {
  CHECK(n == static_cast<std::size_t>(nprocs))
      << op << ": " << what << " holds " << n << " items, not one per process (" << nprocs << ")";
}

// The packed size of one item, checked against the int capacity of a stream.
template <class Value>
long checkedSize(const MatrixT<Value, int, MatrixLayoutRowMajor>& m) {
  const long size = getStreamSize(m);
  blockStreamCapacity(m.getRows(), m.getCols(), static_cast<long>(m.getRows()) * m.getCols(), size);
  return size;
}
template <class Value>
long checkedSize(const CSRMatrixT<Value, int>& m) {
  const long size = getStreamSize(m);
  blockStreamCapacity(m.getRows(), m.getCols(), m.getNnzs(), size);
  return size;
}
long checkedSize(const std::vector<TRDATA>& v) { return streamCapacity(getStreamSize(v)); }

// n elements from one device's array to another's; nothing when either is absent.
template <class T>
void copyArray(Device from, const T* src, const Device& to, T* dst, long n) {
  if (src != nullptr && dst != nullptr && n > 0) from.rawCopyTo(static_cast<std::size_t>(n) * sizeof(T), src, to, dst);
}

// The own block of a scatter or gather: a new matrix on recv's device with the
// block's shape and elements, copied directly from wherever the block lives.
template <class Value>
void copyBlock(const MatrixT<Value, int, MatrixLayoutRowMajor>& send, MatrixT<Value, int, MatrixLayoutRowMajor>& recv) {
  const MatrixT<Value, int, MatrixLayoutRowMajor> src = send;  // recv may be a handle of the block
  recv.create(src.getRows(), src.getCols(), recv.getDevice());
  const long bytes = static_cast<long>(src.getRows()) * src.getCols() * static_cast<long>(sizeof(Value));
  if (bytes > 0) src.getDevice().rawCopyTo(bytes, src.getData(), recv.getDevice(), recv.getData());
}

// The same for a CSR block, which keeps its shape even without entries (a copy
// of the matrix would not) and its row pointer whenever it has rows.
template <class Value>
void copyBlock(const CSRMatrixT<Value, int>& send, CSRMatrixT<Value, int>& recv) {
  const CSRMatrixT<Value, int> src = send;  // recv may be a handle of the block
  recv.create(src.getRows(), src.getCols(), src.getNnzs(), recv.getDevice());
  copyArray(src.getDevice(), src.getRowPtr(), recv.getDevice(), recv.getRowPtr(), src.getRows() + 1L);
  copyArray(src.getDevice(), src.getColIdx(), recv.getDevice(), recv.getColIdx(), src.getNnzs());
  copyArray(src.getDevice(), src.getValues(), recv.getDevice(), recv.getValues(), src.getNnzs());
}

std::vector<long> offsetsOf(const std::vector<long>& sizes) {
  std::vector<long> offsets(sizes.size() + 1, 0);
  for (std::size_t p = 0; p < sizes.size(); ++p) offsets[p + 1] = offsets[p] + sizes[p];
  return offsets;
}

}  // namespace

template <class T>
void stlmpi_scatter_stream(int comm, const std::vector<T>& send, T& recv, int root) {
  const int nprocs = commSize(comm);
  const int rank = commRank(comm);
  checkRoot("stlmpi_scatter_stream", root, nprocs);
  if (rank == root) checkOnePerProcess("stlmpi_scatter_stream", "send", send.size(), nprocs);

  // Sizes and regions are known on the root; a transport scatters them.
  std::vector<long> sizes(nprocs, 0);
  if (rank == root) {
    for (int p = 0; p < nprocs; ++p) {
      if (p != rank) sizes[p] = checkedSize(send[p]);
    }
  }
  const std::vector<long> offsets = offsetsOf(sizes);

  // The root packs every block but its own, in process order.
  Stream sendStream;
  if (rank == root) {
    sendStream.setCapacity(streamCapacity(offsets[nprocs]));
    for (int p = 0; p < nprocs; ++p) {
      if (p != rank) packStream(sendStream, send[p]);
    }
    copyBlock(send[rank], recv);
    return;
  }

  // Another process receives its region (offsets[rank], sizes[rank]) and unpacks it.
  Stream recvStream;
  recvStream.setCapacity(streamCapacity(sizes[rank]));
  recvStream.pushBack(nullptr, sizes[rank]);
  unpackStream(recvStream, recv);
}

template <class T>
void stlmpi_gather_stream(int comm, const T& send, std::vector<T>& recv, int root) {
  const int nprocs = commSize(comm);
  const int rank = commRank(comm);
  checkRoot("stlmpi_gather_stream", root, nprocs);
  const T source = send;  // send may be an entry of recv

  // Every process but the root packs its block; a transport gathers the sizes.
  std::vector<long> sizes(nprocs, 0);
  Stream sendStream;
  if (rank != root) {
    sizes[rank] = checkedSize(source);
    sendStream.setCapacity(streamCapacity(sizes[rank]));
    packStream(sendStream, source);
  }

  // The root receives the regions of the other processes at their offsets.
  const std::vector<long> offsets = offsetsOf(sizes);
  Stream recvStream;
  if (rank == root) {
    recvStream.setCapacity(streamCapacity(offsets[nprocs]));
    recvStream.pushBack(nullptr, offsets[nprocs]);
  }

  recv.resize(nprocs);
  if (rank != root) return;
  for (int p = 0; p < nprocs; ++p) {
    if (p == rank) {
      copyBlock(source, recv[p]);
    } else {
      unpackStream(recvStream, recv[p]);
    }
  }
}

template <class T>
void sparse_send_recv_stream(int comm, const std::vector<T>& send, std::vector<T>& recv,
                             std::vector<int>* /*sizes*/) {
  const int nprocs = commSize(comm);
  const int rank = commRank(comm);
  checkOnePerProcess("sparse_send_recv_stream", "send", send.size(), nprocs);

  // The own item is never sized or packed; its sizes stay 0.
  std::vector<long> sendSizes(nprocs, 0);
  std::vector<long> recvSizes(nprocs, 0);
  for (int p = 0; p < nprocs; ++p) {
    if (p != rank) sendSizes[p] = checkedSize(send[p]);
  }
  recvSizes[rank] = sendSizes[rank];  // a transport exchanges the others

  std::vector<Stream> sendStreams(nprocs);
  std::vector<Stream> recvStreams(nprocs);
  for (int p = 0; p < nprocs; ++p) {
    if (p == rank) continue;
    sendStreams[p].setCapacity(streamCapacity(sendSizes[p]));
    packStream(sendStreams[p], send[p]);
    recvStreams[p].setCapacity(streamCapacity(recvSizes[p]));
    recvStreams[p].pushBack(nullptr, recvSizes[p]);
  }

  recv.resize(nprocs);
  recv[rank] = send[rank];
  for (int p = 0; p < nprocs; ++p) {
    if (p != rank && recvSizes[p] > 0) unpackStream(recvStreams[p], recv[p]);
  }
}

template <class E>
void sparse_send_recv(int comm, const std::vector<std::vector<E>>& send, std::vector<std::vector<E>>& recv,
                      bool sizesKnown) {
  const int nprocs = commSize(comm);
  const int rank = commRank(comm);
  checkOnePerProcess("sparse_send_recv", "send", send.size(), nprocs);
  if (sizesKnown) {
    CHECK(recv.size() >= static_cast<std::size_t>(nprocs))
        << "sparse_send_recv: sizes known, but recv holds " << recv.size() << " lists for " << nprocs
        << " processes";
  } else {
    // Counts: a transport hands every process the counts addressed to it.
    std::vector<long> sendCounts(nprocs, 0);
    std::vector<long> recvCounts(nprocs, 0);
    for (int p = 0; p < nprocs; ++p) sendCounts[p] = static_cast<long>(send[p].size());
    recvCounts[rank] = sendCounts[rank];
    recv.resize(nprocs);
    for (int p = 0; p < nprocs; ++p) recv[p].resize(recvCounts[p]);
  }
  if (&send[rank] != &recv[rank]) recv[rank] = send[rank];
}

#define QUARN_COMU_CSR_COLLECTIVES(Value, Index)                                                              \
  template void stlmpi_scatter_stream(int, const std::vector<CSRMatrixT<Value, Index>>&,                      \
                                      CSRMatrixT<Value, Index>&, int);                                        \
  template void stlmpi_gather_stream(int, const CSRMatrixT<Value, Index>&, std::vector<CSRMatrixT<Value, Index>>&, \
                                     int);                                                                    \
  template void sparse_send_recv_stream(int, const std::vector<CSRMatrixT<Value, Index>>&,                    \
                                        std::vector<CSRMatrixT<Value, Index>>&, std::vector<int>*);
QUARN_FOR_EACH_VALUE(QUARN_COMU_CSR_COLLECTIVES, int)
#undef QUARN_COMU_CSR_COLLECTIVES

#define QUARN_COMU_DENSE_COLLECTIVES(Value, Index)                                                            \
  template void stlmpi_scatter_stream(int, const std::vector<MatrixT<Value, Index, MatrixLayoutRowMajor>>&,   \
                                      MatrixT<Value, Index, MatrixLayoutRowMajor>&, int);                     \
  template void stlmpi_gather_stream(int, const MatrixT<Value, Index, MatrixLayoutRowMajor>&,                 \
                                     std::vector<MatrixT<Value, Index, MatrixLayoutRowMajor>>&, int);
QUARN_FOR_EACH_VALUE(QUARN_COMU_DENSE_COLLECTIVES, int)
#undef QUARN_COMU_DENSE_COLLECTIVES

template void sparse_send_recv_stream(int, const std::vector<MatrixT<AggregateData<int>, int, MatrixLayoutRowMajor>>&,
                                      std::vector<MatrixT<AggregateData<int>, int, MatrixLayoutRowMajor>>&,
                                      std::vector<int>*);
template void sparse_send_recv_stream(int, const std::vector<std::vector<TRDATA>>&,
                                      std::vector<std::vector<TRDATA>>&, std::vector<int>*);
template void sparse_send_recv(int, const std::vector<std::vector<DATA>>&, std::vector<std::vector<DATA>>&,
                               bool);
template void sparse_send_recv(int, const std::vector<std::vector<int>>&, std::vector<std::vector<int>>&, bool);

}  // namespace comu
}  // namespace quarn
