"""Kestrane.match_batch over arrays laid out in memory in every way NumPy can hand them over.

Each layout holds the same corpus as the native, aligned, owning arrays: either the results are
the same, or the call is refused with the argument's TypeError naming the dtype it got.
"""

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import brenlox
from brenlox import Pattern

NAMES = ("token_ids", "times", "offsets", "values")


@pytest.fixture
def corpus(t):
    """A pattern whose results depend on every array: the ids, the window (times), the value test
    (values) and the document cuts (offsets). Garbage in any of them changes the answer."""
    p = Pattern(max_dt=5.0)
    p.add_event(t.a, min_val=1.0, max_val=2.0)
    p.add_event(t.b, max_dt=2.0)
    p.add_midstream_collector([t.z], [], [], "sum_times")
    a, b, z = brenlox.vocab_ids([t.a, t.b, t.z])
    arrays = {
        "token_ids": np.array([a, z, b, a, b, z, a, a, b, b, a, b], dtype=np.uint32),
        "times": np.array([0.0, 1.0, 2.0, 10.0, 11.5, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 9.0]),
        "offsets": np.array([0, 3, 5, 10, 12], dtype=np.int64),
        "values": np.array([1.5, 0.0, 0.0, 3.0, 0.0, 0.0, 0.5, 1.0, 0.0, 0.0, 2.0, 0.0]),
    }
    k = brenlox.Kestrane(p)
    expected = k.match_batch(**arrays)
    # The corpus is chosen so that each document ends differently.
    assert expected["m_start"].tolist() == [0, -1, 2, -1]
    assert expected["m_end"].tolist() == [2, -1, 3, -1]
    return k, arrays, expected


def byte_swapped(a):
    return a.astype(a.dtype.newbyteorder())


def unaligned(a):
    """The same numbers at an odd address in a buffer of its own."""
    buf = bytearray(a.nbytes + 1)
    out = np.frombuffer(buf, dtype=a.dtype, count=len(a), offset=1)
    out[:] = a
    assert out.flags.c_contiguous and not out.flags.aligned
    return out


def unaligned_read_only(a):
    out = np.frombuffer(bytes(1) + a.tobytes(), dtype=a.dtype, count=len(a), offset=1)
    assert not out.flags.aligned and not out.flags.writeable
    return out


def read_only(a):
    out = a.copy()
    out.flags.writeable = False
    return out


def slice_of_larger(a):
    """A contiguous window into the middle of a longer buffer that holds other numbers around it."""
    wide = np.concatenate([np.full(3, 7, dtype=a.dtype), a, np.full(4, 9, dtype=a.dtype)])
    out = wide[3 : 3 + len(a)]
    assert out.flags.c_contiguous and not out.flags.owndata
    return out


def unaligned_slice_of_larger(a):
    """A view at an odd byte offset into the middle of a longer byte buffer."""
    raw = np.full(a.nbytes + 8, 0xAB, dtype=np.uint8)
    out = raw[3 : 3 + a.nbytes].view(a.dtype)
    out[:] = a
    assert out.flags.c_contiguous and not out.flags.aligned
    return out


LAYOUTS = {
    "read_only": read_only,
    "slice_of_larger": slice_of_larger,
    "unaligned": unaligned,
    "unaligned_read_only": unaligned_read_only,
    "unaligned_slice_of_larger": unaligned_slice_of_larger,
}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_layout_gives_the_native_results(corpus, name, layout):
    k, arrays, expected = corpus
    args = dict(arrays)
    args[name] = LAYOUTS[layout](arrays[name])
    res = k.match_batch(**args)
    assert list(res) == list(expected)
    for key in expected:
        assert_array_equal(res[key], expected[key])
    # The input is read, never written.
    assert_array_equal(args[name], arrays[name])


def test_every_array_unaligned_at_once(corpus):
    k, arrays, expected = corpus
    res = k.match_batch(**{n: unaligned(a) for n, a in arrays.items()})
    for key in expected:
        assert_array_equal(res[key], expected[key])


@pytest.mark.parametrize(
    "name, dtype",
    [("token_ids", "uint32"), ("times", "float64"), ("offsets", "int64"), ("values", "float64")],
)
@pytest.mark.parametrize("layout", ["byte_swapped", "byte_swapped_unaligned"])
def test_byte_swapped_array_is_refused(corpus, name, dtype, layout):
    k, arrays, _ = corpus
    swapped = byte_swapped(arrays[name])
    if layout == "byte_swapped_unaligned":
        swapped = unaligned(swapped)
    got = str(swapped.dtype)
    assert got != dtype
    args = dict(arrays)
    args[name] = swapped
    with pytest.raises(TypeError) as info:
        k.match_batch(**args)
    assert str(info.value) == f"argument '{name}': expected a 1-D array of dtype {dtype}, got dtype {got}"


def test_explicit_native_byte_order_is_accepted(corpus):
    k, arrays, expected = corpus
    native = "<" if np.little_endian else ">"
    args = {n: a.astype(a.dtype.newbyteorder(native)) for n, a in arrays.items()}
    res = k.match_batch(**args)
    for key in expected:
        assert_array_equal(res[key], expected[key])
