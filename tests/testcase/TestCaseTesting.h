// Helpers of the test-problem tests: a problem made through its factory, a
// generated system read back to the host, and the problems' own log lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/LogCapture.h"
#include "mat/ParCSRMatrixTesting.h"
#include "utils/Factory.h"
#include "utils/TestCase.h"

namespace quarn {
namespace test {

template <class V, class G = long>
using Problem = TestCaseT<V, G, int>;

// The problem registered as name, made from params through the factory.
template <class V, class G = long>
std::shared_ptr<Problem<V, G>> makeProblem(const std::string& name, const nlohmann::json& params) {
  return Problem<V, G>::getFactory().createInstance({{"testcase_type", name}, {name + "_params", params}});
}

// A generated system on the host: A's one block, x and b.
template <class V>
struct HostSystem {
  long rows = 0, cols = 0;
  HostCsr<V> A;
  long xRows = 0, bRows = 0;
  std::vector<V> x, b;
  bool operator==(const HostSystem& o) const {
    return rows == o.rows && cols == o.cols && A == o.A && xRows == o.xRows && bRows == o.bRows && x == o.x &&
           b == o.b;
  }
  friend void PrintTo(const HostSystem& s, std::ostream* os) {
    *os << s.rows << " x " << s.cols << " ";
    PrintTo(s.A, os);
  }
};

template <class V, class G>
HostSystem<V> hostSystem(const ParCSRMatrixT<V, G, int>& A, const ParMatrixT<V, G, int>& x,
                         const ParMatrixT<V, G, int>& b) {
  return HostSystem<V>{A.getRows(), A.getCols(), host(A.getLocalMatrix(0)), x.getRows(), b.getRows(),
                       valuesOf(x), valuesOf(b)};
}

// Generates with problem into new handles and reads the system back.
template <class V, class G>
HostSystem<V> generated(Problem<V, G>& problem) {
  ParCSRMatrixT<V, G, int> A;
  ParMatrixT<V, G, int> x, b;
  problem.generate(A, x, b);
  return hostSystem(A, x, b);
}

// The texts of the lines the test problems wrote.
inline std::vector<std::string> problemLines(const LogCapture& log) {
  std::vector<std::string> texts;
  for (const auto& line : log.lines()) {
    if (line.file.find("utils/TestCase") != std::string::npos) texts.push_back(line.text);
  }
  return texts;
}

}  // namespace test
}  // namespace quarn
