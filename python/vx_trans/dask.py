"""Dask arrays converted by vx_trans, lazily, block by block.

    import dask.array as da
    import vx_trans.dask
    rgb = vx_trans.dask.convert(cmyk, "cmyk", "rgb")   # a dask array; nothing runs yet
    rgb.to_zarr("rgb.zarr")

Each block is converted by vx_trans.convert on the worker that holds it (the plug-in is loaded once
per worker process), so the result equals vx_trans.convert of the whole array, byte for byte.
"""

import dask
import dask.array as da
import numpy as np

from . import _vx_trans

__all__ = ["convert"]


def _block_statistics(block, source, channel_axis, until_outside_unit):
    return _vx_trans._statistics(block, source, channel_axis, until_outside_unit)


def _merged_statistics(parts):
    return _vx_trans._merge_statistics(parts)


def _convert_block(block, statistics, *, source, dest, window, channel_axis, threads):
    return _vx_trans._convert(block, source, dest, window, channel_axis, threads, statistics)


def convert(array, source, dest, *, window=None, channel_axis=-1, threads=1):
    """Convert a Dask array between colour spaces, as vx_trans.convert does, lazily.

    array
        A dask.array.Array (or anything dask.array.asarray takes) of uint8, uint16
        or float32, laid out as vx_trans.convert takes it. Blocks may split rows
        and columns; the channels are brought into one chunk.
    source, dest, channel_axis
        As for vx_trans.convert.
    window
        (center, width) in the array's units, as for vx_trans.convert. Float32 data
        needs one, or window="data": vxconvert's automatic window for float data
        (see vx_trans.convert) then comes from a Dask reduction over the whole array,
        a second pass over the data that runs with the conversion. A window given
        for float data is still checked against 0..1 (normalised samples scale it
        by 255) by a reduction that stops at the first sample outside.
    threads
        Bands of rows per block converted at once (default 1: Dask runs the blocks
        in parallel).

    Returns a uint8 dask.array.Array shaped as vx_trans.convert's result, with the
    array's row and column chunks.
    """
    array = da.asarray(array)
    data_window = isinstance(window, str) and window == "data"
    if data_window:
        window = None
    floats = array.dtype == np.float32
    if floats and window is None and not data_window:
        raise ValueError(
            "vx_trans.dask.convert: float32 data needs window=(center, width), or window='data' to take the "
            "automatic window from a pass over the whole array")

    # One pixel of the same dtype and layout: checks the arguments, with vx_trans's messages, and
    # gives the result's layout.
    probe_shape = [min(n, 1) for n in array.shape]
    if array.ndim == 3 and -3 <= channel_axis <= 2:
        probe_shape[channel_axis] = array.shape[channel_axis]
    probe = _vx_trans._convert(np.zeros(probe_shape, array.dtype), source, dest, window, channel_axis, threads,
                               (False, 0.0, 0.0) if floats else None)

    axis = channel_axis % 3
    if array.ndim == 3:
        array = array.rechunk({axis: -1})
    chunks = list(array.chunks)
    options = {}
    if probe.ndim == 3:
        if array.ndim == 3:
            chunks[axis] = (probe.shape[axis],)
        else:
            chunks.insert(axis, (probe.shape[axis],))
            options["new_axis"] = axis
    elif array.ndim == 3:
        del chunks[axis]
        options["drop_axis"] = axis

    statistics = None
    if floats:
        parts = [dask.delayed(_block_statistics)(block, source, channel_axis, not data_window)
                 for block in array.to_delayed().ravel()]
        statistics = dask.delayed(_merged_statistics)(parts)
    return da.map_blocks(_convert_block, array, statistics, source=source, dest=dest, window=window,
                         channel_axis=channel_axis, threads=threads, dtype=np.uint8, chunks=tuple(chunks),
                         meta=np.empty((0,) * probe.ndim, np.uint8), **options)
