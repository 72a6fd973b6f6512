"""Views are read where they lie and give the bytes of their contiguous copy; out= writes into any
view of the right shape; the thread count never changes a byte."""

import concurrent.futures
import tracemalloc

import numpy as np
import pytest

import vx_trans

rng = np.random.default_rng(11)
# 83 x 67 = 5561 pixels: the plug-in's fast rows take them, in one band.
CMYK = rng.integers(0, 256, (83, 67, 4), np.uint8)
RGB = rng.integers(0, 256, (83, 67, 3), np.uint8)

VIEWS = {
    "flipped rows": lambda a: a[::-1],
    "flipped columns": lambda a: a[:, ::-1],
    "rotated": lambda a: a[::-1, ::-1],
    "column slice": lambda a: a[:, 5:-9],
    "every other row and column": lambda a: a[1::2, ::3],
    "transposed": lambda a: a.transpose(1, 0, 2),
    "channels reversed": lambda a: a[..., ::-1],
}
CASES = [
    ("cmyk", "rgb", CMYK, {}),
    ("cmyk", "gray", CMYK, {}),  # chained through RGB
    ("rgb", "gray", RGB, {"window": (120, 80)}),
    ("yiq", "rgb", RGB, {}),
    ("cmyk", "rgb", CMYK.astype(np.float32), {}),
    ("cmyk", "rgb", CMYK.astype(np.uint16) * 257, {}),
    ("rgb", "gray", (RGB.astype(np.float32) - 100) * 3, {}),  # automatic window
]
CASE_IDS = [f"{s}-{d}-{a.dtype.name}" for s, d, a, _ in CASES]


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
@pytest.mark.parametrize("source, dest, image, options", CASES, ids=CASE_IDS)
def test_view_gives_the_bytes_of_its_copy(source, dest, image, options, view):
    v = view(image)
    np.testing.assert_array_equal(vx_trans.convert(v, source, dest, **options),
                                  vx_trans.convert(np.ascontiguousarray(v), source, dest, **options))


@pytest.mark.parametrize("source, dest, image, options", CASES, ids=CASE_IDS)
def test_planar(source, dest, image, options):
    interleaved = vx_trans.convert(image, source, dest, **options)
    expected = interleaved if interleaved.ndim == 2 else interleaved.transpose(2, 0, 1)
    planes = np.ascontiguousarray(image.transpose(2, 0, 1))
    flipped = expected[..., ::-1, :]  # rows are the second-last axis of both layouts
    for planar, result in ((planes, expected), (image.transpose(2, 0, 1), expected), (planes[:, ::-1], flipped)):
        np.testing.assert_array_equal(vx_trans.convert(planar, source, dest, channel_axis=0, **options), result)
    assert vx_trans.convert(planes, source, dest, channel_axis=-3, **options).shape == expected.shape


def test_broadcast_and_single_pixel_axes():
    colour = np.array([200, 10, 30, 40], np.uint8)
    np.testing.assert_array_equal(vx_trans.convert(np.broadcast_to(colour, (40, 50, 4)), "cmyk", "rgb"),
                                  vx_trans.convert(np.tile(colour, (40, 50, 1)), "cmyk", "rgb"))
    column = CMYK[:, :1]
    np.testing.assert_array_equal(vx_trans.convert(column[::-1], "cmyk", "rgb"),
                                  vx_trans.convert(np.ascontiguousarray(column[::-1]), "cmyk", "rgb"))


def test_unaligned_floats():
    raw = np.zeros(CMYK.size * 4 + 1, np.uint8)
    unaligned = raw[1:].view(np.float32).reshape(CMYK.shape)
    unaligned[...] = CMYK
    assert not unaligned.flags.aligned
    np.testing.assert_array_equal(vx_trans.convert(unaligned, "cmyk", "rgb"),
                                  vx_trans.convert(CMYK.astype(np.float32), "cmyk", "rgb"))


def test_views_are_not_copied():
    big = rng.integers(0, 256, (512, 600, 4), np.uint8)
    view = big[::-1, 50:-50]
    out = np.empty((512, 500, 3), np.uint8)
    tracemalloc.start()
    vx_trans.convert(view, "cmyk", "rgb", out=out)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert peak < 100_000, f"{peak} bytes allocated for a {view.nbytes}-byte view"


def test_out_views_are_written_and_returned():
    expected = vx_trans.convert(CMYK, "cmyk", "rgb")
    canvas = np.full((CMYK.shape[0] + 4, CMYK.shape[1] + 6, 3), 7, np.uint8)
    out = canvas[2:-2, 3:-3]
    assert vx_trans.convert(CMYK, "cmyk", "rgb", out=out) is out
    np.testing.assert_array_equal(out, expected)
    out[...] = 7
    assert (canvas == 7).all(), "bytes outside out were written"

    planes = np.empty((3,) + CMYK.shape[:2], np.uint8)
    vx_trans.convert(CMYK, "cmyk", "rgb", out=planes.transpose(1, 2, 0))
    np.testing.assert_array_equal(planes, expected.transpose(2, 0, 1))
    flipped = np.empty_like(expected)
    vx_trans.convert(CMYK, "cmyk", "rgb", out=flipped[::-1, ::-1])
    np.testing.assert_array_equal(flipped, expected[::-1, ::-1])

    gray = np.empty(CMYK.shape[:2] + (1,), np.uint8)
    vx_trans.convert(CMYK, "cmyk", "gray", out=gray)
    np.testing.assert_array_equal(gray[..., 0], vx_trans.convert(CMYK, "cmyk", "gray"))


@pytest.mark.parametrize("source, dest, image, options", [
    ("yiq", "rgb", RGB, {}),
    ("gray", "gray", RGB[..., 0], {"window": (100, 60)}),
    ("yiqk", "cmyk", CMYK[::-1], {}),
])
def test_in_place(source, dest, image, options):
    expected = vx_trans.convert(image, source, dest, **options)
    image = image.copy()
    assert vx_trans.convert(image, source, dest, out=image, **options) is image
    np.testing.assert_array_equal(image, expected)


def test_thread_count_changes_no_byte():
    # Tall and odd-sized: uneven bands, and chunks of rows through the 16-bit and chained buffers.
    shape = (1031, 1027, 4)
    cmyk = np.random.default_rng(12).integers(0, 256, shape, np.uint8)
    images = [("cmyk", "gray", cmyk, {}), ("cmyk", "rgb", cmyk.astype(np.uint16) * 257, {}),
              ("cmyk", "rgb", (cmyk.astype(np.float32) - 64) * 2, {}), ("rgb", "gray", cmyk[::-1, :, :3], {})]
    for source, dest, image, options in images:
        results = [vx_trans.convert(image, source, dest, threads=t, **options) for t in (1, 2, 3, 8, None)]
        for r in results[1:]:
            np.testing.assert_array_equal(r, results[0])


def test_calls_from_many_python_threads_at_once():
    image = np.random.default_rng(13).integers(0, 256, (700, 600, 4), np.uint8)
    expected = vx_trans.convert(image, "cmyk", "rgb", threads=1)
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda t: vx_trans.convert(image, "cmyk", "rgb", threads=t), [2, 3, 4, None] * 4))
    for r in results:
        np.testing.assert_array_equal(r, expected)
