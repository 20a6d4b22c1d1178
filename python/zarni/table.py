"""Builds the readers' results: numpy structured arrays with one column per
field, named in snake_case as zarnidump's columns are; and DataFrames of them."""
import numpy as np


def table(columns, length=None):
    """A structured array from (name, values) pairs of equal length."""
    arrays = []
    for name, column in columns:
        a = np.asarray(column)
        if length is not None and a.ndim == 0:
            a = np.full(length, a)
        if a.dtype.kind == "O":
            a = a.astype(str)
        arrays.append((name, a))
    n = len(arrays[0][1]) if arrays else 0
    out = np.empty(n, dtype=[(name, a.dtype) for name, a in arrays])
    for name, a in arrays:
        out[name] = a
    return out


def to_frame(array, index=None):
    """A pandas DataFrame of a reader's array (pandas must be installed): text
    columns as str, dates and times as Timestamps. `index` names a column to
    make the index (e.g. "time")."""
    import pandas as pd

    frame = pd.DataFrame({name: (array[name].astype(object) if array.dtype[name].kind == "U"
                                 else array[name]) for name in array.dtype.names})
    if index is not None:
        frame = frame.set_index(index)
    return frame
