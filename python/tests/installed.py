"""The package installed into PREFIX (argv[1]) is imported from there and loads the plug-in installed
beside it, not the build tree's; run with PYTHONPATH at the prefix's Python directory."""
import os
import sys

import numpy as np

prefix = os.path.realpath(sys.argv[1]) + os.sep
import vx_trans  # noqa: E402

for what, path in (("package", vx_trans.__file__), ("plug-in", vx_trans.PLUGIN)):
    if not os.path.realpath(path).startswith(prefix):
        sys.exit(f"the installed {what} is {path}, outside {prefix}")
rgb = vx_trans.convert(np.array([[[255, 0, 0, 0]]], np.uint8), "cmyk", "rgb")
if rgb.tolist() != [[[64, 255, 255]]]:
    sys.exit(f"CMYK (255, 0, 0, 0) gave {rgb.tolist()}")
