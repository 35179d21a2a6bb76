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

// The types the distributed matrices, the operator interfaces and their
// factories are compiled for. Each list expands X(Class, Value, GlobalIndex,
// LocalIndex) for every instance of Class.

// Every operator interface, and the factory of every factory base.
#define QUARN_OPERATOR_INSTANCES(X, Class)                                                 \
  X(Class, float, long, int) X(Class, double, long, int) X(Class, Complex<float>, long, int) \
  X(Class, Complex<double>, long, int)

// ParMatrixFreeT also serves the distributed CSR matrix of the index-map value
// types and of int global indices.
#define QUARN_MATRIX_FREE_INSTANCES(X, Class)                                                \
  X(Class, float, long, int) X(Class, double, long, int) X(Class, Complex<float>, long, int)   \
  X(Class, Complex<double>, long, int) X(Class, int, long, int) X(Class, long, long, int)      \
  X(Class, float, int, int) X(Class, double, int, int) X(Class, Complex<float>, int, int)      \
  X(Class, Complex<double>, int, int) X(Class, int, int, int) X(Class, long, int, int)
