// The factory accessors of the operator interfaces, declared and instantiated
// over the instance lists of kernels/TypeLists.h.
#pragma once

#include "kernels/TypeLists.h"

// The library compiles the accessor of every factory base for every instance
// (OperatorInstances.cpp, OperatorFactories.cpp); the headers declare them so,
// and callers use the library's accessor rather than compiling their own.
#define QUARN_EXTERN_FACTORY_ACCESSOR(Class, V, G, L) \
  extern template Factory<Class<V, G, L>>& Class<V, G, L>::getFactory();
#define QUARN_INSTANTIATE_FACTORY_ACCESSOR(Class, V, G, L) \
  template Factory<Class<V, G, L>>& Class<V, G, L>::getFactory();
