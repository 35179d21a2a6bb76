// The smoother list and its three registrations (no float).
#include "precond/ParSmootherList.h"

#include "utils/FactoryRegisterer.h"

namespace quarn {

// Checks first, so a refused call (no completed setup, or b of other rows or device) leaves x
// exactly as it was.
template <typename T, typename GlobalIndex, typename LocalIndex>
void ParSmootherList_T<T, GlobalIndex, LocalIndex>::smooth(const Vector& b, Vector& x) {
  this->requireSetup(b);
  // Only an empty list shapes x here; with members, x goes to the first member as it is.
  if (this->members.empty() && x.getSize() == 0) {
    x.create(b.getRows(), b.getCols(), b.getDevice(), b.getComm());
    x.fill(T(0));
  }
  for (const auto& member : this->members) member->smooth(b, x);
}

// Double and the two complex types only, the same three the registrations below name.
template class ParSmootherList_T<double, long, int>;
template class ParSmootherList_T<Complex<float>, long, int>;
template class ParSmootherList_T<Complex<double>, long, int>;

QUARN_REGISTER_COMPONENT(ParSmootherT, SmootherList, ParSmootherList_T, float64, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSmootherT, SmootherList, ParSmootherList_T, complex32, int64_t, int);
QUARN_REGISTER_COMPONENT(ParSmootherT, SmootherList, ParSmootherList_T, complex64, int64_t, int);

}  // namespace quarn
