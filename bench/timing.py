"""Timing shared by the benchmark scripts (imported by them; not a benchmark itself)."""

import gc
import statistics
import time


def timed(fn, repeats):
    """Runs fn repeats times with the collector off; returns (best s, median s, last result)."""
    samples, result = [], None
    gc.collect()
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeats):
            t0 = time.perf_counter()
            result = fn()
            samples.append(time.perf_counter() - t0)
    finally:
        if was_enabled:
            gc.enable()
    return min(samples), statistics.median(samples), result
