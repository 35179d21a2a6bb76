"""The empty system, a 0 x 0 matrix with b of 0 x 1, moved to the host or to a
(simulated) GPU: every registered solver solves it and every registered
preconditioner applies to it, giving x of 0 x 1 on the matrix's device."""
import math
import os

import pytest

import pyquarn

GPUS = int(os.environ.get("QUARN_SIM_GPUS", "0"))

JACOBI = {"smoother_type": "SmootherJacobi"}
AMG = {
    "pre_smoother": JACOBI,
    "post_smoother": JACOBI,
    "level_transfer": {"level_transfer_type": "LevelTransferSmoothAggregation"},
    "coarse_solver": {"solver_type": "SolverGauss"},
}
# The parameters of the components that need some; the others take their defaults.
PARAMS = {
    "SolverAMG": AMG,
    "PrecondAMG": AMG,
    "SolverList": [{"solver_type": "SolverJacobi"}],
    "PrecondList": [{"preconditioner_type": "PrecondJacobi"}],
}
# A solve of the empty system iterates 0 times; SolverGauss counts its one direct solve.
ITER = {"SolverGauss": 1}
# SolverPreOnly applies its preconditioner once and measures no residual.
NOT_MEASURED = {"SolverPreOnly"}

COMPONENTS = [("solver_type", name) for name in pyquarn.getSolverList()] + [
    ("preconditioner_type", name) for name in pyquarn.getPreconditionerList()]
DEVICES = [pyquarn.Device()] + ([pyquarn.Device(1, 0)] if GPUS > 0 else [])


def empty_system(tmp_path, device):
    path = tmp_path / "empty.mtx"
    path.write_text("%%MatrixMarket matrix coordinate real general\n0 0 0\n")
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(str(path))
    b = pyquarn.ParMatrix()
    b.create(0, 1)
    return A.toDevice(device), b.toDevice(device)


@pytest.mark.parametrize("device", DEVICES, ids=str)
@pytest.mark.parametrize("key, name", COMPONENTS, ids=[name for _, name in COMPONENTS])
def test_empty_system_is_solved(tmp_path, key, name, device):
    A, b = empty_system(tmp_path, device)
    config = {key: name}
    if name in PARAMS:
        config[name + "_params"] = PARAMS[name]
    if key == "solver_type":
        S = pyquarn.createSolver(config)
        S.setup(A)
        result = S.solve(A, b)
        x = result["sol"]
        assert result["iter"] == ITER.get(name, 0)
        if name in NOT_MEASURED:
            assert math.isnan(result["relres"])
        else:
            assert result["relres"] == 0.0
    else:
        P = pyquarn.createPrecond(config)
        P.setup(A)
        x = P.precondition(b)
    assert (x.getRows(), x.getCols()) == (0, 1)
    # x is on A's device: a solve refuses a right-hand side from another one.
    again = pyquarn.createSolver({"solver_type": "SolverPCG"}).solve(A, x)
    assert (again["iter"], again["relres"]) == (0, 0.0)
