// Complex<T> inside a GPU kernel: every operation of a table of operands runs on
// the first (simulated) GPU and on the host, and the two must agree (to a few
// units in the last place, since a real GPU may fuse a product into a sum);
// the worked values, exact on both, are checked outright.
#include "kernels/GpuLaunch.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "common/DeviceArray.h"
#include "common/TestDevices.h"
#include "kernels/Complex.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace complex_gpu_test {

using test::DeviceArray;

constexpr int kOperations = 10;

// Operation `op` of the table on operands p and q; real results go to re, and
// the zero tests give 1 or 0.
template <class T>
QUARN_HOST_DEVICE inline Complex<T> evaluate(int op, const Complex<T>& p, const Complex<T>& q) {
  switch (op) {
    case 0: return p + q;
    case 1: return p - q;
    case 2: return p * q;
    case 3: return p / q;
    case 4: return conj(p) * q;
    case 5: return Complex<T>(abs(p), abs2(p));
    case 6: return Complex<T>(p == Complex<T>() ? T(1) : T(0), p != q ? T(1) : T(0));
    case 7: return p * q.re;
    case 8: return p / q.re;
    default: return Complex<T>(real(p), imag(-p));
  }
}

// Kernel bodies live in free functions: nvcc does not allow device lambdas in
// test bodies.
template <class T>
void evaluateOnGpu(long n, const Complex<T>* p, const Complex<T>* q, Complex<T>* out) {
  const Device gpu(1, 0);
  QUARN_CUDA_CHECK(cudaSetDevice(gpu.id));
  spm::Cuda& space = *static_cast<spm::Cuda*>(gpu.getDeviceInfo().backend.get());
  spm::parallel_for(spm::RangePolicy<spm::Cuda>(&space, 0, kOperations * n), QUARN_LAMBDA(long k) {
    out[k] = evaluate(static_cast<int>(k / n), p[k % n], q[k % n]);
  });
}

template <class T>
bool close(T got, T expected) {
  if (std::isnan(got) || std::isnan(expected)) return std::isnan(got) && std::isnan(expected);
  if (got == expected) return true;
  const T scale = std::fmax(std::fabs(got), std::fabs(expected));
  return std::fabs(got - expected) <= 4 * std::numeric_limits<T>::epsilon() * scale;
}

template <class T>
void checkTable(const std::vector<Complex<T>>& ps, const std::vector<Complex<T>>& qs) {
  const long n = static_cast<long>(ps.size());
  DeviceArray<Complex<T>> p(Device(1, 0), ps), q(Device(1, 0), qs), out(Device(1, 0), kOperations * n);
  evaluateOnGpu<T>(n, p.data(), q.data(), out.data());
  const std::vector<Complex<T>> got = out.toHost();
  for (int op = 0; op < kOperations; ++op) {
    for (long i = 0; i < n; ++i) {
      const Complex<T> expected = evaluate(op, ps[i], qs[i]), value = got[op * n + i];
      EXPECT_TRUE(close(value.re, expected.re) && close(value.im, expected.im))
          << "operation " << op << " on " << ps[i] << ", " << qs[i] << ": GPU " << value << ", host " << expected;
    }
  }
}

class ComplexOnGpu : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  }
};

TEST_F(ComplexOnGpu, AgreesWithTheHost) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  using C = Complex<double>;
  // The last pairs divide by a q whose |q|^2 overflows or underflows, or with
  // a p whose product with conj(q) would, or by an infinite q.
  checkTable<double>({C(1, 2), C(1, 2), C(0, -0.0), C(1e200, 1e200), C(1e-200, 0), C(inf, 0), C(nan, 0),
                      C(-3, 4), C(0.1, -0.7), C(1, 2), C(1e-300, 2e-300), C(1e300, 1e300), C(1e-170, 0),
                      C(1e-160, 3e-161), C(1, 1)},
                     {C(3, 4), C(0, 0), C(0, 0), C(2, 1), C(1, 0), C(1, 0), C(1, 1), C(-3, 4), C(1.3, 2.9),
                      C(3e200, 4e200), C(3e-300, -4e-300), C(1e10, 1e10), C(1.5e-154, 0), C(1.5e-154, 1e-155),
                      C(inf, 0)});
  using CF = Complex<float>;
  checkTable<float>({CF(1, 2), CF(3e19f, 4e19f), CF(3e-30f, 4e-30f), CF(0.1f, -0.7f), CF(1e4f, 1e4f), CF(1, 2),
                     CF(1e36f, 1e36f), CF(1e-30f, 0)},
                    {CF(3, 4), CF(1, 1), CF(2, 0), CF(1.3f, 2.9f), CF(3e19f, 4e19f), CF(3e-25f, 4e-25f),
                     CF(1e5f, 1e5f), CF(1.5e-19f, 0)});
}

TEST_F(ComplexOnGpu, WorkedValuesAndScaledModulus) {
  using C = Complex<double>;
  using CF = Complex<float>;
  DeviceArray<C> p(Device(1, 0), std::vector<C>{C(1, 2), C(1e-200, 0)}),
      q(Device(1, 0), std::vector<C>{C(3, 4), C(1, 0)}), out(Device(1, 0), kOperations * 2);
  evaluateOnGpu<double>(2, p.data(), q.data(), out.data());
  const std::vector<C> got = out.toHost();
  EXPECT_EQ(got[2 * 2 + 0], C(-5, 10)) << "(1, 2) (3, 4)";
  EXPECT_EQ(got[4 * 2 + 0], C(11, -2)) << "conj(1, 2) (3, 4)";
  EXPECT_DOUBLE_EQ(got[3 * 2 + 0].re, 0.44);
  EXPECT_DOUBLE_EQ(got[3 * 2 + 0].im, 0.08);
  EXPECT_EQ(got[5 * 2 + 1].re, 1e-200) << "|1e-200| does not underflow";

  DeviceArray<CF> fp(Device(1, 0), std::vector<CF>{CF(3e19f, 4e19f)}), fq(Device(1, 0), std::vector<CF>{CF(1, 0)}),
      fout(Device(1, 0), kOperations);
  evaluateOnGpu<float>(1, fp.data(), fq.data(), fout.data());
  EXPECT_FLOAT_EQ(fout.toHost()[5].re, 5e19f) << "|(3e19, 4e19)| does not overflow in float";
}

}  // namespace complex_gpu_test
}  // namespace quarn
