import os

import numpy
import pytest
import scipy.sparse

import pyquarn

GPUS = int(os.environ.get("QUARN_SIM_GPUS", "0"))
needs_gpu = pytest.mark.skipif(GPUS == 0, reason="no (simulated) GPU in this run")
DEVICES = [pyquarn.Device()] + ([pyquarn.Device(1, 0)] if GPUS > 0 else [])

# 3 x 4 with 5 entries; row 1 is empty.
COORDINATE = """%%MatrixMarket matrix coordinate real general
3 4 5
1 1 2.5
1 4 -1
3 2 4
3 3 0.5
3 4 7
"""


@pytest.fixture
def csr_file(tmp_path):
    path = tmp_path / "a.mtx"
    path.write_text(COORDINATE)
    return str(path)


def test_new_objects_are_empty():
    A = pyquarn.ParCSRMatrix()
    assert (A.getRows(), A.getCols(), A.getNnzs()) == (0, 0, 0)
    x = pyquarn.ParMatrix()
    assert (x.getRows(), x.getCols(), x.getSize()) == (0, 0, 0)
    assert x.numpy().shape == (0, 0)
    d = A.numpy()
    assert list(d) == ["row_ptr", "col_idx", "values"]
    assert d["row_ptr"].tolist() == [0] and len(d["col_idx"]) == 0 and len(d["values"]) == 0


def test_create_fill_and_numpy():
    x = pyquarn.ParMatrix()
    x.create(3, 2)
    x.fill(1.5)
    assert x.getSize() == 6
    a = x.numpy()
    assert a.dtype == numpy.float64 and a.shape == (3, 2) and a.flags["C_CONTIGUOUS"]
    assert (a == 1.5).all()
    x.fill(2)
    x.fill(numpy.float64(3))
    assert (x.numpy() == 3.0).all()
    a[0, 0] = 99.0  # a copy: the matrix does not change
    assert x.numpy()[0, 0] == 3.0


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda x: x.create(2**31, 1), TypeError),
        (lambda x: x.create(1.5, 1), TypeError),
        (lambda x: x.create(100000, 100000), ValueError),  # more values than an int counts
        (lambda x: x.fill(numpy.ones(2)), TypeError),
        (lambda x: x.fill("1"), TypeError),
        (lambda x: x.toDevice("cpu:0"), TypeError),
        (lambda x: x.toDevice(None), RuntimeError),
        (lambda x: x.toDevice(pyquarn.Device(1, GPUS)), ValueError),  # one past the last GPU
        (lambda x: x.create(rows=1, cols=1), TypeError),  # positional only
    ],
)
def test_matrix_argument_errors(call, error):
    x = pyquarn.ParMatrix()
    x.create(2, 1)
    x.fill(4.0)
    with pytest.raises(error):
        call(x)
    assert x.numpy().tolist() == [[4.0], [4.0]]


def test_to_same_device_shares_data():
    x = pyquarn.ParMatrix()
    x.create(2, 2)
    y = x.toDevice(pyquarn.Device())
    x.fill(3.0)
    assert (y.numpy() == 3.0).all()


def test_csr_from_file(csr_file):
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(csr_file)
    assert (A.getRows(), A.getCols(), A.getNnzs()) == (3, 4, 5)
    d = A.numpy()
    assert [d[k].dtype for k in d] == [numpy.int32, numpy.int32, numpy.float64]
    assert d["row_ptr"].tolist() == [0, 2, 2, 5]
    dense = numpy.zeros((3, 4))
    for i in range(3):
        for k in range(d["row_ptr"][i], d["row_ptr"][i + 1]):
            dense[i, d["col_idx"][k]] += d["values"][k]
    assert dense.tolist() == [[2.5, 0, 0, -1], [0, 0, 0, 0], [0, 4, 0.5, 7]]
    d["values"][:] = 0  # copies, independent of the matrix and of each other
    assert A.numpy()["values"].sum() == pytest.approx(13.0)


# Matrices without entries or without values keep their shape in NumPy: a CSR
# matrix has rows + 1 zero offsets, which SciPy accepts, and a dense one its
# rows and columns.
@pytest.mark.parametrize("device", DEVICES, ids=str)
@pytest.mark.parametrize("shape", [(3, 4), (3, 0), (0, 3)])
def test_empty_matrices_keep_their_shape(tmp_path, shape, device):
    path = tmp_path / "none.mtx"
    path.write_text("%%%%MatrixMarket matrix coordinate real general\n%d %d 0\n" % shape)
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(str(path))
    d = A.toDevice(device).numpy()
    assert d["row_ptr"].tolist() == [0] * (shape[0] + 1)
    csr = scipy.sparse.csr_matrix((d["values"], d["col_idx"], d["row_ptr"]), shape=shape)
    assert csr.nnz == 0
    x = pyquarn.ParMatrix()
    x.create(*shape)
    a = x.toDevice(device).numpy()
    assert a.shape == shape and a.dtype == numpy.float64


@pytest.mark.parametrize("cls", [pyquarn.ParCSRMatrix, pyquarn.ParMatrix])
def test_unreadable_file_raises_and_changes_nothing(cls, csr_file, tmp_path):
    obj = cls()
    if cls is pyquarn.ParCSRMatrix:
        obj.loadFromFile(csr_file)
    else:
        obj.create(2, 1)
    shape = (obj.getRows(), obj.getCols())
    missing = str(tmp_path / "missing.mtx")
    with pytest.raises(RuntimeError, match="missing.mtx"):
        obj.loadFromFile(missing)
    directory = str(tmp_path)
    with pytest.raises(RuntimeError):
        obj.loadFromFile(directory)
    assert (obj.getRows(), obj.getCols()) == shape


@pytest.mark.parametrize(
    "given, written",
    [
        ("A.mtx", "A.part0+0.1.mtx"),
        ("d.mtx/A.mtx", "d.mtx/A.part0+0.1.mtx"),
        ("A.mtx.bak", "A.mtx.bak.part0+0.1.mtx"),
    ],
)
def test_save_names_and_round_trip(tmp_path, given, written):
    (tmp_path / "d.mtx").mkdir()
    x = pyquarn.ParMatrix()
    x.create(3, 2)
    x.fill(0.25)
    x.saveToFile(str(tmp_path / given))
    assert (tmp_path / written).is_file()
    y = pyquarn.ParMatrix()
    y.loadFromFile(str(tmp_path / written))
    assert y.numpy().tolist() == x.numpy().tolist()


def test_csr_save_and_load(tmp_path, csr_file):
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(csr_file)
    A.saveToFile(str(tmp_path / "B.mtx"))
    B = pyquarn.ParCSRMatrix()
    B.loadFromFile(str(tmp_path / "B.part0+0.1.mtx"))
    assert (B.getRows(), B.getCols(), B.getNnzs()) == (3, 4, 5)


@pytest.mark.parametrize("cls", [pyquarn.Device, pyquarn.ParMatrix, pyquarn.ParCSRMatrix])
def test_uninitialised_objects_are_refused(cls):
    obj = cls.__new__(cls)
    method = {pyquarn.Device: "__str__", pyquarn.ParMatrix: "getSize", pyquarn.ParCSRMatrix: "getNnzs"}[cls]
    with pytest.raises(TypeError, match="initialised"):
        getattr(obj, method)()
    if cls is pyquarn.Device:
        with pytest.raises(TypeError):
            repr(obj)


@needs_gpu
def test_gpu_objects_read_back(csr_file):
    gpu = pyquarn.Device(1, 0)
    x = pyquarn.ParMatrix()
    x.create(4, 1)
    x.fill(2.0)
    assert (x.toDevice(gpu).numpy() == 2.0).all()
    A = pyquarn.ParCSRMatrix()
    A.loadFromFile(csr_file)
    assert A.toDevice(gpu).numpy()["values"].tolist() == A.numpy()["values"].tolist()
