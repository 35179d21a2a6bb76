// The keys every solver reads: a JSON text into ParSolverT::create. A refusal
// is the JSON type error 302 or std::invalid_argument and assigns nothing.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "FuzzTarget.h"
#include "operators/ParSolver.h"

namespace quarn {
namespace {

using Solver = ParSolverT<double, long, int>;

class KeysOnly : public Solver {
 public:
  using Solver::solve;
  void setup(const Operator&) override {}
  void solve(Preconditioner&, Operator&, const Vector&, Vector&, int&, double&) override {}
};

}  // namespace
}  // namespace quarn

QUARN_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarn::json params = quarn::json::parse(data, data + size, nullptr, false);
  if (params.is_discarded()) return 0;
  quarn::KeysOnly s;
  try {
    QUARN_FUZZ_ASSERT(s.create(params, "SolverX") == 0);
    QUARN_FUZZ_ASSERT(s.name == "SolverX");
  } catch (const quarn::json::type_error& e) {
    QUARN_FUZZ_ASSERT(e.id == 302);
    QUARN_FUZZ_ASSERT(s.verbose == 0 && s.rtol == 1e-8 && s.max_its == 2000 && s.name.empty());
  } catch (const std::invalid_argument&) {
    QUARN_FUZZ_ASSERT(s.verbose == 0 && s.rtol == 1e-8 && s.max_its == 2000 && s.name.empty());
  }
  return 0;
}
