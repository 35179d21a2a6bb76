/*
 * Tests scatter and gather of blocks on a one-process communicator, where root 0 exchanges with
 * itself. For dense complex blocks and CSR blocks, each over every pair of parity devices and
 * including empty shapes, the block must arrive as a copy on the receiving matrix's device that
 * shares no storage with send. Scatter gives recv a new record, so a handle that shared the old
 * one keeps the old matrix. Gather leaves the vector with one element, placed on the device of its
 * former first element, or on the host when the vector was empty. Further tests cover sends that
 * alias the receiver, root and item-count checks, and packing refused off the host.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CsrBlocks.h"
#include "common/TestDevices.h"
#include "communication/communication_tools.h"
#include "kernels/Complex.h"

namespace quarn {
namespace {

using Block = MatrixT<Complex<float>, int>;
constexpr int kComm = 0x44000000;

std::vector<Complex<float>> valuesOf(const Block& m) {
  // The block is copied to the host first, so blocks that live on a GPU can be read.
  const Block h = m.toDevice(Device(0, 0));
  return std::vector<Complex<float>>(h.getData(), h.getData() + h.getSize());
}

// A rows x cols block on device with distinct values.
Block makeBlock(int rows, int cols, const Device& device) {
  Block h;
  h.create(rows, cols, Device(0, 0));
  // Element k holds (k + 1, -k/2), so every element is distinct and any element moved out of place
  // shows.
  for (int k = 0; k < rows * cols; ++k) h.getData()[k] = Complex<float>(k + 1.f, -0.5f * k);
  return h.toDevice(device);
}

Block onDevice(const Device& device) {
  Block m;
  m.create(0, 0, device);
  return m;
}

// recv is a new matrix on its own device with send's shape and values, sharing nothing.
void expectCopy(const Block& send, const Block& recv, const Device& recvDevice) {
  EXPECT_EQ(recv.getRows(), send.getRows());
  EXPECT_EQ(recv.getCols(), send.getCols());
  EXPECT_EQ(recv.getDevice(), recvDevice);
  EXPECT_TRUE(valuesOf(recv) == valuesOf(send));
  // Only blocks with elements are checked here, since an empty block has no storage whose address
  // could differ.
  if (send.getSize() > 0) EXPECT_NE(recv.getData(), send.getData());
}

struct Shape {
  int rows;
  int cols;
};

TEST(ScatterGather, OwnBlockIsCopiedBetweenAnyDevices) {
  for (const Shape shape : {Shape{4, 2}, Shape{0, 3}, Shape{0, 0}}) {
    for (const Device& from : test::parityDevices()) {
      for (const Device& to : test::parityDevices()) {
        SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + " " + from.getString() +
                     " -> " + to.getString());
        const Block block = makeBlock(shape.rows, shape.cols, from);
        const std::vector<Complex<float>> original = valuesOf(block);

        Block recv = onDevice(to);
        // formerRecv shares recv's record before the scatter.
        const Block formerRecv = recv;
        comu::stlmpi_scatter_stream(kComm, std::vector<Block>{block}, recv, 0);
        expectCopy(block, recv, to);
        // The old handle still reports 0 rows, so the scatter gave recv a new record rather than
        // writing into the shared one.
        EXPECT_EQ(formerRecv.getRows(), 0) << "a handle that shared recv keeps the old matrix";
        if (recv.getSize() > 0) {
          recv.fill(Complex<float>(7.f, 7.f));
          EXPECT_TRUE(valuesOf(block) == original) << "writing recv leaves send unchanged";
        }

        // The first element fixes the device of the gathered block, and the two extra elements
        // must be dropped.
        std::vector<Block> gathered{onDevice(to), Block(), Block()};
        comu::stlmpi_gather_stream(kComm, block, gathered, 0);
        ASSERT_EQ(gathered.size(), 1u);
        expectCopy(block, gathered[0], to);
      }
    }
  }
}

TEST(ScatterGather, GatherIntoAnEmptyVectorAppendsAHostMatrix) {
  // back() is the GPU when the run has one and the host otherwise; in both cases the result lands
  // on the host because recv is empty.
  const Block block = makeBlock(4, 2, test::parityDevices().back());
  std::vector<Block> recv;
  comu::stlmpi_gather_stream(kComm, block, recv, 0);
  ASSERT_EQ(recv.size(), 1u);
  expectCopy(block, recv[0], Device(0, 0));
}

TEST(ScatterGather, ScatterOrGatherOntoTheBlockItselfCopies) {
  std::vector<Block> blocks{makeBlock(2, 2, Device(0, 0))};
  const Block original = blocks[0];
  // send is recv[0] itself, and the result must still be a separate copy.
  comu::stlmpi_gather_stream(kComm, blocks[0], blocks, 0);  // send is recv[0]
  expectCopy(original, blocks[0], Device(0, 0));

  Block recv = blocks[0];  // recv shares the block it receives
  // recv shares the record of blocks[0], the item it is scattered.
  comu::stlmpi_scatter_stream(kComm, blocks, recv, 0);
  expectCopy(blocks[0], recv, Device(0, 0));
}

using Csr = test::Csr<double>;

Csr csrOn(const Device& device) {
  Csr m;
  m.create(0, 0, 0, device);
  return m;
}

// recv is a new matrix on its own device with the block's fields, sharing nothing.
void expectCsrCopy(const test::CsrFields<double>& block, const Csr& send, const Csr& recv, const Device& recvDevice) {
  EXPECT_EQ(test::fieldsOf(recv), block);
  EXPECT_EQ(recv.getDevice(), recvDevice);
  if (block.rows > 0) {
    // Row pointers are compared only when there are rows, and the values array only when there are
    // entries.
    EXPECT_NE(recv.getRowPtr(), send.getRowPtr());
  }
  if (block.nnz > 0) {
    EXPECT_NE(recv.getValues(), send.getValues());
  }
}

TEST(ScatterGather, OwnCsrBlockKeepsItsShapeBetweenAnyDevices) {
  for (const test::CsrFields<double>& block :
       {test::withEntries<double>(), test::emptyBlock<double>(), test::shapedBlock<double>()}) {
    for (const Device& from : test::parityDevices()) {
      for (const Device& to : test::parityDevices()) {
        SCOPED_TRACE(std::to_string(block.rows) + " x " + std::to_string(block.cols) + ", " +
                     std::to_string(block.nnz) + " entries, " + from.getString() + " -> " + to.getString());
        const Csr send = test::makeCsr(block, from);

        Csr recv;
        // recv starts as 2 x 2 with no entries, so a scatter that kept the old shape would be
        // visible.
        recv.create(2, 2, 0, to);
        const Csr formerRecv = recv;
        comu::stlmpi_scatter_stream(kComm, std::vector<Csr>{send}, recv, 0);
        expectCsrCopy(block, send, recv, to);
        EXPECT_EQ(formerRecv.getRows(), 2) << "a handle that shared recv keeps the old matrix";
        if (block.nnz > 0) {
          const double changed = 99;
          // Overwrites the first stored value of recv on its own device, then reads send back to
          // show that it is unchanged.
          Device(0, 0).rawCopyTo(sizeof changed, &changed, to, recv.getValues());
          EXPECT_EQ(test::fieldsOf(send), block) << "writing recv leaves send unchanged";
        }

        // csrOn(to) puts the gathered block on the device to; the two empty CSR matrices after it
        // must be dropped.
        std::vector<Csr> gathered{csrOn(to), Csr(), Csr()};
        comu::stlmpi_gather_stream(kComm, send, gathered, 0);
        ASSERT_EQ(gathered.size(), 1u);
        expectCsrCopy(block, send, gathered[0], to);
      }
    }
  }
}

TEST(ScatterGather, ScatterOntoTheCsrBlockItselfCopies) {
  const std::vector<Csr> blocks{test::makeCsr(test::withEntries<double>(), Device(0, 0))};
  Csr recv = blocks[0];
  // The send vector and recv share the record that is being scattered.
  comu::stlmpi_scatter_stream(kComm, blocks, recv, 0);
  expectCsrCopy(test::withEntries<double>(), blocks[0], recv, Device(0, 0));
}

TEST(ScatterGatherDeathTest, BrokenPreconditionsAreFatal) {
  const Block block = makeBlock(1, 1, Device(0, 0));
  Block recv;
  std::vector<Block> all;
  // Only root 0 exists in a one-process communicator, so both 1 and -1 are rejected.
  EXPECT_DEATH(comu::stlmpi_scatter_stream(kComm, std::vector<Block>{block}, recv, 1),
               "stlmpi_scatter_stream: root 1 is not a process of the communicator of 1");
  EXPECT_DEATH(comu::stlmpi_gather_stream(kComm, block, all, -1),
               "stlmpi_gather_stream: root -1 is not a process of the communicator of 1");
  EXPECT_DEATH(comu::stlmpi_scatter_stream(kComm, std::vector<Block>{}, recv, 0),
               "stlmpi_scatter_stream: send holds 0 items, not one per process \\(1\\)");
  // Two items are as wrong as zero, because the count must equal the number of processes.
  EXPECT_DEATH(comu::stlmpi_scatter_stream(kComm, std::vector<Block>{block, block}, recv, 0),
               "stlmpi_scatter_stream: send holds 2 items, not one per process \\(1\\)");
}

TEST(PackedBlocksDeathTest, ImagesAreNotReadOrWrittenOffTheHost) {
  // The checks below need a block that lives off the host.
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu = test::parityDevices().back();
  Block onGpu = makeBlock(2, 2, gpu);
  comu::Stream s;
  s.setCapacity(64);
  EXPECT_DEATH(comu::packStream(s, onGpu), "packStream: the matrix is on cuda:0, but packed images are read and "
                                           "written on the host");
  const int shape[2] = {1, 1};
  // A 1 x 1 image: the two shape words, then one element's worth of bytes taken from shape, so
  // unpacking reaches the device check.
  s.pushBack(shape, sizeof shape);
  s.pushBack(shape, sizeof(Complex<float>));
  EXPECT_DEATH(comu::unpackStream(s, onGpu), "unpackStream: the matrix is on cuda:0");

  Csr csrOnGpu = test::makeCsr(test::withEntries<double>(), gpu);
  EXPECT_DEATH(comu::packStream(s, csrOnGpu), "packStream: the matrix is on cuda:0, but packed images are read "
                                              "and written on the host");
  comu::Stream image;
  image.setCapacity(16);
  // A null source only advances the write position, which gives 16 bytes for the CSR reader to
  // start on.
  image.pushBack(nullptr, 16);
  EXPECT_DEATH(csrOnGpu.unpackStream(image), "unpackStream: the matrix is on cuda:0");
}

}  // namespace
}  // namespace quarn
