// Smoothed-aggregation coarsening of one level on amgcl's compressed-row
// matrices (the host backend, 64-bit indices), composed of amgcl's pointwise
// aggregation, tentative prolongation and transposition:
//   P = (I - omega D_F^-1 A_F) P_tent,  R = P^T,  omega = relax * 2/3,
// where A_F keeps A's diagonal and strong off-diagonal entries and D_F is its
// diagonal with the row's weak entries lumped onto it. Each call writes the
// aggregation block size and omega to standard output. When the aggregation
// finds no aggregate, P is n x 0 and R 0 x n, and nothing is written.
//
// It lives in the library's namespace so that amgcl's class of the same name
// can never be the one compiled. Part of the amgcl units only: no installed
// header includes it.
#pragma once

#include <amgcl/backend/builtin.hpp>
#include <amgcl/coarsening/pointwise_aggregates.hpp>
#include <amgcl/coarsening/tentative_prolongation.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn {
namespace coarsening {

// Whether e is amgcl's report of an aggregation without aggregates (these
// headers raise it as a plain runtime_error).
inline bool isZeroAggregates(const std::runtime_error& e) { return std::string(e.what()) == "Zero aggregates found."; }

template <class Backend>
struct smoothed_aggregation {
  using value_type = typename Backend::value_type;
  using matrix = typename Backend::matrix;
  using matrix_ptr = boost::shared_ptr<matrix>;

  struct params {
    amgcl::coarsening::pointwise_aggregates::params aggr;  // eps_strong and block_size
    float relax = 1.0f;                                    // scales omega = 2/3
  } prm;

  // (P, R) for A. Precondition: A is square with sorted or unsorted rows.
  boost::tuple<matrix_ptr, matrix_ptr> transfer_operators(const matrix& A) const {
    using Index = typename matrix::col_type;
    const std::size_t n = amgcl::backend::rows(A);
    std::vector<char> strong;
    std::vector<std::ptrdiff_t> id;
    std::size_t count = 0;
    try {
      amgcl::coarsening::pointwise_aggregates aggr(A, prm.aggr, 0);
      strong.swap(aggr.strong_connection);
      id.swap(aggr.id);
      count = aggr.count;
    } catch (const std::runtime_error& e) {
      if (!isZeroAggregates(e)) throw;
      // No coarse point: the caller finishes the hierarchy at this level.
      auto P = boost::make_shared<matrix>();
      P->set_size(n, 0, true);
      P->set_nonzeros(0);
      return boost::make_tuple(P, amgcl::backend::transpose(*P));
    }
    std::cout << "smoothed_aggregation prm.aggr is " << prm.aggr.block_size << std::endl;

    amgcl::coarsening::nullspace_params nullspace;
    const matrix_ptr Ptent =
        amgcl::coarsening::tentative_prolongation<matrix>(n, count, id, nullspace, prm.aggr.block_size);
    const std::size_t nc = amgcl::backend::cols(*Ptent);

    const value_type omega = static_cast<value_type>(prm.relax) * (value_type(2) / value_type(3));
    std::cout << "the omega for smoothing is " << static_cast<double>(omega) << std::endl;

    auto P = boost::make_shared<matrix>();
    P->set_size(amgcl::backend::rows(*Ptent), nc, true);
    const auto filtered = [&](std::ptrdiff_t i, Index j) { return A.col[j] == i || strong[j]; };

    // Sizing: one marker array over P's columns, holding the row that last counted a column.
    std::vector<std::ptrdiff_t> marker(nc, -1);
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
      for (Index j = A.ptr[i]; j < A.ptr[i + 1]; ++j) {
        if (!filtered(i, j)) continue;
        const Index c = A.col[j];
        for (Index q = Ptent->ptr[c]; q < Ptent->ptr[c + 1]; ++q) {
          const Index k = Ptent->col[q];
          if (marker[k] != i) {
            marker[k] = i;
            ++P->ptr[i + 1];
          }
        }
      }
    }
    std::partial_sum(P->ptr, P->ptr + n + 1, P->ptr);
    P->set_nonzeros();  // columns and values zeroed

    // Fill: the marker now holds the position of a column within the current row.
    std::fill(marker.begin(), marker.end(), -1);
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
      value_type d = 0;
      for (Index j = A.ptr[i]; j < A.ptr[i + 1]; ++j) {
        if (A.col[j] == i || !strong[j]) d += A.val[j];
      }
      const value_type s = d != value_type(0) ? (value_type(1) / d) * (-omega) : value_type(0);
      const Index rowBegin = P->ptr[i];
      Index rowEnd = rowBegin;
      for (Index j = A.ptr[i]; j < A.ptr[i + 1]; ++j) {
        if (!filtered(i, j)) continue;
        const Index c = A.col[j];
        const value_type v = c == i ? value_type(1) - omega : A.val[j] * s;
        for (Index q = Ptent->ptr[c]; q < Ptent->ptr[c + 1]; ++q) {
          const Index k = Ptent->col[q];
          const value_type w = Ptent->val[q];
          if (marker[k] < rowBegin) {
            marker[k] = rowEnd;
            P->col[rowEnd] = k;
            P->val[rowEnd] = v * w;
            ++rowEnd;
          } else {
            P->val[marker[k]] += v * w;
          }
        }
      }
    }
    return boost::make_tuple(P, amgcl::backend::transpose(*P));
  }
};

}  // namespace coarsening
}  // namespace quarn
