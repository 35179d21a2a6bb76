// The multigrid set-up, V-cycle and solve, and the eight registrations
// ("PrecondAMG" for the four value types, then "SolverAMG"). The log lines
// carry this file as their source.
#include "precond/ParPreconditionerAMG.h"

#include <glog/logging.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "operators/OperatorInstances.h"
#include "utils/FactoryRegisterer.h"
#include "utils/JsonKeys.h"

namespace quarn {

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::create(const nlohmann::json& p) {
  // The whole object is kept because setup reads the factory entries from it later. A params that
  // is not an object sets none of the three keys here.
  params = p;
  if (!p.is_object()) return;
  if (p.contains("max_levels")) {
    const int v = readInt(p, "max_levels");
    // Fewer than one level leaves nothing to cycle on.
    if (v < 1) throw std::invalid_argument("\"max_levels\": " + p.at("max_levels").dump() + " must be at least 1");
    // A value of 1 makes level 0 the coarsest, because the test i >= max_levels - 1 already holds
    // at i = 0.
    max_levels = v;
  }
  // There is no lower bound. With a negative value the column test in setup never holds, so only
  // max_levels or an empty transfer ends the hierarchy.
  if (p.contains("min_coarse_size")) min_coarse_size = readInt(p, "min_coarse_size");
  // verb != 0 logs the level sizes after setup and one line per solve cycle; verb > 3 also logs
  // residuals inside every cycle.
  if (p.contains("verb")) verb = readInt(p, "verb");
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
const nlohmann::json& ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::member(const char* key) {
  // A null params, as when create never got an object, becomes an empty object so operator[] can
  // be applied. The missing key then fails the null test below.
  if (params.is_null()) params = nlohmann::json::object();
  // A params value of another type raises the JSON type error 305 here.
  const nlohmann::json& m = params[key];
  if (m.is_null()) throw std::invalid_argument(std::string("\"") + key + "\": missing or null, a component is required");
  if (!m.is_object()) {
    throw std::invalid_argument(std::string("\"") + key + "\": " + m.dump() + " is not an object naming a component");
  }
  return m;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
template <class Base>
std::shared_ptr<Base> ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::makeComponent(const char* key,
                                                                                          const Matrix& levelA) {
  const nlohmann::json& m = member(key);
  auto& factory = Base::getFactory();
  // factory.key is the type key of Base's factory. It is checked here so that the message names
  // the member and shows its content.
  if (!m.contains(factory.key)) {
    throw std::invalid_argument(std::string("\"") + key + "\": no \"" + factory.key + "\" member in " + m.dump());
  }
  std::shared_ptr<Base> component;
  try {
    // The factory's invalid_argument is re-thrown with the member key in front. Other exception
    // types pass through unchanged.
    component = factory.createRequired(m);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string("\"") + key + "\": " + e.what());
  }
  // A transfer is not set up with the level matrix; setup gives it its level id and has it build P
  // and R instead.
  if constexpr (!std::is_same<Base, Transfer>::value) component->setup(levelA);
  return component;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::finishCoarsest(Level& level) {
  // Only the presence of "coarse_solver" selects it. Otherwise the coarsest level reuses the
  // "pre_smoother" and "post_smoother" entries.
  if (params.is_object() && params.contains("coarse_solver")) {
    level.coarse_solver = makeComponent<Solver>("coarse_solver", level.A);
    // A capped coarse solve then does the same at every cycle.
    level.coarse_solver->runInComponent(true);
  } else {
    level.coarse_pre_smoother = makeComponent<Smoother>("pre_smoother", level.A);
    level.coarse_post_smoother = makeComponent<Smoother>("post_smoother", level.A);
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::setup(const Operator& op) {
  const auto* csr = dynamic_cast<const Matrix*>(&op);
  // CHECK ends the process through glog instead of throwing.
  CHECK(csr != nullptr) << "ParPreconditionerAMG setup should be a ParCSRMatrix!";
  // Refused before anything changes: the level transfers and the Galerkin
  // products take a square A for granted.
  state_.requireSquare(*csr);
  A = *csr;
  // Clearing both before building means that if the build fails, levels stays empty and
  // precondition and solve throw std::runtime_error.
  levels.clear();
  state_.clear();

  // Built aside so that an exception leaves `levels` empty.
  std::vector<Level> built;
  for (int i = 0;; ++i) {
    Level level;
    if (i == 0) {
      level.A = A;
    } else {
      const Level& fine = built.back();
      Matrix RA;
      // The Galerkin coarse operator A_{i+1} = R_i A_i P_i is formed as (R A) P; its rows are then
      // sorted.
      fine.R.multiply(fine.A, RA);
      RA.multiply(fine.P, level.A);
      level.A.sortRows();
    }
    const auto rows = static_cast<long>(level.A.getRows());
    const auto cols = static_cast<long>(level.A.getCols());
    LOG(INFO) << "--------------------level " << i << " " << rows << " " << cols << " min coarse size "
              << min_coarse_size;

    // The level limit ends the hierarchy here as well, so the last level is
    // always a coarsest one.
    if (static_cast<long>(min_coarse_size) >= cols || i >= max_levels - 1) {
      finishCoarsest(level);
      built.push_back(std::move(level));
      break;
    }
    // Every fine level gets new components made from the same configuration entries, and each
    // smoother is set up on this level's matrix.
    level.pre_smoother = makeComponent<Smoother>("pre_smoother", level.A);
    level.post_smoother = makeComponent<Smoother>("post_smoother", level.A);
    level.level_transfer = makeComponent<Transfer>("level_transfer", level.A);
    level.level_transfer->setLevelId(i);
    // Fills level.P and level.R from level.A. A P with no columns is handled next.
    level.level_transfer->transfer_operators(level.A, level.P, level.R);

    if (level.P.getCols() == 0) {
      // A 0 x 0 coarse level has nothing to solve: this level ends the hierarchy.
      LOG(INFO) << "level " << i << " gives no coarse unknowns and becomes the coarsest level";
      // The fine-level fields are dropped so this level looks like every other coarsest one:
      // vcycle_recursive uses only the coarse fields at the last index.
      level.P = Matrix();
      level.R = Matrix();
      level.level_transfer.reset();
      level.pre_smoother.reset();
      level.post_smoother.reset();
      finishCoarsest(level);
      built.push_back(std::move(level));
      break;
    }
    built.push_back(std::move(level));
  }

  for (std::size_t i = 0; i < built.size(); ++i) {
    Level& level = built[i];
    // Every level is prepared, including the coarsest, whose P and R are empty.
    level.A.prepareMatVec(false);
    level.R.prepareMatVec(false);
    level.P.prepareMatVec(false);
    if (verb != 0) {
      LOG(INFO) << "-------------level " << i << " " << static_cast<long>(level.A.getRows()) << " "
                << static_cast<long>(level.A.getCols());
    }
  }
  // levels is assigned only after every step succeeded. state_ is recorded last, so b is then
  // checked against A's rows and device.
  levels = std::move(built);
  state_.record(static_cast<long>(A.getRows()), A.getDevice());
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::requireSetUp(const Vector& b) const {
  // An empty levels means no setup has completed: either none ran or the last one threw.
  if (levels.empty()) throw std::runtime_error("ParPreconditionerAMG: not set up");
  state_.require(b);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::residual(Matrix& M, const Vector& x, const Vector& b)
    -> Real {
  return Vector::residual(M, x, b);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::vcycle_recursive(int i, const Vector& b, Vector& x) {
  Level& level = levels[i];
  const int n = static_cast<int>(levels.size());
  // An empty x is reached from solve when the caller passes one. It becomes zeros shaped as this
  // level's columns by b's columns.
  if (x.getSize() == 0) {
    x.create(level.A.getCols(), b.getCols(), level.A.getDevice(), level.A.getComm());
    x.fill(Value(0));
  }
  // residual builds a temporary on each call, so logging at verb > 3 adds allocations to every
  // cycle.
  if (verb > 3) LOG(INFO) << "begin level " << i << "/" << n << " residual " << residual(level.A, x, b);

  if (i == n - 1) {
    if (level.coarse_solver) {
      // These are new locals on each cycle, so every coarse solve gets the same arguments, and
      // whatever the solver writes back is dropped.
      int iter = 1000;
      double relres = 1e-10;
      level.coarse_solver->solve(level.A, b, x, iter, relres);
    } else {
      // Without a coarse solver, the coarsest level gets one pre-smoothing and one post-smoothing
      // starting from the current x.
      level.coarse_pre_smoother->smooth(b, x);
      level.coarse_post_smoother->smooth(b, x);
      if (verb > 3) LOG(INFO) << "after coarse smooth level " << i << " residual " << residual(level.A, x, b);
    }
  } else {
    level.pre_smoother->smooth(b, x);
    // r = b - A x: r starts as a copy of b, then -A x is added to it.
    b.deepCopy(level.r);
    level.A.aAxpby(Value(-1), x, Value(1), level.r, nullptr);
    if (verb > 3) LOG(INFO) << "after pre smooth level " << i << " residual " << residual(level.A, x, b);
    // bc = R r: the restricted residual becomes the next level's right-hand side.
    level.R.matVec(level.r, level.bc, nullptr);
    // xc is the next level's x: shaped for b's columns there before zeroing,
    // so a b with another column count or device finds it fitting.
    const Matrix& coarseA = levels[i + 1].A;
    // The coarse correction starts from zero on every cycle; the next level therefore solves for a
    // correction, not a solution.
    level.xc.resize(coarseA.getCols(), b.getCols(), coarseA.getDevice(), coarseA.getComm());
    level.xc.fill(Value(0));
    vcycle_recursive(i + 1, level.bc, level.xc);
    // x += P xc: the coarse correction is prolongated and added before post-smoothing.
    level.P.matVec(level.xc, level.Pxc, nullptr);
    Vector::axpy(Value(1), level.Pxc, x);
    if (verb > 3) LOG(INFO) << "after proglongate level " << i << " residual " << residual(level.A, x, b);
    level.post_smoother->smooth(b, x);
    if (verb > 3) LOG(INFO) << "after post smooth level " << i << " residual " << residual(level.A, x, b);
  }
  if (verb > 3) LOG(INFO) << "end level " << i << "/" << n << " residual " << residual(level.A, x, b);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::precondition(const Vector& b, Vector& x) {
  requireSetUp(b);
  const Matrix& A0 = levels[0].A;
  // Whatever x held is overwritten: the preconditioner is always one cycle from zero.
  x.resize(A0.getCols(), b.getCols(), A0.getDevice(), A0.getComm());
  x.fill(Value(0));
  vcycle_recursive(0, b, x);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParPreconditionerAMG_T<Value, GlobalIndex, LocalIndex>::solve(Preconditioner&, Operator& op, const Vector& b,
                                                                   Vector& x, int& iter, double& relres) {
  requireSetUp(b);
  Matrix& A0 = levels[0].A;
  const auto* csr = dynamic_cast<const Matrix*>(&op);
  // Only the set-up matrix is accepted, because the hierarchy was built from it.
  if (csr == nullptr || !csr->sharesStorage(A0)) {
    throw std::invalid_argument("ParPreconditionerAMG: solve was given another matrix than the one of setup");
  }
  // A non-empty x must already fit. An empty one is created as zeros in vcycle_recursive.
  if (x.getSize() != 0 &&
      (x.getRows() != A0.getCols() || x.getCols() != b.getCols() || !(x.getDevice() == A0.getDevice()))) {
    throw std::invalid_argument("ParPreconditionerAMG: x is " + std::to_string(x.getRows()) + " x " +
                                std::to_string(x.getCols()) + " on " + x.getDevice().getString() + ", b needs " +
                                std::to_string(A0.getCols()) + " x " + std::to_string(b.getCols()) + " on " +
                                A0.getDevice().getString());
  }
  const double nb = static_cast<double>(Vector::normL2(b));
  if (nb == 0) {
    // The solution of A x = 0; no relative residual could ever be met.
    x.resize(A0.getCols(), b.getCols(), A0.getDevice(), A0.getComm());
    x.fill(Value(0));
    iter = 0;
    relres = 0;
    return;
  }
  // The name in the solve's lines: the object has none of its own.
  const std::string who = this->name.empty() ? "SolverAMG" : this->name;
  int k = 0;
  double res = 0;
  while (k < max_its) {
    vcycle_recursive(0, b, x);
    // The residual reuses solveResidual_, so the check after each cycle allocates nothing once it
    // has the shape of b.
    const Real cycleRes = Vector::residual(A0, x, b, solveResidual_);
    res = static_cast<double>(cycleRes);
    if (verb != 0) LOG(INFO) << "iter " << k << " residual " << res << " relres " << res / nb;
    // A non-finite residual ends the cycles with x as it stands; notFinite reports it at
    // stopSeverity.
    if (this->notFinite(who, k, cycleRes, this->stopSeverity())) break;
    // Example: with ||b|| = 2 and tol 1e-8, the loop stops once res < 2e-8. If that happens on the
    // first cycle, k stays 0 and iter is 0.
    if (res < tol * nb) break;
    ++k;
  }
  iter = k;
  relres = res / nb;
  // The cycles ran out above the tolerance: x as it stands, with one line (a
  // residual that is not finite has said why the solve stopped).
  if (k >= max_its && std::isfinite(res)) {
    google::LogMessage(__FILE__, __LINE__, this->stopSeverity()).stream()
        << endsAboveText(who, "cycle", k, k, tol * nb, "||b - A x||", res);
  }
}

#define QUARN_INSTANTIATE(Class, V, G, L) template class Class<V, G, L>;
// Explicit instantiation of the class for each type combination the macro lists.
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParPreconditionerAMG_T)
#undef QUARN_INSTANTIATE

QUARN_REGISTER_COMPONENT_ALL_VALUES(ParPreconditionerT, PrecondAMG, ParPreconditionerAMG_T, int64_t, int);
// The same class is registered as a solver, so "SolverAMG" and "PrecondAMG" create the same type.
QUARN_REGISTER_COMPONENT_ALL_VALUES(ParSolverT, SolverAMG, ParPreconditionerAMG_T, int64_t, int);

}  // namespace quarn
