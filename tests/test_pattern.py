"""Pattern construction: argument conversion, collector keywords, and the repr."""

import math

import numpy as np
import pytest

from brenlox import Pattern

EMPTY_DEFAULT_REPR = "Pattern(n_elements=0, ordered=true, collector=None, midstream=false)"
COLLECTOR_ERROR = (
    "Unknown collector '{}'. Choose: none, sum_times, count, collect_tokens, collect_times, collect_pairs"
)


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 3


class FloatRaises:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


def test_default_repr():
    assert repr(Pattern()) == EMPTY_DEFAULT_REPR
    assert str(Pattern()) == EMPTY_DEFAULT_REPR


@pytest.mark.parametrize(
    "keyword, name",
    [
        ("none", "None"),
        ("sum_times", "SumTimes"),
        ("count", "Count"),
        ("collect_tokens", "CollectTokens"),
        ("collect_times", "CollectTimes"),
        ("collect_pairs", "CollectPairs"),
    ],
)
@pytest.mark.parametrize(
    "ordered, shown", [(True, "true"), (False, "false"), (np.bool_(True), "true"), (np.bool_(False), "false")]
)
def test_repr_shows_ordered_and_collector(keyword, name, ordered, shown):
    p = Pattern(ordered=ordered, collector=keyword)
    assert repr(p) == f"Pattern(n_elements=0, ordered={shown}, collector={name}, midstream=false)"


def test_all_six_arguments_by_position():
    p = Pattern(0.0, 10.0, 0.0, 100.0, False, "count")
    assert repr(p) == "Pattern(n_elements=0, ordered=false, collector=Count, midstream=false)"


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(min_dt=5, max_dt=1),
        dict(max_dt=math.nan),
        dict(min_dt=math.nan, min_at=math.nan, max_at=math.nan),
        dict(min_dt=-math.inf, max_dt=math.inf, min_at=math.inf, max_at=-math.inf),
        dict(min_at=100.0, max_at=-100.0),
        dict(min_dt=True, max_dt=np.float32(1.5), min_at=np.int64(-3), max_at=Floaty()),
        dict(max_dt=Indexy()),
        dict(min_dt=2**70),
    ],
    ids=["reversed-ints", "nan-max", "nan-everywhere", "infinite", "reversed-at", "numeric-objects", "index",
         "big-int"],
)
def test_window_bounds_are_accepted_without_checks(kwargs):
    # The window is stored as given: nothing compares the bounds or refuses NaN and infinities.
    assert repr(Pattern(**kwargs)) == EMPTY_DEFAULT_REPR


@pytest.mark.parametrize(
    "text",
    [
        "None", " none", "none ", "NONE", "Count", "sum-times", "", "collect_token",
        # A keyword with an embedded NUL is refused; the message must keep the whole text.
        "none\0",
    ],
)
def test_unknown_collector_keyword_is_refused_verbatim(text):
    with pytest.raises(ValueError) as exc:
        Pattern(collector=text)
    assert str(exc.value) == COLLECTOR_ERROR.format(text)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(ordered=1), "argument 'ordered': 'int' object cannot be converted to 'bool'"),
        (dict(ordered=0), "argument 'ordered': 'int' object cannot be converted to 'bool'"),
        (dict(ordered=None), "argument 'ordered': 'NoneType' object cannot be converted to 'bool'"),
        (dict(ordered="yes"), "argument 'ordered': 'str' object cannot be converted to 'bool'"),
        (dict(min_dt=None), "argument 'min_dt': 'NoneType' object cannot be converted to 'float'"),
        (dict(max_dt=None), "argument 'max_dt': 'NoneType' object cannot be converted to 'float'"),
        (dict(min_at="abc"), "argument 'min_at': 'str' object cannot be converted to 'float'"),
        (dict(max_at=[1.0]), "argument 'max_at': 'list' object cannot be converted to 'float'"),
        (dict(collector=None), "argument 'collector': 'NoneType' object cannot be converted to 'str'"),
        (dict(collector=3), "argument 'collector': 'int' object cannot be converted to 'str'"),
        (dict(collector=b"none"), "argument 'collector': 'bytes' object cannot be converted to 'str'"),
    ],
)
def test_conversion_errors_name_the_argument(kwargs, message):
    with pytest.raises(TypeError) as exc:
        Pattern(**kwargs)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "kwargs, exc_type, message",
    [
        (dict(min_dt=10**400), OverflowError, "int too large to convert to float"),
        (dict(max_at=FloatRaises(ValueError("no float today"))), ValueError, "no float today"),
        (dict(min_at=FloatRaises(TypeError("no float today"))), TypeError, "argument 'min_at': no float today"),
    ],
    ids=["overflow", "value-error", "type-error"],
)
def test_only_type_errors_of_a_conversion_get_the_argument_prefix(kwargs, exc_type, message):
    with pytest.raises(exc_type) as exc:
        Pattern(**kwargs)
    assert type(exc.value) is exc_type
    assert str(exc.value) == message


def test_numpy_integer_is_not_a_bool():
    with pytest.raises(TypeError) as exc:
        Pattern(ordered=np.int64(1))
    assert str(exc.value).startswith("argument 'ordered': ")


@pytest.mark.parametrize(
    "kwargs, bad",
    [
        (dict(collector="bogus", ordered=1), "ordered"),
        (dict(collector="bogus", min_dt=None), "min_dt"),
        (dict(collector="bogus", max_at="x"), "max_at"),
    ],
)
def test_type_errors_come_before_the_collector_keyword_check(kwargs, bad):
    with pytest.raises(TypeError) as exc:
        Pattern(**kwargs)
    assert str(exc.value).startswith(f"argument '{bad}': ")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: Pattern(0.0, 1.0, 2.0, 3.0, True, "none", 7),
         "Pattern() takes from 0 to 6 positional arguments but 7 were given"),
        (lambda: Pattern(1.0, min_dt=2.0), "Pattern() got multiple values for argument 'min_dt'"),
        (lambda: Pattern(0.0, 1.0, 2.0, 3.0, True, "none", collector="count"),
         "Pattern() got multiple values for argument 'collector'"),
        (lambda: Pattern(x=1), "Pattern() got an unexpected keyword argument 'x'"),
        (lambda: Pattern(Ordered=True), "Pattern() got an unexpected keyword argument 'Ordered'"),
    ],
    ids=["too-many", "twice", "twice-last", "unknown", "wrong-case"],
)
def test_argument_binding_errors(call, message):
    with pytest.raises(TypeError) as exc:
        call()
    assert str(exc.value) == message


def test_repr_counts_elements_and_patterns_are_independent(tok):
    p = Pattern(ordered=False, collector="sum_times")
    other = Pattern()
    p.add_event(tok("a"))
    assert repr(p) == "Pattern(n_elements=1, ordered=false, collector=SumTimes, midstream=false)"
    for _ in range(69):
        p.add_event(tok("b"))
    # Nothing limits the element count while building; only matching refuses more than 64.
    assert repr(p) == "Pattern(n_elements=70, ordered=false, collector=SumTimes, midstream=false)"
    assert repr(other) == EMPTY_DEFAULT_REPR


def test_repr_shows_midstream_collector(tok):
    p = Pattern()
    p.add_event(tok("a"))
    p.add_midstream_collector([tok("m")], [0], [])
    assert repr(p) == "Pattern(n_elements=1, ordered=true, collector=None, midstream=true)"
    # The collector kind shown is the pattern's own, not the midstream one.
    q = Pattern(collector="count")
    q.add_midstream_collector([tok("m")], [], [], "collect_pairs")
    assert repr(q) == "Pattern(n_elements=0, ordered=true, collector=Count, midstream=true)"


def test_repr_is_refused_while_a_builder_holds_the_pattern(tok):
    # Python code run by a builder's argument conversion must not read a half-changed pattern.
    p = Pattern()
    p.add_event(tok("a"))

    class ReprDuringConversion:
        def __float__(self):
            repr(p)
            return 1.0

    with pytest.raises(RuntimeError) as exc:
        p.add_event(tok("b"), min_val=ReprDuringConversion())
    assert str(exc.value) == "Already mutably borrowed"
    assert repr(p) == "Pattern(n_elements=1, ordered=true, collector=None, midstream=false)"
