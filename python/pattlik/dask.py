"""Per-pattern summaries of a Dask array or data frame: each block is
summarised where it lies and only the summaries travel, merged in a tree.

    import dask.array as da
    from pattlik.dask import stats_from_dask
    stats = stats_from_dask(x)          # x: rows x variables, NaN for missing
    scores, status = stats.to_engine().score(mu, sigma)

Not imported by ``import pattlik``: only this module needs Dask.
"""
try:
    import dask
    import dask.array as _da
except ImportError as exc:  # pragma: no cover - exercised with dask hidden
    raise ImportError("pattlik.dask needs Dask (Debian: python3-dask); "
                      "pattlik.stats works without it") from exc

from .stats import PatternStats, merge

__all__ = ["stats_from_dask"]


def _block_stats(block, names, first_row, label):
    try:
        return PatternStats.from_rows(block, names, first_row=first_row)
    except ValueError as exc:
        # Name the block: within a data frame partition rows are counted
        # from the partition's start.
        raise ValueError(f"{label}: {exc}") from None


def _merge_all(*parts):
    return merge(*parts)


def _tree(parts, split_every):
    level = list(parts)
    while len(level) > 1:
        level = [dask.delayed(_merge_all, pure=True)(*level[i:i + split_every])
                 for i in range(0, len(level), split_every)]
    return level[0]


def _is_dataframe(x):
    try:
        import dask.dataframe as dd
    except ImportError:
        return False
    return isinstance(x, dd.DataFrame)


def stats_from_dask(x, names=None, split_every=8, compute=True, **compute_options):
    """PatternStats of the rows of ``x``: a 2-D dask.array (its columns are
    first rechunked into one, so that each block holds whole rows) or a
    dask.dataframe.DataFrame of numeric columns (whose names are kept unless
    ``names`` is given).  Blocks are summarised by PatternStats.from_rows and
    merged ``split_every`` at a time.

    With ``compute=False`` the dask.delayed result is returned instead;
    ``compute_options`` go to ``compute`` (a scheduler, for instance).  Uses
    the current distributed Client when there is one, as Dask does."""
    if split_every < 2:
        raise ValueError(f"split_every = {split_every} is below 2")
    if _is_dataframe(x):
        from pandas.api.types import is_complex_dtype, is_numeric_dtype

        bad = [str(c) for c, t in x.dtypes.items()
               if not is_numeric_dtype(t) or is_complex_dtype(t)]
        if bad:
            raise TypeError(f"columns that do not hold numbers: {bad}")
        if names is None:
            names = tuple(str(c) for c in x.columns)
        parts = [dask.delayed(_block_stats, pure=True)(part, names, 0, f"partition {k}")
                 for k, part in enumerate(x.to_delayed())]
    elif isinstance(x, _da.Array):
        if x.ndim != 2:
            raise ValueError(f"the array must be 2-D (rows x variables), got {x.ndim}-D")
        if x.dtype.kind not in "fiub":
            raise TypeError(f"the array must hold real numbers, not {x.dtype}")
        if x.shape[1] < 1:
            raise ValueError("the array has no variables")
        if x.numblocks[1] > 1:
            x = x.rechunk({1: -1})
        blocks = x.to_delayed().ravel()
        starts, first = [], 0
        for size in x.chunks[0]:
            starts.append(first)
            first = first + size
        parts = []
        for k, (block, start) in enumerate(zip(blocks, starts)):
            known = start == start  # NaN for unknown chunk sizes
            label = f"block {k}" + (f" (rows from {int(start)})" if known else "")
            parts.append(dask.delayed(_block_stats, pure=True)(
                block, names, int(start) if known else 0, label))
    else:
        raise TypeError(f"stats_from_dask takes a dask array or data frame, not {type(x)}")
    result = _tree(parts, split_every)
    return result.compute(**compute_options) if compute else result
