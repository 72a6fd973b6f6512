"""vx_trans.dask on a cluster of worker processes gives vx_trans.convert's bytes of the whole array."""

import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster

import vx_trans
import vx_trans.dask

rng = np.random.default_rng(31)


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as c:
            yield c


def floats_by_block(shape, chunks):
    """Blocks of different ranges: one within 0..1, others well outside 0..255."""
    image = rng.uniform(0, 1, shape).astype(np.float32)
    image[chunks[0]:] = image[chunks[0]:] * 900 - 300
    return image


CASES = [
    ("cmyk", "rgb", rng.integers(0, 256, (150, 130, 4), np.uint8), (40, 50, 4), {}),
    ("cmyk", "gray", rng.integers(0, 256, (150, 130, 4), np.uint8), (40, 50, 2), {}),  # channels rechunked
    ("rgb", "gray", rng.integers(0, 256, (3, 150, 130), np.uint8), (3, 64, 64), {"channel_axis": 0}),
    ("gray", "rgb", rng.integers(0, 256, (150, 130), np.uint8), (64, 64), {"channel_axis": 0}),
    ("cmyk", "rgb", rng.integers(0, 65536, (150, 130, 4), np.uint16), (40, 130, 4), {}),
    ("gray", "gray", floats_by_block((150, 130), (40, 64)), (40, 64), {"window": "data"}),
    ("gray", "gray", rng.uniform(0, 1, (150, 130)).astype(np.float32), (40, 64), {"window": (0.5, 0.25)}),
    ("rgb", "gray", floats_by_block((150, 130, 3), (40, 64, 3)), (40, 64, 3), {"window": (100, 300)}),
]


@pytest.mark.parametrize("source, dest, image, chunks, options", CASES,
                         ids=[f"{s}-{d}-{i.dtype.name}-{i.ndim}d" for s, d, i, _, _ in CASES])
def test_cluster_gives_the_bytes_of_the_whole_array(client, source, dest, image, chunks, options):
    lazy = vx_trans.dask.convert(da.from_array(image, chunks=chunks), source, dest, **options)
    whole_options = {k: (None if v == "data" else v) for k, v in options.items()}
    expected = vx_trans.convert(image, source, dest, **whole_options)
    assert isinstance(lazy, da.Array) and lazy.dtype == np.uint8 and lazy.shape == expected.shape
    result = client.compute(lazy).result()
    assert result.dtype == np.uint8
    np.testing.assert_array_equal(result, expected)


def test_blocks_keep_the_row_and_column_chunks():
    lazy = vx_trans.dask.convert(da.zeros((100, 90, 4), dtype=np.uint8, chunks=(30, 40, 2)), "cmyk", "rgb")
    assert lazy.chunks == ((30, 30, 30, 10), (40, 40, 10), (3,))
    assert vx_trans.dask.convert(da.zeros((100, 90), dtype=np.uint8, chunks=(30, 40)), "gray", "rgb",
                                 channel_axis=0).chunks == ((3,), (30, 30, 30, 10), (40, 40, 10))


@pytest.mark.parametrize("call, error, fragment", [
    (lambda: vx_trans.dask.convert(da.zeros((10, 10), dtype=np.float32), "gray", "gray"), ValueError, "window='data'"),
    (lambda: vx_trans.dask.convert(da.zeros((10, 10, 3), dtype=np.float64), "rgb", "gray"), TypeError, "float64"),
    (lambda: vx_trans.dask.convert(da.zeros((10, 10, 3), dtype=np.uint8), "cmyk", "rgb"), ValueError, "'cmyk' has 4"),
    (lambda: vx_trans.dask.convert(da.zeros((10, 10, 3), dtype=np.uint8), "rgb", "gray", window=(1, -1)), ValueError,
     "width above 0"),
])
def test_arguments_are_checked_before_anything_runs(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()
