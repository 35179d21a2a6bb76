"""Right-hand sides of several columns: the direct solver takes them, every other
solver and the preconditioners refuse them."""
import os

import numpy
import pytest

import pyquarn

GPUS = int(os.environ.get("QUARN_SIM_GPUS", "0"))
DEVICES = ["cpu:0"] + (["cuda:0"] if GPUS > 0 else [])


def write_coordinate(path, A):
    rows, cols = numpy.nonzero(A)
    with open(path, "w") as f:
        f.write("%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n" % (A.shape[0], A.shape[1], len(rows)))
        f.writelines("%d %d %r\n" % (i + 1, j + 1, float(A[i, j])) for i, j in zip(rows, cols))


def write_array(path, B):
    # The library's array files list the values row by row.
    with open(path, "w") as f:
        f.write("%%%%MatrixMarket matrix array real general\n%d %d\n" % B.shape)
        f.writelines("%r\n" % float(v) for v in B.ravel())


@pytest.fixture
def system(tmp_path):
    """A 6 x 6 non-symmetric, well-conditioned A and a B of three columns."""
    rng = numpy.random.default_rng(7)
    A = numpy.diag(numpy.arange(4.0, 10.0)) + numpy.triu(rng.uniform(-1, 1, (6, 6)), 1)
    A[4, 1] = 0.5
    B = rng.uniform(-2, 2, (6, 3))
    write_coordinate(str(tmp_path / "A.mtx"), A)
    write_array(str(tmp_path / "B.mtx"), B)
    Aq, Bq = pyquarn.ParCSRMatrix(), pyquarn.ParMatrix()
    Aq.loadFromFile(str(tmp_path / "A.mtx"))
    Bq.loadFromFile(str(tmp_path / "B.mtx"))
    assert numpy.array_equal(Bq.numpy(), B)
    return A, B, Aq, Bq


@pytest.mark.parametrize("device", DEVICES)
def test_gauss_solves_every_column(system, device):
    A, B, Aq, Bq = system
    d = pyquarn.Device(device)
    Aq, Bq = Aq.toDevice(d), Bq.toDevice(d)
    expected = numpy.linalg.solve(A, B)
    gauss = pyquarn.createSolver({"solver_type": "SolverGauss"})
    gauss.setup(Aq)
    identity = pyquarn.createPrecond({"preconditioner_type": "PrecondIdentity"})
    for result in (gauss.solve(Aq, Bq), gauss.solve(identity, Aq, Bq)):
        x = result["sol"].toDevice(pyquarn.Device()).numpy()
        assert x.shape == (6, 3)
        numpy.testing.assert_allclose(x, expected, rtol=1e-12, atol=1e-12)
        assert result["iter"] == 1
        assert result["relres"] < 1e-14
    assert numpy.array_equal(Bq.toDevice(pyquarn.Device()).numpy(), B)  # b unchanged


@pytest.mark.parametrize("solver", [s for s in pyquarn.getSolverList() if s != "SolverGauss"])
def test_other_solvers_refuse_several_columns(system, solver):
    _, _, Aq, Bq = system
    S = pyquarn.createSolver({"solver_type": solver})
    with pytest.raises(ValueError, match="solve: b is 6 x 3; one column is taken"):
        S.solve(Aq, Bq)


def test_preconditioners_refuse_several_columns(system):
    _, _, Aq, Bq = system
    P = pyquarn.createPrecond({"preconditioner_type": "PrecondIdentity"})
    with pytest.raises(ValueError, match="precondition: b is 6 x 3; one column is taken"):
        P.precondition(Bq)


def test_gauss_refuses_a_b_without_columns(system):
    _, _, Aq, _ = system
    empty = pyquarn.ParMatrix()
    empty.create(6, 0)
    with pytest.raises(ValueError, match="one column is taken"):
        pyquarn.createSolver({"solver_type": "SolverGauss"}).solve(Aq, empty)
