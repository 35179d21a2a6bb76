// The 3-D 7-point (or 2-D 5-point) Poisson matrix as plain CSR arrays, for
// benchmarks that hand arrays to a kernel or a peer library: 2 dim on the
// diagonal, -1 for each grid neighbour on an n^dim grid, rows in natural order
// (x fastest) as the library's "PoissonFDM" generator numbers them, columns
// ascending.
#pragma once

#include <cstddef>
#include <vector>

template <class Index>
struct PoissonCsr {
  Index rows = 0;
  std::vector<Index> ptr, col;
  std::vector<double> val;

  // Precondition: n >= 1, dim 2 or 3, and n^dim (2 dim + 1) fits Index.
  explicit PoissonCsr(long n, int dim = 3) : rows(static_cast<Index>(dim == 2 ? n * n : n * n * n)) {
    const long layers = dim == 2 ? 1 : n;
    ptr.reserve(static_cast<std::size_t>(rows) + 1);
    col.reserve((2 * dim + 1) * static_cast<std::size_t>(rows));
    val.reserve((2 * dim + 1) * static_cast<std::size_t>(rows));
    ptr.push_back(0);
    for (long k = 0; k < layers; ++k)
      for (long j = 0; j < n; ++j)
        for (long i = 0; i < n; ++i) {
          const long r = (k * n + j) * n + i;
          const auto add = [&](long c, double v) {
            col.push_back(static_cast<Index>(c));
            val.push_back(v);
          };
          if (k > 0) add(r - n * n, -1.0);
          if (j > 0) add(r - n, -1.0);
          if (i > 0) add(r - 1, -1.0);
          add(r, 2.0 * dim);
          if (i < n - 1) add(r + 1, -1.0);
          if (j < n - 1) add(r + n, -1.0);
          if (k < layers - 1) add(r + n * n, -1.0);
          ptr.push_back(static_cast<Index>(col.size()));
        }
  }
  long nnz() const { return static_cast<long>(col.size()); }
};
