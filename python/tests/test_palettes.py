"""Palettes both ways: indices expanded through a palette, and colours matched to the nearest entry."""

import numpy as np
import pytest

import reference
import vx_trans

rng = np.random.default_rng(21)


def test_match_worked_values():
    rgb = np.array([[[0, 0, 0], [255, 255, 255], [255, 0, 0], [51, 102, 153], [0, 0, 255], [50, 100, 160]]], np.uint8)
    np.testing.assert_array_equal(vx_trans.match(rgb, "rgb", vx_trans.WEB_PALETTE), [[0, 215, 180, 51, 5, 51]])
    cmyk = np.array([[[0, 0, 0, 0], [255, 0, 0, 0], [0, 0, 0, 255], [128, 0, 0, 128], [200, 100, 50, 100],
                      [0, 128, 255, 64], [255, 255, 255, 255]]], np.uint8)
    np.testing.assert_array_equal(vx_trans.match(cmyk, "cmyk", vx_trans.WEB_PALETTE), [[215, 71, 43, 93, 51, 157, 0]])


@pytest.mark.parametrize("entries", [1, 5, 216, 256])
@pytest.mark.parametrize("size", [(6, 9), (60, 70)], ids=["plain", "fast"])
def test_match_finds_the_nearest_entry(entries, size):
    palette = rng.integers(0, 256, (entries, 3), np.uint8)
    palette[-1] = palette[0]  # a tie: the lower index wins
    rgb = rng.integers(0, 256, size + (3,), np.uint8)
    np.testing.assert_array_equal(vx_trans.match(rgb, "rgb", palette), reference.nearest(rgb, palette))


def test_match_converts_first():
    cmyk = rng.integers(0, 256, (30, 40, 4), np.uint8)
    expected = reference.nearest(reference.cmyk_to_rgb(cmyk), vx_trans.WEB_PALETTE)
    np.testing.assert_array_equal(vx_trans.match(cmyk, "cmyk", vx_trans.WEB_PALETTE), expected)
    np.testing.assert_array_equal(vx_trans.match(cmyk.astype(np.float32), "cmyk", vx_trans.WEB_PALETTE),
                                  reference.nearest(reference.cmyk_to_rgb(cmyk.astype(np.float32)),
                                                    vx_trans.WEB_PALETTE))
    planar = np.ascontiguousarray(cmyk.transpose(2, 0, 1))
    np.testing.assert_array_equal(vx_trans.match(planar, "cmyk", vx_trans.WEB_PALETTE, channel_axis=0), expected)
    out = np.zeros((40, 30), np.uint8).T
    assert vx_trans.match(cmyk[::-1], "cmyk", vx_trans.WEB_PALETTE, out=out) is out
    np.testing.assert_array_equal(out, expected[::-1])


def test_expand_worked_values():
    palette = np.array([[255, 0, 0], [0, 0, 255]], np.uint8)
    np.testing.assert_array_equal(vx_trans.expand(np.array([[1, 0, 1]], np.uint8), palette, "gray"), [[25, 76, 25]])
    indices = np.array([[2, 0, 1]], np.uint8)
    rgb = vx_trans.expand(indices, np.array([[10, 20, 30], [40, 50, 60], [70, 80, 90]], np.uint8))
    np.testing.assert_array_equal(vx_trans.match(rgb, "rgb", vx_trans.WEB_PALETTE), [[50, 1, 43]])


@pytest.mark.parametrize("view", [lambda a: a, lambda a: a[::-1, ::-1], lambda a: a.T, lambda a: a[:, 3:-2]],
                         ids=["contiguous", "rotated", "transposed", "sliced"])
@pytest.mark.parametrize("size", [(6, 9), (60, 70)], ids=["plain", "fast"])
def test_expand_looks_entries_up(view, size):
    palette = rng.integers(0, 256, (100, 3), np.uint8)
    indices = view(rng.integers(0, 100, size, np.uint8))
    np.testing.assert_array_equal(vx_trans.expand(indices, palette), palette[indices])
    np.testing.assert_array_equal(vx_trans.expand(indices, palette, "grey"), reference.rgb_to_gray(palette[indices]))
    planes = vx_trans.expand(indices, palette, "rgb", channel_axis=0)
    np.testing.assert_array_equal(planes, palette[indices].transpose(2, 0, 1))


def test_round_trip_through_any_palette_layout_and_thread_count():
    palette = np.ascontiguousarray(vx_trans.WEB_PALETTE[::-1].T).T  # column-major, reversed; entries unique
    indices = rng.integers(0, 216, (700, 500), np.uint8)
    for threads in (1, 3, None):
        rgb = vx_trans.expand(indices, palette, threads=threads)
        np.testing.assert_array_equal(rgb, palette[indices])
        np.testing.assert_array_equal(vx_trans.match(rgb, "rgb", palette, threads=threads), indices)
