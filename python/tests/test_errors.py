"""Every failure a caller can cause is an exception naming what was given and what is accepted."""

import os
import subprocess
import sys

import numpy as np
import pytest

import vx_trans

RGB = np.zeros((4, 5, 3), np.uint8)
PALETTE = np.zeros((4, 3), np.uint8)
read_only = np.zeros((4, 5), np.uint8)
read_only.flags.writeable = False
zero_stride = np.lib.stride_tricks.as_strided(np.zeros(5, np.uint8), (4, 5), (0, 1))

CASES = [
    # (call, exception, fragments of the message)
    (lambda: vx_trans.convert(RGB.astype(np.float64), "rgb", "gray"), TypeError,
     ["vx_trans.convert", "float64", "uint8, uint16 or float32"]),
    (lambda: vx_trans.convert(RGB.astype(">u2"), "rgb", "gray"), TypeError, [">u2", "native byte order"]),
    (lambda: vx_trans.convert([[1, 2, 3]], "rgb", "gray"), TypeError, ["image: numpy.ndarray", "Invoked with: [[1, 2, 3]]"]),
    (lambda: vx_trans.convert(RGB, "cmyk", "rgb"), ValueError, ["(4, 5, 3)", "3 channels on axis 2", "'cmyk' has 4"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", channel_axis=0), ValueError, ["4 channels on axis 0", "'rgb' has 3"]),
    (lambda: vx_trans.convert(RGB[..., 0], "rgb", "gray"), ValueError, ["(4, 5)", "is gray", "(H, W, 3)"]),
    (lambda: vx_trans.convert(RGB[None], "rgb", "gray"), ValueError, ["(1, 4, 5, 3)", "(H, W) for gray"]),
    (lambda: vx_trans.convert(RGB, "lab", "gray"), ValueError, ["source colour space 'lab'", "'yiqk'"]),
    (lambda: vx_trans.convert(RGB, "rgb", "hsv"), ValueError, ["dest colour space 'hsv'", "'grey'"]),
    (lambda: vx_trans.convert(RGB, "rgb", "cmyk"), ValueError, ["cannot convert rgb to cmyk", "rgb converts to"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", channel_axis=3), ValueError, ["channel_axis 3", "(C, H, W)"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", window=5), ValueError, ["window 5", "(center, width)"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", window="ab"), ValueError, ["window 'ab'", "(center, width)"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", window=(1, 2, 3)), ValueError, ["(1, 2, 3)", "not a pair"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", window=("a", 2)), ValueError, ["two numbers"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", window=(100, 0)), ValueError, ["(100, 0)", "width above 0"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", window=(float("nan"), 5)), ValueError, ["(nan, 5)", "finite"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", threads=0), ValueError, ["threads=0", "1 to 1024", "None"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", out=np.zeros((5, 4), np.uint8)), ValueError,
     ["out of shape (5, 4)", "the result has shape (4, 5)"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", out=np.zeros((4, 5), np.float32)), TypeError,
     ["out of dtype float32", "accepted: uint8"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", out=[0] * 20), TypeError, ["out is <class 'list'>", "numpy.ndarray"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", out=read_only), ValueError, ["read-only"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", out=zero_stride), ValueError, ["stride of 0 on axis 0"]),
    (lambda: vx_trans.convert(RGB, "yiq", "rgb", out=RGB[::-1]), ValueError, ["shares memory"]),
    (lambda: vx_trans.convert(RGB, "rgb", "gray", out=RGB[..., 0]), ValueError, ["shares memory"]),
    (lambda: vx_trans.match(RGB, "rgb", PALETTE.astype(np.int32)), TypeError, ["palette of dtype int32", "uint8"]),
    (lambda: vx_trans.match(RGB, "rgb", np.zeros((257, 3), np.uint8)), ValueError, ["(257, 3)", "N from 1 to 256"]),
    (lambda: vx_trans.match(RGB, "rgb", np.zeros((4, 4), np.uint8)), ValueError, ["(4, 4)", "(N, 3)"]),
    (lambda: vx_trans.match(RGB, "rgb", PALETTE, out=np.zeros((4, 5, 3), np.uint8)), ValueError,
     ["the result has shape (4, 5)"]),
    (lambda: vx_trans.expand(np.zeros((4, 5), np.uint16), PALETTE), TypeError, ["indices of dtype uint16"]),
    (lambda: vx_trans.expand(np.zeros((4, 5, 1), np.uint8), PALETTE), ValueError, ["(4, 5, 1)", "(H, W)"]),
    (lambda: vx_trans.expand(np.array([[0, 3, 4]], np.uint8), PALETTE), ValueError,
     ["palette index 4", "4-entry palette"]),
    (lambda: vx_trans.expand(np.zeros((4, 5), np.uint8), PALETTE, "cmyk"), ValueError, ["cannot convert rgb to cmyk"]),
]


@pytest.mark.parametrize("call, error, fragments", CASES, ids=[str(i) for i in range(len(CASES))])
def test_message_names_what_was_given_and_what_is_accepted(call, error, fragments):
    with pytest.raises(error) as caught:
        call()
    for fragment in fragments:
        assert fragment in str(caught.value)


def test_an_index_beyond_the_palette_leaves_out_untouched():
    indices = np.zeros((600, 500), np.uint8)
    indices[-1, -1] = 9
    out = np.full((600, 500, 3), 7, np.uint8)
    with pytest.raises(ValueError, match="palette index 9"):
        vx_trans.expand(indices, PALETTE, out=out)
    assert (out == 7).all()


def import_with_plugin(path):
    environment = dict(os.environ, VX_TRANS_PLUGIN=str(path))
    return subprocess.run([sys.executable, "-c", "import vx_trans"], env=environment, capture_output=True, text=True)


def test_a_plugin_that_cannot_be_loaded_is_an_import_error(tmp_path):
    for path in (tmp_path / "missing.so", tmp_path / "not-a-library.so"):
        if path.name.startswith("not"):
            path.write_text("text")
        result = import_with_plugin(path)
        assert result.returncode != 0
        last = result.stderr.strip().splitlines()[-1]
        assert last.startswith("ImportError: vx_trans:") and str(path) in last, result.stderr
    # A library without the plug-in's entry.
    result = import_with_plugin(vx_trans._vx_trans.__file__)
    assert "not a vx plug-in" in result.stderr and vx_trans._vx_trans.__file__ in result.stderr
