/*
 * Checks the string helpers, the environment switch for strict Matrix Market reading, and plug-in
 * loading, each against fixed expected results. The split cases show which empty pieces survive:
 * leading and inner ones stay, trailing ones are dropped. The strict switch is changed between
 * calls to show that it is read afresh each time. Plug-in loading runs in a child process with its
 * log captured.
 */
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/InChildProcess.h"
#include "common/LogCapture.h"

namespace quarn {
namespace {

TEST(StringPrintf, FormatsWholeOutput) {
  EXPECT_EQ(string_printf("getCreator %s failed\n", "SolverPCG"), "getCreator SolverPCG failed\n");
  EXPECT_EQ(string_printf("%s", ""), "");
  // Width 10000 pads the 7 with 9999 spaces, and the test needs the whole string back, not a cut
  // prefix.
  const std::string big = string_printf("%10000d", 7);
  EXPECT_EQ(big.size(), 10000u);
  EXPECT_EQ(big.back(), '7');
}

TEST(StringSplit, SplitsAtAPattern) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text, delimiter;
    V pieces;
  };
  const Case cases[] = {
      {"A.mtx", ".mtx", V{"A"}},
      {"A", ".mtx", V{"A"}},
      {"", ".mtx", V{""}},
      {"datamtx.mtx", ".mtx", V{"dat", ""}},
      {"3 4", "[ \t]+", V{"3", "4"}},
      {" 3\t 4", "[ \t]+", V{"", "3", "4"}},
      {"3 4 ", "[ \t]+", V{"3", "4"}},
      {"a,,b,", ",", V{"a", "", "b"}},
      // A long run of blanks splits in a loop, whatever its length.
      {"2" + std::string(100000, ' ') + "1", "[ \t]+", V{"2", "1"}},
      {"a1b22c", "\\d+", V{"a", "b", "c"}},
      {"x-y", "[^a-z]", V{"x", "y"}},
      {"ab", "x*", V{"", "a", "b"}},
      {"aXbXXc", "X?X", V{"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(stringSplit(c.text, c.delimiter), c.pieces) << '"' << c.text << '"';
  // Bad patterns surface as std::regex_error instead of being caught inside the split.
  EXPECT_THROW(stringSplit("a", "("), std::regex_error);
  EXPECT_THROW(stringSplit("a", "[a"), std::regex_error);
}

TEST(StrictMatrixMarket, ReadsTheEnvironmentAtEveryCall) {
  unsetenv("QUARN_STRICT_MATRIX_MARKET");
  EXPECT_FALSE(Utils::isStrictMatrixMarket());
  for (const char* value : {"", "0", "2", "yes", "true"}) {
    setenv("QUARN_STRICT_MATRIX_MARKET", value, 1);
    EXPECT_FALSE(Utils::isStrictMatrixMarket()) << value;
  }
  // Each of these values reads as the integer 1 once leading blanks, a sign, leading zeros or
  // trailing text are allowed, so the switch is on; "2" and words leave it off.
  for (const char* value : {"1", " 1", "+1", "01", "1x"}) {
    setenv("QUARN_STRICT_MATRIX_MARKET", value, 1);
    EXPECT_TRUE(Utils::isStrictMatrixMarket()) << value;
  }
  unsetenv("QUARN_STRICT_MATRIX_MARKET");
}

void loadMarkPlugin() {
  // Unset first so that the mark can only come from this load.
  unsetenv("QUARN_TEST_PLUGIN_MARK");
  test::LogCapture log;
  Utils::loadPlugin(QUARN_TEST_MARK_PLUGIN);
  const char* mark = std::getenv("QUARN_TEST_PLUGIN_MARK");
  ASSERT_NE(mark, nullptr);
  EXPECT_STREQ(mark, "loaded");

  Utils::loadPlugin("/nonexistent/plugin.so");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].severity, google::GLOG_INFO);
  // rfind at position 0 is a prefix test, since the handle's hex digits differ from run to run.
  EXPECT_EQ(lines[0].text.rfind(std::string("load plugin ") + QUARN_TEST_MARK_PLUGIN + " result 0x", 0), 0u);
  // A failed load still logs, with a handle of 0.
  EXPECT_EQ(lines[1].text, "load plugin /nonexistent/plugin.so result 0");
}

// A plug-in's initialisers run once per process, so the test loads it in a child.
TEST(LoadPlugin, RunsThePluginsInitialisersAndLogsTheHandle) { test::inChildProcess([] { loadMarkPlugin(); }); }

}  // namespace
}  // namespace quarn
