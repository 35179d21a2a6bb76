// For tests whose effects cannot be undone in the process, such as loading a
// plug-in: the body runs in a child process, so the other tests of this
// executable never see what it loaded or registered, and the test runs alike
// when repeated or shuffled.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarn {
namespace test {

// Fails the test when the body fails an expectation in the child (the child
// prints its failures) or does not return.
template <class Body>
void inChildProcess(Body body) {
  EXPECT_EXIT(
      {
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace test
}  // namespace quarn
