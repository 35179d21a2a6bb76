// The Ruge-Stueben operation group and the gathered Ruge-Stueben level
// transfer with its four registrations. The interpolation's size line carries
// this file as its source.
#include "precond/ParLevelTransferRugeStuben.h"

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "kernels/SpLevelTransferOps.h"
#include "mat/CSRMatrixViews.h"
#include "operators/OperatorInstances.h"
#include "mat/CrossData.h"
#include "precond/ReleaseOnExit.h"
#include "utils/FactoryRegisterer.h"

namespace quarn {

namespace {

// S as the kernels read it: S shares A's pattern entry for entry, so A's row
// pointer and columns stand for S's own (also when S, without entries, has none).
template <class V>
COT_CSRRawMat<int, int> strengthView(const CSRMatrixT<V, int>& A, const CSRMatrixT<int, int>& S) {
  const COT_CSRRawMat<V, int> a = csrView(A);
  return COT_CSRRawMat<int, int>{a.nrows, a.ncols, a.nnz, a.row_begin, a.row_end, a.col, S.getValues()};
}

}  // namespace

template <class V, class G, class L>
void LevelTransferOps_RS<V, G, L>::connect(const LocalMatrix& A, Real eps_strong, Strength& S, Markers& cf) {
  const Device device = A.getDevice();
  const int n = A.getRows();
  A.copyStructure(S);
  cf.resize(n, 1, device);
  cf.fill(kMarkerUndecided);
  if (n == 0) return;
  SpLevelTransferOps<V, G, L>::rs_connect(device, csrView(A), eps_strong, strengthView(A, S), cf.getData());
}

template <class V, class G, class L>
void LevelTransferOps_RS<V, G, L>::cfsplit(const LocalMatrix& A, const Strength& S, Markers& cf) {
  const Device device = A.getDevice();
  const int n = A.getRows();
  // The kernel caps every measure at n - 1, so tables of n + 1 and n entries hold them all.
  Markers weights(n, device), bucketStart(n + 1, device), bucketSize(n, device), order(n, device),
      position(n, device);
  cf.resize(n, 1, device);
  if (n == 0) return;
  // A new coarse point turns fine the points that depend strongly on it, and a
  // point's weight counts those that depend strongly on it: the splitting's
  // neighbour lists are the transpose of S's strong entries, not A's pattern
  // (weakly coupled fine points would get no coarse point to interpolate from).
  const COT_CSRRawMat<int, int> s = strengthView(A, S);
  const CSRMatrixT<int, int> dependents = CSRMatrixT<int, int>::build(
      n, n, device,
      [&](CSRMatrixT<int, int>& T) {
        SpLevelTransferOps<V, G, L>::rs_strong_transpose(device, s, {n, n, 0, T.getRowPtr(), T.getRowPtr() + 1});
      },
      [&](CSRMatrixT<int, int>& T) {
        SpLevelTransferOps<V, G, L>::rs_strong_transpose(device, s, csrView(T));
      });
  const COT_CSRRawMat<int, int> lists{s.nrows, s.ncols, dependents.getNnzs(), dependents.getRowPtr(),
                                      dependents.getRowPtr() + 1, dependents.getColIdx(), s.val};
  SpLevelTransferOps<V, G, L>::rs_cfsplit(device, csrView(A), lists, cf.getData(), weights.getData(),
                                          bucketStart.getData(), bucketSize.getData(), order.getData(),
                                          position.getData());
}

template <class V, class G, class L>
void LevelTransferOps_RS<V, G, L>::interpolation(const LocalMatrix& A, const Strength& S, const Markers& cf,
                                                 bool do_trunc, Real eps_trunc, int& nc, LocalMatrix& P) {
  Device device = A.getDevice();
  const int n = A.getRows();
  MatrixT<V, int> lower, upper;
  if (n > 0) {
    lower.create(n, 1, device);
    upper.create(n, 1, device);
  }
  Markers coarseIndex(n, device);
  P.create(n, n, 0, device);
  // The sizing pass writes n + 1 row pointers also for n = 0, where P itself has none.
  Markers spareRowPtr;
  int* rowPtr = P.getRowPtr();
  if (rowPtr == nullptr) {
    spareRowPtr.create(1, 1, device);
    rowPtr = spareRowPtr.getData();
  }
  CrossData<int> counter(device, 0);
  const COT_CSRRawMat<V, int> sizing{n, n, 0, rowPtr, rowPtr + 1, nullptr, nullptr};
  const COT_CSRRawMat<V, int> a = csrView(A);
  const COT_CSRRawMat<int, int> s = strengthView(A, S);
  SpLevelTransferOps<V, G, L>::rs_interpolation(device, a, s, cf.getData(), sizing, counter.device_data.getData(),
                                                do_trunc ? 1 : 0, eps_trunc, coarseIndex.getData(), lower.getData(),
                                                upper.getData());
  counter.toHost();
  nc = counter.host_data.getData()[0];
  int nnz = 0;
  device.rawCopyTo(sizeof(int), rowPtr + n, Device(0, 0), &nnz);
  LOG(INFO) << "num nodes " << n << ", the naggr is " << nc << ", the nnz of P is " << nnz;
  P.resize(n, nc, device);  // keeps the row pointer; 0 columns without a coarse point
  P.resizeNnz(nnz, 0);
  if (nnz > 0) {
    SpLevelTransferOps<V, G, L>::rs_interpolation(device, a, s, cf.getData(), csrView(P),
                                                  counter.device_data.getData(), do_trunc ? 1 : 0, eps_trunc,
                                                  coarseIndex.getData(), lower.getData(), upper.getData());
  }
}

template <class V, class G, class L>
void SeqLevelTransferRugeStuben_T<V, G, L>::create(const nlohmann::json& params) {
  if (!params.is_object()) return;
  if (params.contains("eps_strong")) eps_strong = params.at("eps_strong").get<double>();
  if (params.contains("do_trunc")) do_trunc = params.at("do_trunc").get<bool>();
  if (params.contains("eps_trunc")) eps_trunc = params.at("eps_trunc").get<double>();
}

template <class V, class G, class L>
void SeqLevelTransferRugeStuben_T<V, G, L>::transfer_operators(const Matrix& A, Matrix& P, Matrix& R) {
  using Real = typename Ops::Real;
  if (!impl) impl = std::make_shared<Impl>();
  ReleaseOnExit<Impl> release{impl, keep_impl};
  Impl& work = *impl;
  work.A_local = A.gather(0);
  if (A.getRows() > 0 && work.A_local.getNnzs() == 0) {
    // No entry, so no strong connection: every row is fine and none is coarse.
    work.P_local = CSRMatrixT<V, int>();
  } else {
    work.A_local.sortRows();
    Ops::connect(work.A_local, static_cast<Real>(eps_strong), work.strong, work.cf);
    Ops::cfsplit(work.A_local, work.strong, work.cf);
    Ops::interpolation(work.A_local, work.strong, work.cf, do_trunc, static_cast<Real>(eps_trunc), work.naggr,
                       work.P_local);
    work.P_local.sortRows();
  }
  distributeTransfer(A, work.P_local, P, R);
}

template class LevelTransferOps_RS<float, long, int>;
template class LevelTransferOps_RS<double, long, int>;
template class LevelTransferOps_RS<Complex<float>, long, int>;
template class LevelTransferOps_RS<Complex<double>, long, int>;
template class LevelTransferOps_RS<float, int, int>;
template class LevelTransferOps_RS<double, int, int>;
#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, SeqLevelTransferRugeStuben_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParLevelTransferT, LevelTransferRugeStubenSeq, SeqLevelTransferRugeStuben_T,
                                    int64_t, int);

}  // namespace quarn
