"""Each conversion's arithmetic written out in numpy from its documented steps, independently of the
plug-in: IEEE doubles in the documented order, truncation toward zero, clamping to 0..255."""

import numpy as np

# The YIQ inverse's coefficients as the plug-in stores them (floats), rows red, green, blue.
YIQ = [(np.float32(0.94521606), np.float32(0.63271606)),
       (np.float32(-0.289351851), np.float32(-0.601851881)),
       (np.float32(-1.09953701), np.float32(1.71296299))]


def levels(v):
    """Truncated toward zero, then clamped to 0..255; NaN gives 255."""
    v = np.asarray(v, np.float64)
    out = np.clip(np.trunc(np.nan_to_num(v, nan=255.0, posinf=255.0, neginf=0.0)), 0, 255)
    return out.astype(np.uint8)


def float_level(v):
    """A float result stored in 8 bits: through float32, then as levels()."""
    return levels(np.asarray(v, np.float64).astype(np.float32))


def channels(image):
    return [image[..., k].astype(np.float64) for k in range(image.shape[-1])]


def gray_sum(image):
    r, g, b = channels(image)
    return b * 0.1 + g * 0.6 + r * 0.3  # blue first


def rgb_to_gray(image):
    s = gray_sum(image)
    return levels(s) if image.dtype == np.uint8 else float_level(s)


def cmyk_to_rgb(image):
    c, m, y, k = channels(image)
    f = 1 - k / 255.0
    out = []
    for x in (c, m, y):
        if image.dtype == np.uint8:
            a = np.trunc(255 - (x * f + k))
            b = 255 - np.floor((x + k) / 2)  # (x + k) >> 1
            out.append(levels((a + b) * 0.5))
        else:
            b = 255 - (k + x) * 0.5
            a = 255 - (f * x + k)
            out.append(float_level((b + a) * 0.5))
    return np.stack(out, -1)


def yiq_to_rgb(image):
    y, i, q = channels(image)[:3]
    rows = [(i * float(ci) + q * float(cq)) + y for ci, cq in YIQ]
    return np.stack([levels(x) if image.dtype == np.uint8 else float_level(x) for x in rows], -1)


def yiqk_to_cmyk(image):
    """8-bit samples: the inverse matrix, complement to inks, then black separation."""
    y, i, q, k = channels(image)
    inks = []
    for ci, cq in YIQ:
        v = (255.0 - (y + (float(ci) * i + float(cq) * q))).astype(np.float32)
        inks.append(np.where(np.isnan(v) | (v < 0), np.float32(0), np.minimum(v, np.float32(255))).astype(np.float64))
    twice_n = 2.0 * np.minimum(np.minimum(inks[0], inks[1]), inks[2])
    limited = np.trunc(np.minimum(k, twice_n))
    u = twice_n - limited
    return np.stack([levels(2.0 * ink - u) for ink in inks] + [levels(u)], -1)


def gray_to_rgb(image):
    g = image if image.ndim == 2 else image[..., 0]
    return np.repeat(g[..., None], 3, -1)


def nearest(rgb, palette):
    """Index of the nearest entry: least sum of squared differences, the lowest index on a tie."""
    d = ((rgb[..., None, :].astype(np.int64) - palette.astype(np.int64)) ** 2).sum(-1)
    return d.argmin(-1).astype(np.uint8)


def web_palette():
    return np.array([(51 * r, 51 * g, 51 * b) for r in range(6) for g in range(6) for b in range(6)], np.uint8)
