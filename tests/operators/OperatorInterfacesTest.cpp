/*
 * Tests the operator base interfaces with small recording subclasses whose vector and matrix
 * arguments are never read. matVec on a matrix-free operator must forward to aAxpby with alpha 1
 * and beta 0 and pass x, y and the async pointer through unchanged. The async handle's wait
 * returns or rethrows its promise's result exactly once. A level transfer sees the level id set
 * before it runs, and one setup override answers the smoother, preconditioner and solver
 * interfaces alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "operators/ParLevelTransfer.h"
#include "operators/ParMatrixFree.h"
#include "operators/ParOpBase.h"

namespace quarn {
namespace {

// The vectors are only passed through, never touched, so any storage can stand
// in for them.
template <typename T>
T& placeholder(int& storage) {
  return *reinterpret_cast<T*>(&storage);
}

// Records what matVec hands to aAxpby.
template <typename Instance>
class RecordingOperator;
template <typename V, typename G, typename L>
class RecordingOperator<ParMatrixFreeT<V, G, L>> : public ParMatrixFreeT<V, G, L> {
 public:
  using Base = ParMatrixFreeT<V, G, L>;
  // alpha and beta start at 7, so a forwarded 1 and 0 are distinguishable from the initial values.
  V alpha{7}, beta{7};
  const typename Base::Vector* x = nullptr;
  typename Base::Vector* y = nullptr;
  typename Base::AsyncMatVecObject* async = nullptr;
  int calls = 0;

  // These four queries give fixed answers so the class can be built without real data.
  int getComm() const override { return 0x44000000; }
  Device getDevice() const override { return Device(); }
  G getRows() const override { return 1; }
  G getCols() const override { return 1; }
  // aAxpby keeps its arguments by address and counts the call, so a test can compare them with
  // what matVec received.
  void aAxpby(V a, const typename Base::Vector& xv, V b, typename Base::Vector& yv,
              typename Base::AsyncMatVecObject* as) override {
    alpha = a, beta = b, x = &xv, y = &yv, async = as;
    ++calls;
  }
};

template <typename Instance>
class MatVecTest : public testing::Test {};
using MatrixFreeInstances =
    testing::Types<ParMatrixFreeT<float, long, int>, ParMatrixFreeT<double, long, int>,
                   ParMatrixFreeT<Complex<float>, long, int>, ParMatrixFreeT<Complex<double>, long, int>,
                   ParMatrixFreeT<int, long, int>, ParMatrixFreeT<long, long, int>, ParMatrixFreeT<float, int, int>,
                   ParMatrixFreeT<double, int, int>, ParMatrixFreeT<Complex<float>, int, int>,
                   ParMatrixFreeT<Complex<double>, int, int>, ParMatrixFreeT<int, int, int>,
                   ParMatrixFreeT<long, int, int>>;
TYPED_TEST_SUITE(MatVecTest, MatrixFreeInstances);

// matVec is y = 1 A x + 0 y through the implementation's aAxpby, with x, y and
// the async handle passed on as they came.
TYPED_TEST(MatVecTest, IsAxpbyWithOneAndZero) {
  using V = std::decay_t<decltype(RecordingOperator<TypeParam>().alpha)>;
  RecordingOperator<TypeParam> op;
  TypeParam& A = op;
  int xs = 0, ys = 0;
  const auto& x = placeholder<typename TypeParam::Vector>(xs);
  auto& y = placeholder<typename TypeParam::Vector>(ys);
  typename TypeParam::AsyncMatVecObject handle;
  // The loop runs once without an async handle and once with one, and each run must see its own
  // pointer passed on.
  for (auto* async : {static_cast<typename TypeParam::AsyncMatVecObject*>(nullptr), &handle}) {
    A.matVec(x, y, async);
    EXPECT_TRUE(op.alpha == V(1));
    EXPECT_TRUE(op.beta == V(0));
    EXPECT_EQ(op.x, &x);
    EXPECT_EQ(op.y, &y);
    EXPECT_EQ(op.async, async);
  }
  // Two loop passes give two calls, so each matVec reaches aAxpby exactly once.
  EXPECT_EQ(op.calls, 2);
}

TEST(MatVec, ComplexConstantsHaveZeroImaginaryParts) {
  RecordingOperator<ParMatrixFreeT<Complex<double>, long, int>> op;
  int storage = 0;
  op.matVec(placeholder<ParMatrixT<Complex<double>, long, int>>(storage),
            placeholder<ParMatrixT<Complex<double>, long, int>>(storage), nullptr);
  EXPECT_EQ(op.alpha.re, 1.0);
  EXPECT_EQ(op.alpha.im, 0.0);
  EXPECT_EQ(op.beta.re, 0.0);
  EXPECT_EQ(op.beta.im, 0.0);
  // signbit rules out negative zeros, which an == 0.0 check alone would accept.
  EXPECT_FALSE(std::signbit(op.alpha.im) || std::signbit(op.beta.re) || std::signbit(op.beta.im));
}

using Async = ParMatrixFreeT<double, long, int>::AsyncMatVecObject;

// wait blocks until the producer thread sets 42, then returns it. The value can be taken only
// once, so a second wait throws future_already_retrieved.
TEST(AsyncMatVecObject, WaitBlocksForTheResultAndTakesItOnce) {
  Async handle;
  std::thread producer([&] { handle.promise.set_value(42); });
  EXPECT_EQ(handle.wait(), 42);
  producer.join();
  try {
    handle.wait();
    ADD_FAILURE() << "second wait returned";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::future_already_retrieved);
  }
}

// A stored exception is rethrown by wait. A moved-from handle has no shared state, so wait on it
// throws no_state.
TEST(AsyncMatVecObject, WaitRaisesTheStoredErrorAndFailsWithoutAChannel) {
  Async failed;
  failed.promise.set_exception(std::make_exception_ptr(std::runtime_error("exchange failed")));
  EXPECT_THROW(failed.wait(), std::runtime_error);

  Async empty;
  Async moved = std::move(empty);  // leaves `empty` without a channel
  try {
    empty.wait();
    ADD_FAILURE() << "wait without a channel returned";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::no_state);
  }
}

// A level transfer that reports the level it was built for.
template <typename V>
class LevelTransfer : public ParLevelTransferT<V, long, int> {
 public:
  int builtFor = -1;
  void transfer_operators(const ParCSRMatrixT<V, long, int>&, ParCSRMatrixT<V, long, int>&,
                          ParCSRMatrixT<V, long, int>&) override {
    // This records level_id as it stands at the time of the call.
    builtFor = this->level_id;
  }
};

// A relaxation with one setup for its three interfaces.
template <typename V>
class Relaxation : public ParOpBaseT<V, long, int> {
 public:
  using typename ParOpBaseT<V, long, int>::Operator;
  using typename ParOpBaseT<V, long, int>::Preconditioner;
  using typename ParOpBaseT<V, long, int>::Vector;
  using ParSolverT<V, long, int>::solve;  // the solve without preconditioner, hidden by the override below
  const Operator* setupFor = nullptr;
  int setups = 0;
  // setup keeps the operator's address and counts each call.
  void setup(const Operator& A) override { setupFor = &A, ++setups; }
  void smooth(const Vector&, Vector&) override {}
  void precondition(const Vector&, Vector&) override {}
  void solve(Preconditioner&, Operator&, const Vector&, Vector&, int&, double&) override {}
};

template <typename V>
class OperatorInterfaceTest : public testing::Test {};
using OperatorValues = testing::Types<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(OperatorInterfaceTest, OperatorValues);

// A fresh transfer has level_id 0, and setLevelId(3) before the next call is seen as 3.
TYPED_TEST(OperatorInterfaceTest, LevelTransferStartsAtLevelZero) {
  LevelTransfer<TypeParam> transfer;
  ParLevelTransferT<TypeParam, long, int>& asTransfer = transfer;
  int storage = 0;
  auto& M = placeholder<ParCSRMatrixT<TypeParam, long, int>>(storage);
  asTransfer.transfer_operators(M, M, M);
  EXPECT_EQ(transfer.builtFor, 0);
  asTransfer.setLevelId(3);
  asTransfer.transfer_operators(M, M, M);
  EXPECT_EQ(transfer.builtFor, 3);
}

// Calling setup through each of the three base references reaches the one override, so the count
// is 3 and the recorded operator is A.
TYPED_TEST(OperatorInterfaceTest, OneSetupAnswersEveryInterface) {
  Relaxation<TypeParam> relaxation;
  RecordingOperator<ParMatrixFreeT<TypeParam, long, int>> A;
  static_cast<ParSmootherT<TypeParam, long, int>&>(relaxation).setup(A);
  static_cast<ParPreconditionerT<TypeParam, long, int>&>(relaxation).setup(A);
  static_cast<ParSolverT<TypeParam, long, int>&>(relaxation).setup(A);
  EXPECT_EQ(relaxation.setups, 3);
  EXPECT_EQ(relaxation.setupFor, &A);
}

}  // namespace
}  // namespace quarn
