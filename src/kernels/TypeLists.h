// The value and index types every kernel family is instantiated for, as one list.
// X(Value, Index) is expanded once per pair.
#pragma once

#include "kernels/Complex.h"

#define QUARN_FOR_EACH_VALUE(X, Index)                                               \
  X(int, Index) X(long, Index) X(float, Index) X(double, Index) X(Complex<float>, Index) \
      X(Complex<double>, Index)

#define QUARN_FOR_EACH_VALUE_INDEX(X) QUARN_FOR_EACH_VALUE(X, int) QUARN_FOR_EACH_VALUE(X, long)

// The Ruge-Stueben kernels (SpLevelTransferOps): X(Value, I1, I2) for every value
// type and the index pairs (int, int), (long, int) and (long, long).
#define QUARN_FOR_EACH_VALUE_INDEX_PAIR(X)                                                                    \
  X(int, int, int) X(long, int, int) X(float, int, int) X(double, int, int) X(Complex<float>, int, int)      \
  X(Complex<double>, int, int)                                                                             \
  X(int, long, int) X(long, long, int) X(float, long, int) X(double, long, int) X(Complex<float>, long, int) \
  X(Complex<double>, long, int)                                                                            \
  X(int, long, long) X(long, long, long) X(float, long, long) X(double, long, long)                         \
  X(Complex<float>, long, long) X(Complex<double>, long, long)
