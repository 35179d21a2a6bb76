"""What a solve reports agrees with the x it returns: no convergence claimed
from an estimate that x contradicts, no relres 0 for a residual that is not
zero, and an empty preconditioner list that acts as the identity."""
import math
import os
import sys

import numpy
import pytest

import pyquarn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
import demo  # noqa: E402  (the demo's Matrix Market writer)


def load(tmp_path, dense):
    rows, cols = numpy.nonzero(dense)
    path = str(tmp_path / "a.mtx")
    demo.write_matrix_market(path, dense.shape[0], rows, cols, dense[rows, cols])
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(path)
    return A


def ones(n, value=1.0):
    b = pyquarn.ParMatrix()
    b.create(n, 1)
    b.fill(value)
    return b


def zero_row_grid():
    """The couplings of a 3 x 3 grid with row 4 zeroed: A x = 1 has no
    solution, and no x brings ||1 - A x|| / ||1|| below 1/3."""
    A = 4 * numpy.eye(9) - numpy.eye(9, k=1) - numpy.eye(9, k=-1) - numpy.eye(9, k=3) - numpy.eye(9, k=-3)
    for k in (2, 5):
        A[k, k + 1] = A[k + 1, k] = 0
    A[4, :] = 0
    return A


@pytest.mark.parametrize("solver", ["SolverFLGMRES_R", "SolverPCG", "SolverBiCGSTAB"])
def test_no_solution_is_not_reported_as_converged(tmp_path, solver):
    dense = zero_row_grid()
    A, b = load(tmp_path, dense), ones(9)
    r = pyquarn.createSolver({"solver_type": solver}).solve(A, b)
    truth = numpy.linalg.norm(1 - dense @ r["sol"].numpy()[:, 0]) / 3
    assert truth >= 1 / 3 - 1e-12
    assert r["relres"] >= truth / 10


@pytest.mark.parametrize("algo", ["standard", "qlp"])
def test_minres_with_an_empty_list_and_a_zero_preconditioner(tmp_path, algo):
    A, b = load(tmp_path, numpy.diag([2.0, 2.0])), ones(2)
    empty = pyquarn.createPrecond({"preconditioner_type": "PrecondList", "PrecondList_params": []})
    empty.setup(A)
    assert empty.precondition(b).numpy().tolist() == [[1.0], [1.0]]
    minres = pyquarn.createSolver({"solver_type": "SolverMINRES", "SolverMINRES_params": {"algo": algo}})
    r = minres.solve(empty, A, b)
    assert numpy.allclose(r["sol"].numpy(), 0.5)
    assert r["relres"] < 1e-8
    # relax 0 makes the Jacobi preconditioner return zero: a breakdown before
    # the first step, reported with the residual it leaves.
    zero = pyquarn.createPrecond({"preconditioner_type": "PrecondJacobi", "PrecondJacobi_params": {"relax": 0.0}})
    zero.setup(A)
    r = minres.solve(zero, A, b)
    assert r["iter"] == 0
    assert r["relres"] == pytest.approx(math.sqrt(2))
    assert r["sol"].numpy().tolist() == [[0.0], [0.0]]


@pytest.mark.parametrize("solver", ["SolverJacobi", "SolverJacobiLp", "SolverSOR"])
@pytest.mark.parametrize("value", [float("nan"), float("inf")])
def test_relaxation_stops_on_a_non_finite_right_hand_side(tmp_path, solver, value):
    A = load(tmp_path, numpy.diag([2.0, 2.0]))
    s = pyquarn.createSolver({"solver_type": solver})
    s.setup(A)
    r = s.solve(A, ones(2, value))
    assert r["iter"] == 0
    assert math.isnan(r["relres"])
