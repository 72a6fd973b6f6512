from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt

__version__: str
PLUGIN: str
"""Path of the plug-in library loaded on import."""
WEB_PALETTE: npt.NDArray[np.uint8]
"""The 6x6x6 cube, (216, 3): levels 0, 51, ..., 255, entry 36 r + 6 g + b. Read-only."""

def convert(
    image: npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float32],
    source: str,
    dest: str,
    *,
    window: Optional[Tuple[float, float]] = None,
    out: Optional[npt.NDArray[np.uint8]] = None,
    channel_axis: int = -1,
    threads: Optional[int] = None,
) -> npt.NDArray[np.uint8]:
    """Convert an image between colour spaces ('rgb', 'gray', 'cmyk', 'yiq', 'yiqk')."""

def match(
    image: npt.NDArray[np.uint8] | npt.NDArray[np.uint16] | npt.NDArray[np.float32],
    source: str,
    palette: npt.NDArray[np.uint8],
    *,
    window: Optional[Tuple[float, float]] = None,
    out: Optional[npt.NDArray[np.uint8]] = None,
    channel_axis: int = -1,
    threads: Optional[int] = None,
) -> npt.NDArray[np.uint8]:
    """Convert an image to RGB and index it into an (N, 3) uint8 palette: (H, W) indices."""

def expand(
    indices: npt.NDArray[np.uint8],
    palette: npt.NDArray[np.uint8],
    dest: str = "rgb",
    *,
    out: Optional[npt.NDArray[np.uint8]] = None,
    channel_axis: int = -1,
    threads: Optional[int] = None,
) -> npt.NDArray[np.uint8]:
    """Look (H, W) uint8 indices up in an (N, 3) uint8 palette and convert the entries to dest."""
