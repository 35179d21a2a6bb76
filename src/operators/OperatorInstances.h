// The types the operator interfaces and their factories are compiled for,
// written once. Each list expands X(Class, Value, GlobalIndex, LocalIndex) for
// every instance of Class.
#pragma once

#include "kernels/Complex.h"

// Every interface, and the factory of every factory base.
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

// The library compiles the accessor of every factory base for every instance
// (OperatorInstances.cpp, OperatorFactories.cpp); the headers declare them so,
// and callers use the library's accessor rather than compiling their own.
#define QUARN_EXTERN_FACTORY_ACCESSOR(Class, V, G, L) \
  extern template Factory<Class<V, G, L>>& Class<V, G, L>::getFactory();
#define QUARN_INSTANTIATE_FACTORY_ACCESSOR(Class, V, G, L) \
  template Factory<Class<V, G, L>>& Class<V, G, L>::getFactory();
