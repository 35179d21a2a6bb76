/*
 * Formats printf-style text into a string, reads the strict Matrix Market switch from the
 * environment, and loads plug-in libraries.
 */
#include "utils/Utils.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <glog/logging.h>

namespace quarn {

std::string string_printf(const char* format, ...) {
  va_list args, copy;
  va_start(args, format);
  // The first vsnprintf pass consumes args, so the copy drives the second, writing pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length >= 0) {
    // One extra byte holds the terminating null; length 5 gives a buffer of 6, resized back to 5.
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    if (std::vsnprintf(&text[0], text.size(), format, copy) >= 0) {
      text.resize(static_cast<std::size_t>(length));
    } else {
      text.clear();
    }
  }
  va_end(copy);
  return text;
}

namespace Utils {

bool isStrictMatrixMarket() {
  const char* value = std::getenv("QUARN_STRICT_MATRIX_MARKET");
  return value != nullptr && static_cast<int>(std::strtol(value, nullptr, 10)) == 1;
}

void loadPlugin(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY);
  LOG(INFO) << "load plugin " << path << " result " << handle;
}

}  // namespace Utils
}  // namespace quarn
