"""Every conversion against values worked out from its arithmetic, and the host's sample rules for
16-bit and float arrays."""

import numpy as np
import pytest

import reference
import vx_trans

# vxconvert's worked values (the host's end-to-end cases), row per pixel.
CMYK = np.array([[0, 0, 0, 0], [255, 0, 0, 0], [0, 0, 0, 255], [128, 0, 0, 128], [200, 100, 50, 100],
                 [0, 128, 255, 64], [255, 255, 255, 255]], np.uint8)
CMYK_RGB_8 = [[255, 255, 255], [64, 255, 255], [64, 64, 64], [95, 159, 159], [69, 124, 152], [207, 127, 48], [0, 0, 0]]
CMYK_RGB_FLOAT = [[255, 255, 255], [63, 255, 255], [63, 63, 63], [95, 159, 159], [69, 124, 152], [207, 127, 47],
                  [0, 0, 0]]
YIQK = np.array([[255, 0, 0, 0], [128, 0, 0, 50], [150, 0, 0, 100], [100, 20, 10, 30], [120, 30, 20, 40],
                 [135, 0, 12, 200]], np.uint8)
YIQK_CMYK = [[0, 0, 0, 0], [50, 50, 50, 204], [100, 100, 100, 110], [30, 104, 90, 229], [40, 163, 119, 147],
             [223, 253, 198, 0]]


def row(pixels, dtype=np.uint8):
    return np.asarray(pixels, dtype)[None]


WORKED = [
    ("cmyk8", row(CMYK), "cmyk", "rgb", {}, row(CMYK_RGB_8)),
    # 16-bit CMYK is divided by 257 back onto 0..255 and converted as floats.
    ("cmyk16", row(CMYK.astype(np.uint16) * 257, np.uint16), "cmyk", "rgb", {}, row(CMYK_RGB_FLOAT)),
    ("cmykFloat", row(CMYK, np.float32), "cmyk", "rgb", {}, row(CMYK_RGB_FLOAT)),
    ("cmykToGrayChained", row(CMYK), "cmyk", "gray", {}, reference.rgb_to_gray(row(CMYK_RGB_8))),
    ("cmykCopied", row(CMYK), "cmyk", "cmyk", {}, row(CMYK)),
    ("rgbToGray", row([[255, 255, 255], [255, 0, 0], [0, 255, 0], [0, 0, 255], [128, 128, 128], [3, 3, 3]]),
     "rgb", "gray", {}, row([255, 76, 153, 25, 128, 2])),
    # 16 bits keep their units: the grey sum times 256/65536, truncated.
    ("rgb16ToGray", row([[65535, 0, 0], [0, 0, 65535], [771, 771, 771]], np.uint16), "rgb", "grey", {},
     row([int(np.float32(65535 * 0.3 * 0.00390625)), int(np.float32(65535 * 0.1 * 0.00390625)),
          int(np.float32((771 * 0.1 + 771 * 0.6 + 771 * 0.3) * 0.00390625))])),
    ("grayToRgb", row([0, 77, 255]), "gray", "rgb", {}, row([[0] * 3, [77] * 3, [255] * 3])),
    ("gray16", row([255, 256, 40000, 65535], np.uint16), "gray", "gray", {}, row([0, 1, 156, 255])),
    ("yiq", row([[100, 0, 0], [128, 128, 128], [200, 50, 10]]), "yiq", "rgb", {},
     row([[100, 100, 100], [255, 13, 206], [253, 179, 162]])),
    ("yiqToGrayCopiesY", row([[100, 0, 0], [128, 128, 128], [200, 50, 10]]), "YIQ", "Gray", {}, row([100, 128, 200])),
    ("yiqkToRgbIgnoresK", row([[128, 128, 128, 0], [128, 128, 128, 255]]), "yiqk", "rgb", {},
     row([[255, 13, 206], [255, 13, 206]])),
    ("yiqkToCmyk", row(YIQK), "yiqk", "cmyk", {}, row(YIQK_CMYK)),
    ("yiqk16ToCmyk", row([[128, 0, 0, 50], [135, 0, 12, 200]], np.uint16) * 257, "yiqk", "cmyk", {},
     row([[50, 50, 50, 204], [224, 254, 198, 0]])),
    ("yiqkToGrayCopiesY", row([[128, 1, 2, 3], [40, 5, 6, 7]]), "yiqk", "gray", {}, row([128, 40])),
    # Width 100 and centre 100 on 8 bits: the window [51, 150] with scale 2.56.
    ("window8Bit", row([50, 51, 100, 150, 151, 152]), "gray", "gray", {"window": (100, 100)},
     row([0, 0, 125, 253, 255, 255])),
    # No window given and data beyond 0..255: the window is the data's own range, -100..411.
    ("floatOutsideRangeStretched", row([-100, 0, 100, 200, 300, 411], np.float32), "gray", "gray", {},
     row([0, 50, 100, 150, 200, 255])),
    ("floatWithinRangeKeepsScale", row([2, 100.7, 200, 255], np.float32), "gray", "gray", {}, row([2, 100, 200, 255])),
    ("floatNormalised", row([0, 0.5, 1], np.float32), "gray", "gray", {}, row([0, 127, 255])),
]


@pytest.mark.parametrize("image, source, dest, options, expected", [c[1:] for c in WORKED], ids=[c[0] for c in WORKED])
def test_worked_values(image, source, dest, options, expected):
    out = vx_trans.convert(image, source, dest, **options)
    assert out.dtype == np.uint8
    np.testing.assert_array_equal(out, expected)


def random_image(rng, dtype, shape, low=0.0, high=255.0):
    if dtype == np.uint8:
        return rng.integers(0, 256, shape, np.uint8)
    return rng.uniform(low, high, shape).astype(np.float32)


# Big enough for the plug-in's fast rows (1024 pixels and up), and small enough for its plain loop.
SIZES = [(7, 5), (64, 80)]
FORMULAS = [
    ("cmyk", "rgb", np.uint8, reference.cmyk_to_rgb),
    ("cmyk", "rgb", np.float32, reference.cmyk_to_rgb),
    ("rgb", "gray", np.uint8, reference.rgb_to_gray),
    ("rgb", "gray", np.float32, reference.rgb_to_gray),
    ("gray", "rgb", np.uint8, reference.gray_to_rgb),
    ("yiq", "rgb", np.uint8, reference.yiq_to_rgb),
    ("yiq", "rgb", np.float32, reference.yiq_to_rgb),
    ("yiqk", "rgb", np.uint8, reference.yiq_to_rgb),
    ("yiqk", "cmyk", np.uint8, reference.yiqk_to_cmyk),
    ("cmyk", "gray", np.uint8, lambda a: reference.rgb_to_gray(reference.cmyk_to_rgb(a))),
    ("yiqk", "gray", np.uint8, lambda a: a[..., 0]),
    ("rgb", "rgb", np.uint8, lambda a: a),
]


@pytest.mark.parametrize("size", SIZES, ids=["plain", "fast"])
@pytest.mark.parametrize("source, dest, dtype, formula", FORMULAS,
                         ids=[f"{s}-{d}-{np.dtype(t).name}" for s, d, t, _ in FORMULAS])
def test_random_pixels_follow_the_formula(source, dest, dtype, formula, size):
    rng = np.random.default_rng(len(source) * 7 + size[0])
    channels = {"gray": 1, "rgb": 3, "yiq": 3, "cmyk": 4, "yiqk": 4}[source]
    # Float samples reaching past 1 are read on 0..255 (within 0..1 they would be normalised).
    image = random_image(rng, dtype, size + (channels,))
    image.flat[0] = 255
    if source == "gray":
        image = image[..., 0]
    np.testing.assert_array_equal(vx_trans.convert(image, source, dest), formula(image))


def test_uint16_keeps_its_units():
    rng = np.random.default_rng(3)
    rgb = rng.integers(0, 65536, (40, 50, 3), np.uint16)
    # Read as floats on 0..65535: scale 256/65536.
    expected = reference.float_level(reference.gray_sum(rgb) * 0.00390625)
    np.testing.assert_array_equal(vx_trans.convert(rgb, "rgb", "gray"), expected)
    # A window in 16-bit units: [29501, 30500] for centre 30000 and width 1000.
    gray = np.array([[0, 29500, 29501, 30000, 30500, 30501, 65535]], np.uint16)
    levels = (gray.astype(np.float64) - 29501) * float(np.float32(256 / 1000))
    np.testing.assert_array_equal(vx_trans.convert(gray, "gray", "gray", window=(30000, 1000)),
                                  reference.float_level(levels))


def test_uint16_cmyk_is_divided_by_257():
    rng = np.random.default_rng(4)
    cmyk = rng.integers(0, 65536, (30, 40, 4), np.uint16)
    as_read = (cmyk / 257.0).astype(np.float32)
    np.testing.assert_array_equal(vx_trans.convert(cmyk, "cmyk", "rgb"), reference.cmyk_to_rgb(as_read))


def test_float_outside_0_255_takes_the_window_of_its_range():
    rng = np.random.default_rng(5)
    image = rng.uniform(-300.5, 700.25, (30, 20)).astype(np.float32)
    image[0, :3] = [np.nan, np.inf, -np.inf]  # do not count towards the range
    low, high = np.floor(np.nanmin(image[np.isfinite(image)])), np.ceil(image[np.isfinite(image)].max())
    width = high - low + 1
    window = (low + np.floor((width - 1) / 2), width)
    automatic = vx_trans.convert(image, "gray", "gray")
    np.testing.assert_array_equal(automatic, vx_trans.convert(image, "gray", "gray", window=window))
    assert automatic[0, 0] == 255  # NaN converts to the top level


def test_float_within_0_1_is_normalised_and_so_is_its_window():
    rng = np.random.default_rng(6)
    unit = rng.uniform(0, 1, (20, 30)).astype(np.float32)
    unit[0, 0] = 1.0
    scaled = (unit * 255.0).astype(np.float32)
    np.testing.assert_array_equal(vx_trans.convert(unit, "gray", "gray"), vx_trans.convert(scaled, "gray", "gray"))
    np.testing.assert_array_equal(vx_trans.convert(unit, "gray", "gray", window=(0.4, 0.5)),
                                  vx_trans.convert(scaled, "gray", "gray", window=(0.4 * 255, 0.5 * 255)))


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
def test_result_shapes(dtype):
    rgb = np.zeros((5, 6, 3), dtype)
    assert vx_trans.convert(rgb, "rgb", "gray").shape == (5, 6)
    assert vx_trans.convert(rgb[..., :1], "gray", "rgb").shape == (5, 6, 3)
    assert vx_trans.convert(rgb[..., 0], "gray", "gray").shape == (5, 6)
    assert vx_trans.convert(np.zeros((4, 5, 6), dtype), "cmyk", "rgb", channel_axis=0).shape == (3, 5, 6)
    assert vx_trans.convert(rgb[..., 0], "gray", "rgb", channel_axis=0).shape == (3, 5, 6)
    assert vx_trans.convert(np.zeros((0, 6, 4), dtype), "cmyk", "rgb").shape == (0, 6, 3)


def test_web_palette_and_plugin():
    np.testing.assert_array_equal(vx_trans.WEB_PALETTE, reference.web_palette())
    assert not vx_trans.WEB_PALETTE.flags.writeable
    assert vx_trans.PLUGIN.endswith("libvx_trans.so")


def test_signatures_are_documented():
    for function in (vx_trans.convert, vx_trans.match, vx_trans.expand):
        assert function.__doc__.startswith(function.__name__ + "(")
    assert "channel_axis: int = -1" in vx_trans.convert.__doc__
    assert "divided by 257" in vx_trans.convert.__doc__
