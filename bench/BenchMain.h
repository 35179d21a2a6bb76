// The main of a benchmark executable that takes one integer option of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quarn {
namespace bench {

// option (e.g. "--grid=") followed by N sets *value to max(N, minValue); every
// other argument goes to Google Benchmark. registerAll runs after the options
// are read, then every benchmark selected runs. Returns main's exit code.
inline int runBenchmarks(int argc, char** argv, const char* option, long minValue, long* value,
                         void (*registerAll)()) {
  const std::size_t length = std::strlen(option);
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], option, length) == 0) {
      *value = std::max(minValue, std::strtol(argv[i] + length, nullptr, 10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
}  // namespace quarn
