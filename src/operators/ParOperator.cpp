// The behaviour every solver shares: common keys, the default preconditioner
// and the progress lines, which carry this file as their source.
#include <glog/logging.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "mat/ParMatrix.h"
#include "operators/OperatorInstances.h"
#include "operators/ParSolver.h"
#include "utils/Factory.h"
#include "utils/JsonKeys.h"
#include "utils/Utils.h"

namespace quarn {

namespace {

// read() for the key, its JSON type error (302) raised again with the key and
// the value in its message; the code stays 302.
template <class Read>
auto readKey(const json& params, const char* key, const Read& read) {
  // read() runs inside the try, so only its own errors are caught. A type error of another id is
  // rethrown as it is, and any other exception passes through untouched.
  try {
    return read();
  } catch (const json::type_error& e) {
    if (e.id != 302) throw;
    std::string what = e.what();
    // The library's what() starts with its tag, as in "[json.exception.type_error.302] type must
    // be number, but is string". The tag is cut because type_error::create writes its own again,
    // and a message without "] " is kept whole.
    const std::size_t tag = what.find("] ");
    if (tag != std::string::npos) what.erase(0, tag + 2);
    // at() finds the key because each caller checks contains() first. For "rtol": "abc" the new
    // message ends "rtol": "abc": type must be number, but is string.
    const json& value = params.at(key);
    throw json::type_error::create(302, std::string("\"") + key + "\": " + value.dump() + ": " + what, &value);
  }
}

}  // namespace

// The plural follows k alone: k 1 gives "1 iteration" and k 3 gives "3 iterations". The stream's
// default format prints a tol of 1e-8 as 1e-08.
std::string endsAboveText(const std::string& who, const char* step, int k, int at, double tol, const char* what,
                          double value) {
  std::ostringstream text;
  text << who << " ends after " << k << " " << step << (k == 1 ? "" : "s") << " above the tolerance " << tol
       << ": returns the x of " << step << " " << at << ", " << what << " = " << value;
  return text.str();
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
int ParSolverT<Value, GlobalIndex, LocalIndex>::create(const json& params, const std::string& name) {
  // Every key is read into a local first, so a refused key assigns nothing.
  int newVerbose = verbose, newMaxIts = max_its;
  double newRtol = rtol;
  // A params that is not an object, such as null or an array, reads no key, so all three settings
  // keep their values. The name is still set, and the result is always 0.
  if (params.is_object()) {
    if (params.contains("verbose")) {
      newVerbose = readKey(params, "verbose", [&] { return readInt(params, "verbose"); });
    }
    if (params.contains("rtol")) {
      newRtol = readKey(params, "rtol", [&] { return params.at("rtol").get<double>(); });
    }
    if (params.contains("max_its")) {
      newMaxIts = readKey(params, "max_its", [&] { return readInt(params, "max_its"); });
    }
  }
  // Reached only when every present key was read, so an exception above leaves verbose, rtol,
  // max_its and the name unchanged.
  verbose = newVerbose;
  rtol = newRtol;
  max_its = newMaxIts;
  this->name = name;
  return 0;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParSolverT<Value, GlobalIndex, LocalIndex>::solve(Operator& A, const Vector& b, Vector& x, int& iter,
                                                       double& relres) {
  // Made only on the first call while precond is empty, and kept for later calls. A precond
  // assigned beforehand is used as it is.
  if (!precond) {
    const json config = {{"preconditioner_type", "PrecondIdentity"}, {"PrecondIdentity_params", json::object()}};
    precond = Preconditioner::getFactory().createRequired(config);
  }
  solve(*precond, A, b, x, iter, relres);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool ParSolverT<Value, GlobalIndex, LocalIndex>::solvedEmpty(const Vector& b, int& iter, double& relres) {
  if (b.getSize() != 0) return false;
  iter = 0;
  relres = 0;
  return true;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParSolverT<Value, GlobalIndex, LocalIndex>::beginSolve() {
  // Ranks other than 0 and a verbose below 1 return at once, so only rank 0 writes the header.
  if (verbose < 1 || myrank != 0) return;
  LOG(INFO) << "Begin solving using " << name;
  LOG(INFO) << "iter        res          res_r0          res_b";
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParSolverT<Value, GlobalIndex, LocalIndex>::logSolverStatus(int iter, Real res, Real res_r0, Real res_b) {
  if (verbose < 1 || myrank != 0) return;
  // Each value is cast to double for the %e conversions, whatever precision Real has.
  LOG(INFO) << string_printf("%d\t%e\t%e\t%e", iter, static_cast<double>(res), static_cast<double>(res_r0),
                             static_cast<double>(res_b));
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParSolverT<Value, GlobalIndex, LocalIndex>::finishSolve(int max_its, int iter, double res_b) {
  if (verbose < 1 || myrank != 0) return;
  LOG(INFO) << "Finish solving using " << name << ", iter/max_its " << iter << "/" << max_its << ", res_b "
            << res_b;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
bool ParSolverT<Value, GlobalIndex, LocalIndex>::notFinite(const std::string& who, int k, Real res, int severity) {
  // NaN and both infinities count as not finite. A NaN res at k 5 writes one line naming iteration
  // 5 and returns true.
  if (std::isfinite(static_cast<double>(res))) return false;
  // A temporary glog message carries this file's name and line and is written at the given
  // severity when the statement ends.
  google::LogMessage(__FILE__, __LINE__, severity).stream()
      << who << " iteration " << k << " gives the residual " << res << ", solve stops";
  return true;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
int ParSolverT<Value, GlobalIndex, LocalIndex>::stopSeverity() const {
  return inComponent_ ? google::GLOG_INFO : google::GLOG_WARNING;
}

// The out-of-line members are defined only here, so each instance of the list is instantiated for
// other translation units to link against.
#define QUARN_INSTANTIATE(Class, V, G, L)                                                                   \
  template int Class<V, G, L>::create(const json&, const std::string&);                                     \
  template void Class<V, G, L>::solve(ParMatrixFreeT<V, G, L>&, const ParMatrixT<V, G, L>&,                 \
                                      ParMatrixT<V, G, L>&, int&, double&);                                 \
  template bool Class<V, G, L>::solvedEmpty(const ParMatrixT<V, G, L>&, int&, double&);                     \
  template void Class<V, G, L>::beginSolve();                                                               \
  template void Class<V, G, L>::logSolverStatus(int, RealType<V>, RealType<V>, RealType<V>);                \
  template void Class<V, G, L>::finishSolve(int, int, double);                                              \
  template bool Class<V, G, L>::notFinite(const std::string&, int, RealType<V>, int);                       \
  template int Class<V, G, L>::stopSeverity() const;
QUARN_OPERATOR_INSTANCES(QUARN_INSTANTIATE, ParSolverT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
