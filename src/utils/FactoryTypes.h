// The type names that registration objects carry: each registration object is
// named after its value, global-index and local-index types, and these aliases
// are the spellings of the value types in the names. The index types are spelled
// int64_t (long), int32_t and int.
#pragma once

#include <cstdint>

namespace quarn {

// An alias needs no complete type: users of the complex aliases include
// kernels/Complex.h themselves.
template <class T>
struct Complex;

using float32 = float;
using float64 = double;
using complex32 = Complex<float>;
using complex64 = Complex<double>;

}  // namespace quarn
