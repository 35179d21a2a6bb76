/*
 * Tests the two sparse exchanges on a one-process communicator, where send must hold exactly one
 * item and that item comes back as recv's only element. The cases show how each item kind returns:
 * record lists as independent copies, matrices as handles that share storage with send. Plain
 * lists are either sized to what arrives or, when the flag is true, taken as already shaped. The
 * death tests pin the message that each broken precondition gives.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CsrBlocks.h"
#include "communication/communication_tools.h"
#include "kernels/AggregateData.h"

namespace quarn {
namespace {

using comu::TRDATA;
using Lists = std::vector<std::vector<int>>;
using RecordLists = std::vector<std::vector<TRDATA>>;
// The communicator handle given to every call; the death messages below show it holds one process.
constexpr int kComm = 0x44000000;

TEST(SparseExchange, RecordListComesBackAsAnIndependentCopy) {
  const RecordLists send{{TRDATA{5, 0, {1, 2}}}};
  // recv starts with three stale lists, so the check below shows it is replaced by one list rather
  // than appended to.
  RecordLists recv(3, std::vector<TRDATA>{TRDATA{9, 0, {9}}});
  // A sentinel that shows the stream exchange neither reads nor resizes sizes.
  std::vector<int> sizes{42};
  comu::sparse_send_recv_stream(kComm, send, recv, &sizes);
  ASSERT_EQ(recv.size(), 1u);
  ASSERT_EQ(recv[0].size(), 1u);
  EXPECT_EQ(recv[0][0].id, 5);
  EXPECT_EQ(recv[0][0].members, (std::set<int>{1, 2}));
  EXPECT_EQ(sizes, std::vector<int>{42}) << "sizes is not used";

  // Changing the received set leaves send's set as it was, so the records were copied, not shared.
  recv[0][0].members.insert(3);
  EXPECT_EQ(send[0][0].members, (std::set<int>{1, 2}));
}

TEST(SparseExchange, MatrixItemComesBackAsTheSameHandle) {
  using Csr = test::Csr<float>;
  const std::vector<Csr> send{test::makeCsr(test::withEntries<float>(), Device(0, 0))};
  std::vector<Csr> recv(3);
  comu::sparse_send_recv_stream(kComm, send, recv, nullptr);
  ASSERT_EQ(recv.size(), 1u);
  // A write through recv that reads back through send shows the CSR item came back as a handle on
  // the same arrays.
  recv[0].getValues()[1] = 42.f;
  EXPECT_EQ(send[0].getValues()[1], 42.f) << "a value set through recv reads back through send";

  using Records = MatrixT<AggregateData<int>, int>;
  Records records;
  records.create(1, 1, Device(0, 0));
  records.getData()[0] = AggregateData<int>{0, 3, 5};
  std::vector<Records> received;
  // The send vector is a temporary here; received still gets a handle whose data pointer equals
  // that of records.
  comu::sparse_send_recv_stream(kComm, std::vector<Records>{records}, received, nullptr);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].getData(), records.getData());
}

TEST(SparseExchange, ListsAreSizedOrTakenAsShaped) {
  const Lists send{{1, 2, 3}};
  Lists recv;
  // With the flag false, the empty recv is sized to the one list that arrives.
  comu::sparse_send_recv(kComm, send, recv, false);
  EXPECT_EQ(recv, send);

  Lists shaped{{7, 7, 7, 7, 7}};
  // With the flag true, recv must already hold one list per process, and its own list of five is
  // resized to send's three.
  comu::sparse_send_recv(kComm, send, shaped, true);
  EXPECT_EQ(shaped, send) << "the own list takes send's length";

  std::vector<std::vector<comu::DATA>> same{{comu::DATA{4, 0}, comu::DATA{6, 0}}};
  // send and recv are the same object in both calls, and the two DATA entries survive either mode.
  comu::sparse_send_recv(kComm, same, same, false);
  comu::sparse_send_recv(kComm, same, same, true);
  ASSERT_EQ(same.size(), 1u);
  ASSERT_EQ(same[0].size(), 2u);
  EXPECT_EQ(same[0][1].id, 6);
}

TEST(SparseExchangeDeathTest, SendNeedsOneItemPerProcessAndRecvItsOwnList) {
  Lists recv;
  // Zero items cannot match the one process of the communicator.
  EXPECT_DEATH(comu::sparse_send_recv(kComm, Lists{}, recv, false),
               "sparse_send_recv: send holds 0 items, not one per process \\(1\\)");
  // Sizes known means recv must already hold a list for each process, and here it holds none.
  EXPECT_DEATH(comu::sparse_send_recv(kComm, Lists{{1}}, recv, true),
               "sparse_send_recv: sizes known, but recv holds 0 lists for 1 processes");
  RecordLists records;
  EXPECT_DEATH(comu::sparse_send_recv_stream(kComm, RecordLists(2), records, nullptr),
               "sparse_send_recv_stream: send holds 2 items, not one per process \\(1\\)");
}

}  // namespace
}  // namespace quarn
