"""A right-hand side whose squares underflow or overflow, b = 1e-170 (1, ...,
1) or 1e170 (1, ..., 1): its norm is neither 0 nor infinite, and the solvers
solve A x = b as they solve A x = (1, ..., 1), the Krylov solvers on a copy
scaled by a power of two."""
import os
import sys

import numpy
import pytest
import scipy.sparse

import pyquarn

GPUS = int(os.environ.get("QUARN_SIM_GPUS", "0"))
DEVICES = [pyquarn.Device()] + ([pyquarn.Device(1, 0)] if GPUS > 0 else [])
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
import demo  # noqa: E402  (the demo's Poisson matrix and writer)

TINY = 1e-170


@pytest.fixture
def poisson(tmp_path):
    path = str(tmp_path / "poisson.mtx")
    demo.write_matrix_market(path, *demo.poisson_3d(3))
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(path)
    return A


def solve_tiny(A, name, device, scale=TINY):
    b = pyquarn.ParMatrix()
    b.create(A.getRows(), 1)
    b.fill(scale)
    A_dev = A.toDevice(device)
    S = pyquarn.createSolver({"solver_type": name})
    S.setup(A_dev)
    return S.solve(A_dev, b.toDevice(device))


@pytest.mark.parametrize("device", DEVICES, ids=str)
@pytest.mark.parametrize("scale", [TINY, 1 / TINY], ids=["tiny", "huge"])
@pytest.mark.parametrize("name", ["SolverPCG", "SolverBiCGSTAB", "SolverFLGMRES_R", "SolverJacobi", "SolverSOR"])
def test_tiny_and_huge_b_are_solved(poisson, name, scale, device):
    result = solve_tiny(poisson, name, device, scale)
    assert result["iter"] > 0
    assert result["relres"] < 1e-8
    # The residual of x / scale against (1, ..., 1), whose squares are in range.
    n = poisson.getRows()
    d = poisson.numpy()
    csr = scipy.sparse.csr_matrix((d["values"], d["col_idx"], d["row_ptr"]), shape=(n, n))
    ones = numpy.ones(n)
    y = result["sol"].numpy()[:, 0] / scale
    assert numpy.linalg.norm(ones - csr @ y) / numpy.linalg.norm(ones) < 1e-7
