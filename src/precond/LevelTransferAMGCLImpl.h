// The amgcl side of the level transfers through amgcl: conversions between
// the library's host CSR matrices and amgcl's, and the transfer bodies. Only
// the units LevelTransferAMGCL<Type>.cpp (and tests) include it, so amgcl and
// Boost stay out of the installed headers.
#pragma once

#include <amgcl/backend/builtin.hpp>
#include <amgcl/coarsening/ruge_stuben.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "precond/LevelTransferAMGCL.h"
#include "precond/LevelTransferAMGCLCoarsening.h"

namespace quarn {

namespace amgclbridge {

template <class T>
using Crs = typename amgcl::backend::builtin<T>::matrix;

// The two progress lines, written from LevelTransferAMGCL.cpp (their source).
void logSmoothAggregationLevel(long rows, double eps, int block_size, double relax);
void logBeginInterpolator(long rows, long cols);

// H (a host matrix with its row pointer) in amgcl's form, 64-bit indices.
template <class T>
Crs<T> fromHost(const CSRMatrixT<T, int>& H) {
  Crs<T> Ac;
  const std::size_t rows = static_cast<std::size_t>(H.getRows());
  const int* ptr = H.getRowPtr();
  Ac.nrows = rows;
  Ac.ncols = static_cast<std::size_t>(H.getCols());
  Ac.nnz = static_cast<std::size_t>(ptr[rows]);
  Ac.ptr = new std::ptrdiff_t[rows + 1];
  Ac.col = new std::ptrdiff_t[Ac.nnz];
  Ac.val = new T[Ac.nnz];
  Ac.ptr[0] = ptr[0];
  for (std::size_t i = 0; i < rows; ++i) {
    Ac.ptr[i + 1] = ptr[i + 1];
    for (int j = ptr[i]; j < ptr[i + 1]; ++j) {
      Ac.col[j] = H.getColIdx()[j];
      Ac.val[j] = H.getValues()[j];
    }
  }
  return Ac;
}

// The steps both transfers share around amgcl's prolongation: gather, host
// copy, announce(H) and the "Begin" line, amgcl copy, prolongation(Ac),
// sorted rows, conversion, distribution on A's device and R = P^T. A level
// without entries never reaches amgcl.
template <class T, class G, class L, class Announce, class Prolongation>
void transferThroughAmgcl(const ParCSRMatrixT<T, G, L>& A, ParCSRMatrixT<T, G, L>& P, ParCSRMatrixT<T, G, L>& R,
                          Announce&& announce, Prolongation&& prolongation);

}  // namespace amgclbridge

// m as a new host CSR matrix (no arrays without rows, no entry arrays without
// entries). Precondition: m's sizes and indices fit in int.
template <class From, class To>
CSRMatrixT<To, int> amgcl2quarn(const typename amgcl::backend::builtin<From>::matrix& m) {
  const int rows = static_cast<int>(m.nrows), cols = static_cast<int>(m.ncols), nnz = static_cast<int>(m.nnz);
  CSRMatrixT<To, int> out;
  out.create(rows, cols, nnz, Device(0, 0));
  if (rows > 0) {
    for (int i = 0; i <= rows; ++i) out.getRowPtr()[i] = static_cast<int>(m.ptr[i]);
  }
  for (int k = 0; k < nnz; ++k) {
    out.getColIdx()[k] = static_cast<int>(m.col[k]);
    out.getValues()[k] = static_cast<To>(m.val[k]);
  }
  return out;
}

namespace amgclbridge {

template <class T, class G, class L, class Announce, class Prolongation>
void transferThroughAmgcl(const ParCSRMatrixT<T, G, L>& A, ParCSRMatrixT<T, G, L>& P, ParCSRMatrixT<T, G, L>& R,
                          Announce&& announce, Prolongation&& prolongation) {
  const CSRMatrixT<T, int> H = A.gather(0).toDevice(Device(0, 0));
  if (H.getNnzs() <= 0) {  // no rows or no entries: nothing to coarsen
    distributeTransfer(A, CSRMatrixT<T, int>(), P, R);
    return;
  }
  announce(H);
  logBeginInterpolator(H.getRows(), H.getCols());
  boost::shared_ptr<Crs<T>> Pa;
  {
    const Crs<T> Ac = fromHost<T>(H);
    Pa = prolongation(Ac);
  }
  amgcl::backend::sort_rows(*Pa);
  const CSRMatrixT<T, int> Pq = amgcl2quarn<T, T>(*Pa);
  Pa.reset();
  distributeTransfer(A, Pq, P, R);
}

// The rows that amgcl's Ruge-Stueben splitting marks fine at once: no
// off-diagonal value below -2 eps (the test of its strength pass). That pass
// leaves such a row's strength flags and count unwritten and then reads them,
// so the transfer keeps amgcl away from every such row.
template <class T>
std::vector<std::size_t> rowsWithoutNegativeCoupling(const Crs<T>& Ac) {
  const T eps = 2 * std::numeric_limits<T>::epsilon();
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < Ac.nrows; ++i) {
    T aMin = 0;
    for (std::ptrdiff_t j = Ac.ptr[i]; j < Ac.ptr[i + 1]; ++j) {
      if (Ac.col[j] != static_cast<std::ptrdiff_t>(i)) aMin = std::min(aMin, Ac.val[j]);
    }
    if (std::abs(aMin) < eps) rows.push_back(i);
  }
  return rows;
}

// amgcl's Ruge-Stueben prolongation of Ac; n x 0 when every row is fine from
// the start (no coarse point). A level with only some such rows raises
// std::runtime_error naming the first one.
template <class T>
boost::shared_ptr<Crs<T>> rugeStubenProlongation(const Crs<T>& Ac, const amgcl::coarsening::ruge_stuben::params& prm) {
  const std::vector<std::size_t> fine = rowsWithoutNegativeCoupling<T>(Ac);
  if (fine.size() == Ac.nrows) {
    auto P = boost::make_shared<Crs<T>>();
    P->set_size(Ac.nrows, 0, true);
    P->set_nonzeros(0);
    return P;
  }
  if (!fine.empty()) {
    throw std::runtime_error("LevelTransferRugeStubenAMGCL: row " + std::to_string(fine.front()) + " of the " +
                             std::to_string(Ac.nrows) +
                             "-row level matrix has no negative off-diagonal value, which amgcl's Ruge-Stueben "
                             "splitting does not support (only all rows of a level may lack one)");
  }
  return boost::get<0>(amgcl::coarsening::ruge_stuben::transfer_operators(Ac, prm));
}

}  // namespace amgclbridge

template <class T, class G, class L>
void LevelTransferSmoothAggregationAMGCL_T<T, G, L>::transfer_operators(const Matrix& A, Matrix& P, Matrix& R) {
  const double eps = this->eps_strong * std::pow(0.5, this->level_id);
  const auto announce = [&](const CSRMatrixT<T, int>& H) {
    amgclbridge::logSmoothAggregationLevel(H.getRows(), eps, this->block_size, this->relax);
  };
  amgclbridge::transferThroughAmgcl(A, P, R, announce, [&](const amgclbridge::Crs<T>& Ac) {
    coarsening::smoothed_aggregation<amgcl::backend::builtin<T>> sa;
    sa.prm.aggr.eps_strong = static_cast<float>(eps);
    sa.prm.aggr.block_size = static_cast<unsigned>(this->block_size);
    sa.prm.relax = static_cast<float>(this->relax);
    return boost::get<0>(sa.transfer_operators(Ac));
  });
}

template <class T, class G, class L>
void LevelTransferRugeStubenAMGCL_T<T, G, L>::transfer_operators(const Matrix& A, Matrix& P, Matrix& R) {
  amgcl::coarsening::ruge_stuben::params prm;
  prm.eps_strong = static_cast<float>(this->eps_strong);
  prm.do_trunc = this->do_trunc;
  prm.eps_trunc = static_cast<float>(this->eps_trunc);
  amgclbridge::transferThroughAmgcl(A, P, R, [](const CSRMatrixT<T, int>&) {}, [&](const amgclbridge::Crs<T>& Ac) {
    return amgclbridge::rugeStubenProlongation<T>(Ac, prm);
  });
}

}  // namespace quarn
