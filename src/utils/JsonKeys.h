// Reading configuration keys the same way in every component.
#pragma once

#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace quarn {

// An integer key: any JSON number (a float truncated toward zero) or a boolean.
// A value outside int raises std::invalid_argument naming key and value; any
// other type raises the JSON library's type error (302). Precondition: the key
// is present.
inline int readInt(const nlohmann::json& params, const char* key) {
  const nlohmann::json& value = params.at(key);
  bool fits = true;
  if (value.is_number_unsigned()) {
    fits = value.get<unsigned long long>() <= static_cast<unsigned long long>(std::numeric_limits<int>::max());
  } else if (value.is_number_integer()) {
    const long long v = value.get<long long>();
    fits = v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
  } else if (value.is_number_float()) {
    // Truncation toward zero keeps (INT_MIN - 1, INT_MAX + 1) inside int.
    const double v = value.get<double>();
    fits = v > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
           v < static_cast<double>(std::numeric_limits<int>::max()) + 1.0;
  }
  if (!fits) {
    throw std::invalid_argument(std::string("\"") + key + "\": " + value.dump() + " does not fit an int");
  }
  return value.get<int>();
}

}  // namespace quarn
