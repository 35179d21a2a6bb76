// The preamble of the kernel tests: GoogleTest, the device fixture, the
// shared testing helpers of this area and the names the tests use unqualified.
// A test file includes it first and adds only what it alone needs.
#pragma once

#include <gtest/gtest.h>

#include "common/DeviceArray.h"
#include "common/DeviceFixture.h"
#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "kernels/BlasOpsTesting.h"
#include "kernels/CsrTesting.h"
#include "kernels/MatOpsTesting.h"
#include "kernels/SpBlasOpsProductTesting.h"
#include "kernels/SpBlasOpsStructureTesting.h"
#include "kernels/ValueCompare.h"

namespace quarn {

using test::byRows;
using test::countsGpuWork;
using test::csrFromRows;
using test::CsrRow;
using test::DeviceArray;
using test::DeviceCsr;
using test::fixtureValue;
using test::gpuWork;
using test::HostChunks;
using test::HostCsr;
using test::Pair;
using test::plain;
using test::resetGpuWork;
using test::runTwoCalls;
using test::sameCsr;
using test::sameScalar;
using test::sameValues;
using test::smallValue;
using test::smallValues;
using test::stored;
using test::TwoCallOptions;
using test::TwoCallResult;

}  // namespace quarn
