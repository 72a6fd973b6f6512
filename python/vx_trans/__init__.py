"""Colour-space conversion of numpy arrays through the vx_trans plug-in.

    import vx_trans
    rgb = vx_trans.convert(cmyk, "cmyk", "rgb")          # (H, W, 4) uint8 -> (H, W, 3)
    gray = vx_trans.convert(rgb[::-1, 100:], "rgb", "gray")  # views are read where they lie
    indices = vx_trans.match(rgb, "rgb", vx_trans.WEB_PALETTE)

The conversions, their sample rules and their results are vxconvert's, byte for byte. The plug-in
is loaded on import: the one installed beside this package, else the build tree's, or the file
named by the environment variable VX_TRANS_PLUGIN. `vx_trans.dask` converts Dask arrays.
"""

from ._vx_trans import PLUGIN, WEB_PALETTE, __version__, convert, expand, match

__all__ = ["convert", "match", "expand", "WEB_PALETTE", "PLUGIN", "__version__"]
