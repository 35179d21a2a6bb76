// The value and index types every kernel family is instantiated for, as one list.
// X(Value, Index) is expanded once per pair.
#pragma once

#include "kernels/Complex.h"

#define QUARN_FOR_EACH_VALUE(X, Index)                                               \
  X(int, Index) X(long, Index) X(float, Index) X(double, Index) X(Complex<float>, Index) \
      X(Complex<double>, Index)

#define QUARN_FOR_EACH_VALUE_INDEX(X) QUARN_FOR_EACH_VALUE(X, int) QUARN_FOR_EACH_VALUE(X, long)
