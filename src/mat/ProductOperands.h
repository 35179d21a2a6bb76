// The operand checks of the product y = alpha A x + beta y, written once for
// every matrix that multiplies: the local CSR matrix, the distributed CSR matrix
// and, through ParMatrixFreeT, every operator a solver or a multigrid cycle is
// handed. Each failure is a fatal check naming the operand that does not fit.
#pragma once

#include <glog/logging.h>

#include <type_traits>
#include <utility>

namespace quarn {

namespace detail {
// Whether Matrix is distributed: it has a communicator.
template <class Matrix, class = void>
struct HasComm : std::false_type {};
template <class Matrix>
struct HasComm<Matrix, std::void_t<decltype(std::declval<const Matrix&>().getComm())>> : std::true_type {};

template <class Matrix, class Vector>
void checkProductOperands(const Matrix& A, const Vector& x, const Vector* yOrNull) {
  constexpr bool distributed = HasComm<Matrix>::value;
  // A local product multiplies one column.
  if constexpr (!distributed) CHECK(x.getCols() == 1) << "aAxpby: x.cols!= 1";
  CHECK(A.getCols() == x.getRows()) << "aAxpby: A.cols != x.rows";
  if constexpr (distributed) {
    if (yOrNull != nullptr) {
      const Vector& y = *yOrNull;
      CHECK(A.getRows() == y.getRows() && x.getCols() == y.getCols()) << "aAxpby: A.rows!= y.rows || x.cols != y.cols";
    }
  }
  CHECK(A.getDevice() == x.getDevice()) << "aAxpby: A and x must on the same device";
  if constexpr (distributed) {
    CHECK(A.getComm() == x.getComm()) << "aAxpby: A and x must have the same comm";
  } else if (yOrNull != nullptr) {
    const Vector& y = *yOrNull;
    CHECK(A.getRows() == y.getRows() && x.getCols() == y.getCols()) << "aAxpby: A.rows!= y.rows";
    CHECK(A.getDevice() == y.getDevice()) << "aAxpby: A and y must on the same device";
  }
}
}  // namespace detail

// Fatal unless x and y fit A in y = alpha A x + beta y: x's rows are A's columns,
// y has A's rows and x's columns, x (and, for a local A, y) is on A's device,
// a distributed x shares A's communicator, and a local x is one column.
// Precondition: none; this is the check.
template <class Matrix, class Vector>
void checkProductOperands(const Matrix& A, const Vector& x, const Vector& y) {
  detail::checkProductOperands(A, x, &y);
}

// The same checks for a product whose y is not known yet (the exchange of x
// that precedes every distributed product).
template <class Matrix, class Vector>
void checkProductOperands(const Matrix& A, const Vector& x) {
  detail::checkProductOperands(A, x, static_cast<const Vector*>(nullptr));
}

}  // namespace quarn
