// SOR relaxation and its twelve registrations. The smooth and precondition
// progress lines carry this file as their source.
#include "precond/ParSmootherSOR.h"

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "communication/communication_tools.h"
#include "kernels/SpBlasOps.h"
#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParSmootherSOR_T<Value, GlobalIndex, LocalIndex>::create(const nlohmann::json& params) {
  // Runs before the object test, so the solver keys and the name "SOR" are taken whatever params
  // is.
  ParSolverT<Value, GlobalIndex, LocalIndex>::create(params, "SOR");
  if (!params.is_object()) return;
  // relax and forward use the JSON library's own get, so a wrong JSON type raises its type error
  // rather than being converted.
  if (params.contains("relax")) relax = params.at("relax").get<double>();
  if (params.contains("forward")) forward = params.at("forward").get<bool>();
  if (params.contains("nsweeps")) nsweeps = readInt(params, "nsweeps");
  // Read as an integer, not as a boolean: any non-zero number means true.
  if (params.contains("initial_zero")) initial_zero = readInt(params, "initial_zero") != 0;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParSmootherSOR_T<Value, GlobalIndex, LocalIndex>::setup(const Operator& A) {
  // Only a CSR matrix of this very type passes; any other operator ends the process.
  const auto* csr = dynamic_cast<const Matrix*>(&A);
  if (csr == nullptr) LOG(FATAL) << "ParSOR setup should be a ParCSRMatrix!";
  // Tested before any member changes, so a refused setup keeps the matrix and diagonal of the
  // previous one.
  this->requireSquare(*csr);
  Vector d = csr->getDiag(0);
  matrix = *csr;
  diag = d;
  comm_rank = comu::commRank(csr->getComm());
  // Recorded last, so only a setup that got this far makes the sweeps usable.
  this->recordSetup(*csr);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParSmootherSOR_T<Value, GlobalIndex, LocalIndex>::sor_step(const Vector& b, Vector& x, double omega,
                                                                bool forward, const int* order) {
  const typename Matrix::LocalMatrix A0 = matrix.getLocalMatrix(-1);
  const int n = static_cast<int>(A0.getRows());
  // The kernel reads b at every row of the matrix's device.
  CHECK(b.getRows() == matrix.getRows()) << "sor_step: b has " << b.getRows() << " rows, A has "
                                         << matrix.getRows();
  CHECK(b.getDevice() == matrix.getDevice()) << "sor_step: b is on " << b.getDevice().getString() << ", A on "
                                             << matrix.getDevice().getString();
  // Checks x against the matrix and binds block 0's x buffer to x.
  matrix.exchangeMatVec(x, typename Matrix::LocalFn(), typename Matrix::LocalFn(), typename Matrix::FinishFn(),
                        nullptr);
  if (n == 0) return;  // no diagonal block: nothing to relax
  // The descriptors are rebuilt on every sweep and copied into raw_mats_device, whose storage is
  // kept between sweeps.
  matrix.getRawMat(raw_mats);
  raw_mats.toDevice(matrix.getDevice(), raw_mats_device);
  // omega goes through Real first, so the weight has the precision of the value type.
  const Value weight = Value(static_cast<Real>(omega));
  // The kernel gets the descriptor count as rows times columns, forward as 1 or 0, and order,
  // which may be null.
  SpBlasOps<Value, int>::par_sor(A0.getDevice(), n, comm_rank, raw_mats_device.getRows() * raw_mats_device.getCols(),
                                 raw_mats_device.getData(), b.getLocalMatrix(-1).getData(),
                                 diag.getLocalMatrix(-1).getData(), x.getLocalMatrix(-1).getData(), weight,
                                 forward ? 1 : 0, order);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParSmootherSOR_T<Value, GlobalIndex, LocalIndex>::writeLine(const char* role, int i, Real value) {
  // No separator is written between role and i, so role carries its own.
  LOG(INFO) << role << i << " " << value;
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
// One instantiation per value type that QUARN_OPERATOR_INSTANCES lists.
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParSmootherSOR_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSmootherT, SmootherSOR, ParSmootherSOR_T, int64_t, int);
// The same class is registered again as a solver and as a preconditioner, so one object serves all
// three roles.
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverSOR, ParSmootherSOR_T, int64_t, int);
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParPreconditionerT, PrecondSOR, ParSmootherSOR_T, int64_t, int);

}  // namespace quarn
