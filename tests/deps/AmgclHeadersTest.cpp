/*
 * Checks that the amgcl coarsening headers build and run against the builtin CRS matrix. A 30-row
 * 1D Poisson matrix from poisson1d is aggregated and turned into a tentative prolongation, and is
 * separately passed through Ruge–Stüben to get prolongation and restriction operators. Only the
 * operators' shapes are checked.
 */
#include <amgcl/backend/builtin.hpp>
#include <amgcl/coarsening/pointwise_aggregates.hpp>
#include <amgcl/coarsening/ruge_stuben.hpp>
#include <amgcl/coarsening/tentative_prolongation.hpp>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using Matrix = amgcl::backend::crs<double, std::ptrdiff_t, std::ptrdiff_t>;

// 1D Poisson matrix tridiag(-1, 2, -1) of size n.
Matrix poisson1d(int n) {
  std::vector<std::ptrdiff_t> ptr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < n; ++i) {
    for (int j = i - 1; j <= i + 1; ++j) {
      if (j < 0 || j >= n) continue;
      col.push_back(j);
      val.push_back(i == j ? 2.0 : -1.0);
    }
    // Closing each row with the running column count keeps ptr at n+1 entries; for n=3 it becomes
    // {0,2,5,7}, since the first and last rows skip their out-of-range neighbour.
    ptr.push_back(static_cast<std::ptrdiff_t>(col.size()));
  }
  return Matrix(n, n, ptr, col, val);
}

TEST(AmgclHeaders, AggregatesGiveTentativeProlongation) {
  const Matrix A = poisson1d(30);
  amgcl::coarsening::pointwise_aggregates::params prm;
  amgcl::coarsening::pointwise_aggregates aggr(A, prm, 1);
  ASSERT_GT(aggr.count, 0u);
  // Fewer aggregates than rows shows that some points were merged.
  ASSERT_LT(aggr.count, 30u);
  for (std::ptrdiff_t id : aggr.id) EXPECT_GE(id, 0);

  amgcl::coarsening::nullspace_params nullspace;
  auto P = amgcl::coarsening::tentative_prolongation<Matrix>(30, aggr.count, aggr.id, nullspace, 1);
  EXPECT_EQ(P->nrows, 30u);
  EXPECT_EQ(P->ncols, aggr.count);
  EXPECT_EQ(P->nnz, 30u);  // one entry per row: the row's aggregate
}

TEST(AmgclHeaders, RugeStubenBuildsTransferOperators) {
  const Matrix A = poisson1d(30);
  amgcl::coarsening::ruge_stuben::params prm;
  auto PR = amgcl::coarsening::ruge_stuben::transfer_operators(A, prm);
  const auto& P = *boost::get<0>(PR);
  const auto& R = *boost::get<1>(PR);
  EXPECT_EQ(P.nrows, 30u);
  EXPECT_GT(P.ncols, 0u);
  EXPECT_LT(P.ncols, 30u);
  // Restriction maps fine to coarse, so its row count must equal the prolongation's column count.
  EXPECT_EQ(R.nrows, P.ncols);
}

}  // namespace
