// Solves the 2-D Poisson problem with CG preconditioned by algebraic multigrid,
// on cpu:0 and on the first GPU when there is one, and prints the iterations
// and the relative residual. Exits non-zero when a solve misses its tolerance.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"
#include "operators/ParPreconditioner.h"
#include "operators/ParSolver.h"
#include "utils/Device.h"
#include "utils/Factory.h"  // createInstance
#include "utils/TestCase.h"

using namespace quarn;
using json = nlohmann::json;
// Value, global index, local index: the instance pyquarn uses.
using Matrix = ParCSRMatrixT<double, long, int>;
using Vector = ParMatrixT<double, long, int>;
using Solver = ParSolverT<double, long, int>;
using Precond = ParPreconditionerT<double, long, int>;
using Problem = TestCaseT<double, long, int>;

const json kSolver = json::parse(R"({"solver_type": "SolverPCG", "SolverPCG_params": {"rtol": 1e-8}})");
const json kPrecond = json::parse(R"({"preconditioner_type": "PrecondAMG", "PrecondAMG_params": {
  "pre_smoother":  {"smoother_type": "SmootherJacobi", "SmootherJacobi_params": {"relax": 0.6667, "nsweeps": 2}},
  "post_smoother": {"smoother_type": "SmootherJacobi", "SmootherJacobi_params": {"relax": 0.6667, "nsweeps": 2}},
  "level_transfer": {"level_transfer_type": "LevelTransferSmoothAggregationSeq",
                     "LevelTransferSmoothAggregationSeq_params": {"eps_strong": 0.03}}}})");

bool solveOn(const Device& device) {
  // A and b of the 5-point Laplacian on a 64 x 64 grid, made on device. To read
  // A from a file instead: Matrix A; A.loadFromFile("A.mtx"); A = A.toDevice(device);
  auto problem = Problem::getFactory().createInstance(
      {{"testcase_type", "PoissonFDM"}, {"PoissonFDM_params", {{"dim", 2}, {"N", 64}, {"device", device.getString()}}}});
  Matrix A;
  Vector exact, b;
  problem->generate(A, exact, b);

  auto solver = Solver::getFactory().createInstance(kSolver);
  auto amg = Precond::getFactory().createInstance(kPrecond);
  amg->setup(A);
  solver->setup(A);
  Vector x = b.deepCopy();  // the start: zeros of b's shape, on b's device
  x.fill(0.0);
  int iter = 0;
  double relres = 0;
  solver->solve(*amg, A, b, x, iter, relres);
  std::printf("%s: %ld unknowns, %d iterations, relres %.3e\n", device.getString().c_str(), A.getRows(), iter,
              relres);
  return relres < 1e-8;
}

int main() {
  // The library logs its progress through glog; show warnings and errors only,
  // unless GLOG_minloglevel says otherwise.
  if (std::getenv("GLOG_minloglevel") == nullptr) FLAGS_minloglevel = google::WARNING;
  Device::initialize();
  bool ok = true;
  for (const Device& device : Device::getAllDevices()) {
    // cpu:0 comes first; the first GPU, if any, next.
    if (device.type == Device::kCpu || (device.type == Device::kCuda && device.id == 0)) ok = solveOn(device) && ok;
  }
  Device::finalize();
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
