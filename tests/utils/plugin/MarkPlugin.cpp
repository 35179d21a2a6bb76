// Loaded by the plug-in test: its static initialiser leaves a mark in the
// environment, which the test reads after loading.
#include <cstdlib>

namespace {
struct Mark {
  Mark() { setenv("QUARN_TEST_PLUGIN_MARK", "loaded", 1); }
} mark;
}  // namespace
