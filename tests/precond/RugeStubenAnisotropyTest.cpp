// The gathered Ruge-Stueben transfer on anisotropic 5-point Laplacians,
// kron(I, L1) + eps kron(L1, I) with L1 = tridiag(-1, 2, -1): the hierarchy it
// builds level by level beside the one amgcl's Ruge-Stueben coarsening builds
// ("LevelTransferRugeStubenAMGCL", the same thresholds), and the PCG iterations
// of both. A splitting that also turns the weakly coupled neighbours of a coarse
// point fine leaves fine points without a coarse point to interpolate from;
// past the first level the hierarchy then parts from amgcl's and the
// iterations grow with the anisotropy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AMGTesting.h"
#include "common/DeviceFixture.h"
#include "precond/SmoothAggregationTesting.h"

namespace quarn {
namespace test {
namespace {

std::shared_ptr<Amg<double>> hierarchy(const SaCsr<double>& A, const std::string& transfer) {
  auto amg = makeAmg<double>(amgParams(json{{"min_coarse_size", 50}}, transfer));
  amg->setup(A);
  return amg;
}

std::vector<long> levelSizes(const Amg<double>& amg) {
  std::vector<long> sizes;
  for (const auto& level : amg.levels) sizes.push_back(level.A.getRows());
  return sizes;
}

class RugeStubenAnisotropy : public DeviceTest {};

// Both hierarchies halve the grid along its strong direction on every level
// and carry the same P, entry for entry.
TEST_P(RugeStubenAnisotropy, LevelsMatchTheAmgclTransfer) {
  const SaCsr<double> A = anisotropic2d<double>(16, 0.01, device());
  const auto ours = hierarchy(A, "LevelTransferRugeStubenSeq");
  const auto amgcl = hierarchy(A, "LevelTransferRugeStubenAMGCL");
  EXPECT_EQ(levelSizes(*ours), (std::vector<long>{256, 128, 64, 32}));
  ASSERT_EQ(levelSizes(*ours), levelSizes(*amgcl));
  for (std::size_t l = 0; l + 1 < ours->levels.size(); ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    const auto& P = ours->levels[l].P;
    const auto& Q = amgcl->levels[l].P;
    ASSERT_EQ(P.getCols(), Q.getCols());
    const int n = static_cast<int>(P.getRows()), nc = static_cast<int>(P.getCols());
    const std::vector<cplx> p = dense(P.gather(0), n, nc), q = dense(Q.gather(0), n, nc);
    for (std::size_t k = 0; k < p.size(); ++k) ASSERT_NEAR(p[k].real(), q[k].real(), 1e-12) << "entry " << k;
  }
}

// PCG + AMG to 1e-8 on the anisotropy family: within 1.5 times amgcl's
// transfer's iterations (the splitting alone once took 4 to 12 times them).
TEST_P(RugeStubenAnisotropy, PcgIterationsStayNearTheAmgclTransfer) {
  for (double eps : {1.0, 0.1, 0.01, 0.001}) {
    SCOPED_TRACE("eps " + std::to_string(eps));
    const SaCsr<double> A = anisotropic2d<double>(48, eps, device());
    int iters[2] = {-1, -1};
    const char* transfers[2] = {"LevelTransferRugeStubenSeq", "LevelTransferRugeStubenAMGCL"};
    for (int t = 0; t < 2; ++t) {
      const auto amg = hierarchy(A, transfers[t]);
      Vec<double> b(A.getRows(), 1, device(), A.getComm()), x(A.getRows(), 1, device(), A.getComm());
      b.fill(1.0);
      x.fill(0.0);
      SaCsr<double> op = A;
      double relres = -1;
      auto pcg = make<Solver<double>>("SolverPCG", {{"rtol", 1e-8}, {"max_its", 300}});
      pcg->setup(A);
      pcg->solve(*amg, op, b, x, iters[t], relres);
      EXPECT_LT(relres, 1e-8) << transfers[t];
    }
    EXPECT_LE(2 * iters[0], 3 * iters[1]) << iters[0] << " against " << iters[1];
  }
}

QUARN_INSTANTIATE_DEVICE_SUITE(RugeStubenAnisotropy);

}  // namespace
}  // namespace test
}  // namespace quarn
