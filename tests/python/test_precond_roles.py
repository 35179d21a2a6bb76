"""Every registered preconditioner applied from Python: precondition(b) after
setup returns x of b's shape (the module hands over an empty x), checked
against a NumPy reference where one is simple; and a non-square matrix is
refused by every set-up that keeps a matrix."""
import os

import numpy
import pytest
import scipy.sparse
import scipy.sparse.linalg

import pyquarn

GPUS = int(os.environ.get("QUARN_SIM_GPUS", "0"))
RELAX = 0.7


def write_coordinate(path, dense):
    rows, cols = numpy.nonzero(dense)
    with open(path, "w") as f:
        f.write("%%MatrixMarket matrix coordinate real general\n")
        f.write("%d %d %d\n" % (dense.shape[0], dense.shape[1], len(rows)))
        for i, j in zip(rows, cols):
            f.write("%d %d %r\n" % (i + 1, j + 1, float(dense[i, j])))


def write_array(path, values):
    with open(path, "w") as f:
        f.write("%%MatrixMarket matrix array real general\n")
        f.write("%d 1\n" % len(values))
        f.writelines("%r\n" % float(v) for v in values)


def load(tmp_path, dense, b_values=None):
    path = str(tmp_path / "A.mtx")
    write_coordinate(path, dense)
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(path)
    if b_values is None:
        return A
    path = str(tmp_path / "b.mtx")
    write_array(path, b_values)
    b = pyquarn.ParMatrix()
    b.loadFromFile(path)
    return A, b


def laplacian_2d(m):
    """The 5-point Laplacian of an m x m grid, with a non-symmetric touch so
    that every weighting shows."""
    one = scipy.sparse.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(m, m))
    eye = scipy.sparse.identity(m)
    dense = (scipy.sparse.kron(eye, one) + scipy.sparse.kron(one, eye)).toarray()
    dense[0, 1] = -0.5
    return dense


def jacobi(dense, b):
    return RELAX * b / numpy.diag(dense)


def jacobi_lp(dense, b):
    return RELAX * numpy.diag(dense) / (dense ** 2).sum(axis=1) * b


def gauss_seidel(dense, b):
    return scipy.sparse.linalg.spsolve_triangular(scipy.sparse.csr_matrix(numpy.tril(dense)), b, lower=True)


JACOBI = {"preconditioner_type": "PrecondJacobi", "PrecondJacobi_params": {"relax": RELAX}}
AMG = {
    "preconditioner_type": "PrecondAMG",
    "PrecondAMG_params": {
        "min_coarse_size": 10,
        "pre_smoother": {"smoother_type": "SmootherJacobi", "SmootherJacobi_params": {"relax": 0.8}},
        "post_smoother": {"smoother_type": "SmootherJacobi", "SmootherJacobi_params": {"relax": 0.8}},
        "level_transfer": {"level_transfer_type": "LevelTransferSmoothAggregation"},
        "coarse_solver": {"solver_type": "SolverGauss"},
    },
}

# name: (configuration, reference x for b, or None where only a rough check fits)
ROLES = {
    "PrecondAMG": (AMG, None),
    "PrecondIdentity": ({"preconditioner_type": "PrecondIdentity"}, lambda dense, b: b),
    "PrecondJacobi": (JACOBI, jacobi),
    "PrecondJacobiLp": ({"preconditioner_type": "PrecondJacobiLp", "PrecondJacobiLp_params": {"relax": RELAX}},
                        jacobi_lp),
    "PrecondList": ({"preconditioner_type": "PrecondList", "PrecondList_params": [JACOBI]}, jacobi),
    "PrecondSOR": ({"preconditioner_type": "PrecondSOR", "PrecondSOR_params": {"nsweeps": 1}}, gauss_seidel),
}


def test_every_preconditioner_is_in_the_table():
    assert sorted(pyquarn.getPreconditionerList()) == sorted(ROLES)


DEVICES = [None] + ([pyquarn.Device(1, 0)] if GPUS > 0 else [])


@pytest.mark.parametrize("device", DEVICES, ids=lambda d: "cpu" if d is None else "gpu")
@pytest.mark.parametrize("name", sorted(ROLES))
def test_precondition_after_setup(tmp_path, name, device):
    config, reference = ROLES[name]
    dense = laplacian_2d(6)
    b_values = numpy.linspace(-1.0, 2.0, dense.shape[0])
    A, b = load(tmp_path, dense, b_values)
    if device is not None:
        A, b = A.toDevice(device), b.toDevice(device)
    P = pyquarn.createPrecond(config)
    P.setup(A)
    x = P.precondition(b)
    assert (x.getRows(), x.getCols()) == (dense.shape[0], 1)
    got = x.toDevice(pyquarn.Device()).numpy()[:, 0]
    if reference is not None:
        numpy.testing.assert_allclose(got, reference(dense, b_values), rtol=1e-12, atol=1e-14)
    else:
        # One cycle: an approximation of A^-1 b that beats doing nothing.
        assert numpy.linalg.norm(b_values - dense @ got) < numpy.linalg.norm(b_values)
    # The next call on the same object gives the same x.
    again = P.precondition(b).toDevice(pyquarn.Device()).numpy()[:, 0]
    numpy.testing.assert_array_equal(again, got)


@pytest.mark.parametrize("name", sorted(set(ROLES) - {"PrecondIdentity"}))
def test_non_square_setup_is_refused(tmp_path, name):
    dense = numpy.zeros((25, 30))
    for i in range(25):
        dense[i, i] = 2.0
        dense[i, i + 1] = -1.0
    A = load(tmp_path, dense)
    P = pyquarn.createPrecond(ROLES[name][0])
    with pytest.raises(ValueError, match="setup needs a square matrix, A is 25 x 30"):
        P.setup(A)
