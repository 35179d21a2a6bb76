"""A right-hand side whose squares underflow, b = 1e-170 (1, ..., 1): its norm is
not zero, so the solvers iterate instead of returning x = 0 as an exact solve,
and those that take no inner products of b's size solve A x = b."""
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


def solve_tiny(A, name, device):
    b = pyquarn.ParMatrix()
    b.create(A.getRows(), 1)
    b.fill(TINY)
    A_dev = A.toDevice(device)
    S = pyquarn.createSolver({"solver_type": name})
    S.setup(A_dev)
    return S.solve(A_dev, b.toDevice(device))


@pytest.mark.parametrize("device", DEVICES, ids=str)
def test_pcg_does_not_take_a_tiny_b_for_zero(poisson, device):
    result = solve_tiny(poisson, "SolverPCG", device)
    assert result["iter"] > 0 and result["relres"] > 0


@pytest.mark.parametrize("device", DEVICES, ids=str)
@pytest.mark.parametrize("name", [
    "SolverFLGMRES_R", "SolverJacobi", "SolverSOR",
    pytest.param("SolverPCG", marks=pytest.mark.xfail(
        strict=True, reason="r.z underflows to 0 with b, which PCG takes for a matrix that is not SPD")),
])
def test_tiny_b_is_solved(poisson, name, device):
    result = solve_tiny(poisson, name, device)
    assert result["iter"] > 0
    assert result["relres"] < 1e-8
    # The residual of x / TINY against (1, ..., 1), whose squares are in range.
    n = poisson.getRows()
    d = poisson.numpy()
    csr = scipy.sparse.csr_matrix((d["values"], d["col_idx"], d["row_ptr"]), shape=(n, n))
    ones = numpy.ones(n)
    y = result["sol"].numpy()[:, 0] / TINY
    assert numpy.linalg.norm(ones - csr @ y) / numpy.linalg.norm(ones) < 1e-7
