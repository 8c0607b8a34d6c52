"""annotate_stream: argument conversion and its order, the length checks, the dict of columns
(keys in first-use order, one dtype per kind, empty streams), state-label columns, and failures
that leave no partial result."""

import collections.abc
import math
import os

import numpy as np
import pytest

import brenlox
from brenlox import AnnotationSpec as A
from builder_helpers import interning

nan = math.nan


def specs_of_every_kind(t):
    m = brenlox.StateMachine()
    m.add_state("a")
    m.add_entry("a", t.x)
    m.add_exit("a", t.y)
    span = (t.x, t.y)
    return [
        (A.future_occurrence("k0", t.x, 1.0), np.int8),
        (A.past_occurrence("k1", t.x, 1.0), np.int8),
        (A.before_event("k2", t.x, t.y), np.int8),
        (A.in_span("k3", t.x, span), np.int8),
        (A.window_aggregate("k4", t.x, 1.0), np.float64),
        (A.span_aggregate("k5", t.x, span), np.float64),
        (A.future_span_occurrence("k6", span, 1.0), np.int8),
        (A.past_span_occurrence("k7", m.span("a"), 1.0), np.int8),
        (A.state_label("k8", m), np.int32),
    ]


@pytest.mark.parametrize("n", [0, 3, 5000])
def test_every_kind_gives_its_dtype_and_length(t, n):
    kinds = specs_of_every_kind(t)
    tokens = [t.x, t.z, t.y] * (n // 3) if n else []
    got = brenlox.annotate_stream(tokens, [float(i) for i in range(len(tokens))], [s for s, _ in kinds])
    assert list(got) == [f"k{i}" for i in range(9)]
    for i, (_, dtype) in enumerate(kinds):
        col = got[f"k{i}"]
        assert type(col) is np.ndarray and col.dtype == dtype and col.shape == (len(tokens),)
        assert col.flags.writeable


def test_an_empty_spec_list_gives_an_empty_dict_after_interning(t):
    with interning(t) as new:
        assert brenlox.annotate_stream([t.a, t.b], [0.0, 1.0], []) == {}
    assert new == [t.a, t.b]


def test_a_repeated_name_keeps_its_first_place_and_its_last_column(t):
    specs = [A.future_occurrence("a", t.x, 0.0), A.past_occurrence("b", t.x, 0.0), A.before_event("a", t.z, t.x)]
    got = brenlox.annotate_stream([t.z, t.x, t.z], [0.0, 1.0, 2.0], specs)
    assert list(got) == ["a", "b"]
    assert got["a"].tolist() == [1, 1, 1]


class Seq(collections.abc.Sequence):
    def __init__(self, items, fail_len=None, fail_iter=None):
        self.items, self.fail_len, self.fail_iter = items, fail_len, fail_iter

    def __len__(self):
        if self.fail_len:
            raise self.fail_len
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        if self.fail_iter:
            raise self.fail_iter
        return iter(self.items)


def test_specs_may_be_any_sequence_and_a_failing_len_is_ignored(t):
    spec = A.future_occurrence("c", t.x, 0.0)
    for specs in [(spec,), Seq([spec]), Seq([spec], fail_len=RuntimeError("no len"))]:
        assert brenlox.annotate_stream([t.x], [0.0], specs)["c"].tolist() == [1]


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("ab", [0.0, 1.0], []), {}, TypeError, "argument 'tokens': "),
        (([1], [0.0], []), {}, TypeError, "argument 'tokens': 'int' object cannot be converted to 'str'"),
        ((["a"], ["0"], []), {}, TypeError, "argument 'times': 'str' object cannot be converted to 'float'"),
        ((["a"], [None], []), {}, TypeError, "argument 'times': "),
        ((["a"], [0.0], "specs"), {}, TypeError, "argument 'specs': "),
        ((["a"], [0.0], 3), {}, TypeError, "argument 'specs': 'int' object cannot be converted to 'Sequence'"),
        ((["a"], [0.0], (s for s in [])), {}, TypeError, "argument 'specs': "),
        ((["a"], [0.0], [brenlox.Pattern()]), {}, TypeError,
         "argument 'specs': 'Pattern' object cannot be converted to 'AnnotationSpec'"),
        ((["a"], [0.0], Seq([], fail_iter=TypeError("bad iter"))), {}, TypeError, "argument 'specs': bad iter"),
        ((["a"], [0.0], Seq([], fail_iter=RuntimeError("bad iter"))), {}, RuntimeError, "bad iter"),
        ((["a"], [0.0], []), {"values": ["v"]}, TypeError,
         "argument 'values': 'str' object cannot be converted to 'float'"),
        # conversions in argument order: tokens, times, specs, values
        (([1], ["0"], 3), {"values": 5}, TypeError, "argument 'tokens': "),
        ((["a"], ["0"], 3), {"values": 5}, TypeError, "argument 'times': "),
        ((["a"], [0.0], 3), {"values": 5}, TypeError, "argument 'specs': "),
        # then the lengths
        ((["a", "b"], [0.0], []), {}, ValueError, "times has length 1 but tokens has length 2"),
        ((["a"], [0.0], []), {"values": [1.0, 2.0]}, ValueError, "values has length 2 but tokens has length 1"),
        ((["a"], [0.0, 1.0], 3), {}, TypeError, "argument 'specs': "),
        # the binder's own messages
        ((["a"], [0.0]), {}, TypeError, "annotate_stream() missing 1 required positional argument: 'specs'"),
        ((["a"], [0.0], [], None, 1), {}, TypeError,
         "annotate_stream() takes from 3 to 4 positional arguments but 5 were given"),
    ],
)
def test_argument_errors(args, kwargs, error, message):
    with pytest.raises(error) as exc:
        brenlox.annotate_stream(*args, **kwargs)
    assert type(exc.value) is error
    assert str(exc.value).startswith(message)


def test_a_state_span_in_place_of_a_spec_is_refused():
    m = brenlox.StateMachine()
    m.add_state("a")
    with pytest.raises(TypeError) as exc:
        brenlox.annotate_stream([], [], [m.span("a")])
    assert str(exc.value) == "argument 'specs': 'StateSpan' object cannot be converted to 'AnnotationSpec'"


def test_a_length_mismatch_interns_nothing(t):
    with interning(t) as new:
        with pytest.raises(ValueError):
            brenlox.annotate_stream([t.a, t.b, t.c], [0.0, 1.0], [A.future_occurrence("c", t.d, 1.0)])
    assert new == []


def test_keywords_and_values_none_or_omitted(t):
    specs = [
        A.window_aggregate("m", t.k, 5.0, partial_window=True),
        A.window_aggregate("n", t.k, 5.0, "count", True, True),
    ]
    tokens, times = [t.k, t.z, t.k], [0.0, 1.0, 2.0]
    omitted = brenlox.annotate_stream(tokens, times, specs)
    none = brenlox.annotate_stream(specs=specs, values=None, times=times, tokens=tokens)
    for name in "mn":
        np.testing.assert_array_equal(omitted[name], none[name])
    assert np.isnan(omitted["m"]).all()
    assert omitted["n"].tolist() == [2.0, 1.0, 1.0]


def test_a_failing_spec_ends_the_call_after_interning_the_stream(t):
    ok = A.future_occurrence("a", t.x, 1.0)
    also_ok = A.in_span("b", t.x, brenlox.Pattern())
    pat = brenlox.Pattern()
    for _ in range(65):
        pat.add_event(t.p)
    with interning(t) as new:
        with pytest.raises(ValueError) as exc:
            brenlox.annotate_stream([t.s1, t.s2], [0.0, 1.0], [ok, also_ok, A.window_aggregate("c", pat, 1.0), ok])
    assert str(exc.value) == "Pattern has 65 elements; maximum is 64"
    assert new[:2] == [t.s1, t.s2]


@pytest.fixture
def retracting(t):
    """a opens at x and closes at y; an a still open at the end of the stream is retracted."""
    m = brenlox.StateMachine()
    m.add_state("a")
    m.add_entry("a", t.x)
    m.add_exit("a", t.y)
    m.add_state("b")
    m.add_entry("b", t.w)
    m.add_exit("b", t.y)
    return m


@pytest.mark.parametrize(
    "names, default_state, invalid_label, want",
    [
        ("z x z y z", 0, -1, [0, 1, 1, 1, 0]),
        ("z z x z z", 0, -1, [0, 0, -1, -1, -1]),  # retracted over positions 2 to 4
        ("z z x z z", 7, -9, [7, 7, -9, -9, -9]),
        ("w y x z y", 0, -1, [2, 2, 1, 1, 1]),
        ("z z z z z", 3, -1, [3, 3, 3, 3, 3]),
        ("", 0, -1, []),
    ],
)
def test_state_label(t, retracting, names, default_state, invalid_label, want):
    tokens = [getattr(t, n) for n in names.split()]
    spec = A.state_label("c", retracting, default_state, invalid_label)
    got = brenlox.annotate_stream(tokens, [float(i) for i in range(len(tokens))], [spec])["c"]
    assert got.dtype == np.int32
    assert got.tolist() == want


def test_state_label_over_an_empty_stream_still_checks_the_trigger_limit():
    m = brenlox.StateMachine()
    m.add_state("a")
    for i in range(65):
        m.add_entry("a", f"label-trigger-{i}")
    spec = A.state_label("c", m)
    with pytest.raises(ValueError) as exc:
        brenlox.annotate_stream([], [], [spec])
    assert str(exc.value) == "Too many distinct triggers: 65 (maximum 64)"


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="an address-space limit cannot be combined with the address sanitizer")
@pytest.mark.parametrize(
    "spec, outcome",
    [
        # A Pattern span source with ~10^8 matches: every match is a span.
        ('A.in_span("c", "x", every_pair)', "MemoryError"),
        # The same as a token reference keeps one match per start as the matcher finds them.
        ('A.window_aggregate("c", every_pair, 1.0)', "finished"),
    ],
)
def test_running_out_of_memory_is_a_memory_error_and_the_module_goes_on(run_fresh, spec, outcome):
    out = run_fresh(
        f"""
        import resource
        import brenlox
        from brenlox import AnnotationSpec as A
        every_pair = brenlox.Pattern()
        every_pair.add_event("a")
        every_pair.add_event("a")
        spec = {spec}
        tokens, times = ["a"] * 15000, [0.0] * 15000
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (400 << 20), hard))
        try:
            brenlox.annotate_stream(tokens, times, [spec])
            print("finished")
        except MemoryError:
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(brenlox.annotate_stream(["x", "a"], [0.0, 1.0], [A.future_occurrence("c", "a", 1.0, True)])["c"].tolist())
        """
    )
    assert out.split("\n")[:2] == [outcome, "[1, 1]"]
