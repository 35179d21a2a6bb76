// The preamble of the matrix tests: GoogleTest, the device fixture, the shared
// testing helpers of this area and the names the tests use unqualified. A test
// file includes it first and adds only what it alone needs.
#pragma once

#include <gtest/gtest.h>

#include "common/DeviceArray.h"
#include "common/DeviceFixture.h"
#include "common/ScratchDir.h"
#include "common/TestDevices.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/MatrixTesting.h"
#include "mat/ParCSRMatrixTesting.h"
#include "mat/ParMatrixTesting.h"

namespace quarn {

using test::CSR;
using test::Dense;
using test::fileText;
using test::fromDevice;
using test::host;
using test::HostCsr;
using test::hostValues;
using test::kWorld;
using test::makeCsr;
using test::makeDense;
using test::makeParMatrix;
using test::ScratchDir;
using test::toDeviceArray;
using test::val;
using test::vals;
using test::valuesOf;

}  // namespace quarn
