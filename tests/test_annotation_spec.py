"""AnnotationSpec: its nine static constructors, the order in which they convert their arguments,
their messages, text signatures and docs, the repr, and the snapshot that state_label takes."""

import math

import numpy as np
import pytest

import brenlox
from brenlox import AnnotationSpec as A

EXPECTED_REF = (
    "Expected str (single token), list[str] (token set), list[list[str]] (same-timestamp sequences), or Pattern"
)
EMPTY_REF = "Token reference list must not be empty"
SPAN = "Expected Pattern or (str, str) tuple for span argument"
UNKNOWN_MEDIAN = "Unknown aggregation 'median'. Choose: min, max, mean, count"
NOT_STR = "argument 'name': 'int' object cannot be converted to 'str'"


def framed(arg, type_name, target):
    return f"argument '{arg}': '{type_name}' object cannot be converted to '{target}'"


def machine():
    m = brenlox.StateMachine()
    m.add_state("a")
    m.add_entry("a", "x")
    m.add_exit("a", "y")
    return m


@pytest.mark.parametrize(
    "make, args, kwargs, error, message",
    [
        # the name comes first everywhere
        (A.future_occurrence, (1, None, "w"), {}, TypeError, NOT_STR),
        (A.span_aggregate, (1, None, None), {"agg": 1}, TypeError, NOT_STR),
        # window_t and partial_window before x
        (A.future_occurrence, ("n", None, "w"), {}, TypeError, framed("window_t", "str", "float")),
        (A.past_occurrence, ("n", None, None), {}, TypeError, framed("window_t", "NoneType", "float")),
        (A.future_occurrence, ("n", None, 1.0, 1), {}, TypeError, framed("partial_window", "int", "bool")),
        (A.past_occurrence, ("n", None, 1.0), {}, TypeError, EXPECTED_REF),
        (A.future_occurrence, ("n", [], 1.0), {}, ValueError, EMPTY_REF),
        # reset before x, x before y
        (A.before_event, ("n", None, None), {"reset": 0}, TypeError, framed("reset", "int", "bool")),
        (A.before_event, ("n", [], None), {}, ValueError, EMPTY_REF),
        (A.before_event, ("n", "x", ()), {}, ValueError, EMPTY_REF),
        # span before x
        (A.in_span, ("n", None, ["a", "b"]), {}, TypeError, SPAN),
        (A.in_span, ("n", None, ("a", "b")), {}, TypeError, EXPECTED_REF),
        # agg as a str early, matched last: a bad k is reported before an unknown keyword
        (A.window_aggregate, ("n", [], 1.0), {"agg": "median"}, ValueError, EMPTY_REF),
        (A.window_aggregate, ("n", "k", 1.0), {"agg": "median"}, ValueError, UNKNOWN_MEDIAN),
        (A.window_aggregate, ("n", "k", 1.0), {"agg": "Mean"},
         ValueError, "Unknown aggregation 'Mean'. Choose: min, max, mean, count"),
        (A.window_aggregate, ("n", [], 1.0), {"agg": 1}, TypeError, framed("agg", "int", "str")),
        (A.window_aggregate, ("n", [], 1.0, "min", 1), {}, TypeError, framed("forward", "int", "bool")),
        (A.window_aggregate, ("n", [], 1.0, "min", True, None), {}, TypeError,
         framed("partial_window", "NoneType", "bool")),
        (A.window_aggregate, ("n", "k", [1.0]), {}, TypeError, framed("window_t", "list", "float")),
        (A.span_aggregate, ("n", [], ("a",)), {"agg": "median"}, TypeError, SPAN),
        (A.span_aggregate, ("n", [], ("a", "b")), {"agg": "median"}, ValueError, EMPTY_REF),
        (A.span_aggregate, ("n", "k", ("a", "b")), {"agg": "median"}, ValueError, UNKNOWN_MEDIAN),
        (A.span_aggregate, ("n", "k", None), {"agg": None}, TypeError, framed("agg", "NoneType", "str")),
        # window_t and partial_window before the span
        (A.future_span_occurrence, ("n", None, "w"), {}, TypeError, framed("window_t", "str", "float")),
        (A.past_span_occurrence, ("n", None, 1.0, "yes"), {}, TypeError, framed("partial_window", "str", "bool")),
        (A.past_span_occurrence, ("n", "ab", 1.0), {}, TypeError, SPAN),
        # state_label: name, machine, default_state, invalid_label
        (A.state_label, ("n", {}), {"default_state": 1.0}, TypeError, framed("machine", "dict", "StateMachine")),
        (A.state_label, ("n", brenlox.Pattern()), {}, TypeError, framed("machine", "Pattern", "StateMachine")),
        (A.state_label, ("n", machine(), 1.0), {}, TypeError,
         "argument 'default_state': 'float' object cannot be interpreted as an integer"),
        (A.state_label, ("n", machine(), 0, "x"), {}, TypeError,
         "argument 'invalid_label': 'str' object cannot be interpreted as an integer"),
        # the binder's own errors come before every conversion
        (A.future_occurrence, (1, None), {}, TypeError,
         "AnnotationSpec.future_occurrence() missing 1 required positional argument: 'window_t'"),
        (A.in_span, (1, None, None), {"spam": 1}, TypeError,
         "AnnotationSpec.in_span() got an unexpected keyword argument 'spam'"),
    ],
)
def test_constructor_errors_in_conversion_order(make, args, kwargs, error, message):
    with pytest.raises(error) as exc:
        make(*args, **kwargs)
    assert type(exc.value) is error
    assert str(exc.value) == message


@pytest.mark.parametrize("value", [2**31, -(2**31) - 1, 2**70])
@pytest.mark.parametrize("arg", ["default_state", "invalid_label"])
def test_state_label_ints_beyond_32_bits_overflow_unframed(arg, value):
    with pytest.raises(OverflowError) as exc:
        A.state_label("n", machine(), **{arg: value})
    assert not str(exc.value).startswith("argument")


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize(
    "make, args, kwargs",
    [
        # windows: ints, negative, infinite and NaN values pass without a range check
        (A.future_occurrence, ("n", "x", 3), {}),
        (A.past_occurrence, ("n", "x", -1.5, True), {}),
        (A.future_span_occurrence, ("n", ("a", "b"), math.inf), {"partial_window": np.bool_(True)}),
        (A.past_span_occurrence, ("n", brenlox.Pattern(), math.nan), {}),
        (A.window_aggregate, ("n", [["a", "b"]], np.float64(2.0), "count", False, True), {}),
        (A.span_aggregate, ("", ("k",), ("a", "b"), "max"), {}),
        (A.before_event, ("n", brenlox.Pattern(), ["y", "z"]), {"reset": False}),
        (A.in_span, ("n", "x", machine().span("a")), {}),
        (A.state_label, ("n", machine(), np.int32(3), Index(-(2**31))), {}),
        (A.state_label, ("n", machine()), {"invalid_label": 2**31 - 1}),
    ],
)
def test_constructors_accept(make, args, kwargs):
    assert type(make(*args, **kwargs)) is A


SIGNATURES = {
    "future_occurrence": "(name, x, window_t, partial_window=False)",
    "past_occurrence": "(name, x, window_t, partial_window=False)",
    "before_event": "(name, x, y, reset=True)",
    "in_span": "(name, x, span)",
    "window_aggregate": '(name, k, window_t, agg="mean", forward=True, partial_window=False)',
    "span_aggregate": '(name, k, span, agg="mean")',
    "future_span_occurrence": "(name, span, window_t, partial_window=False)",
    "past_span_occurrence": "(name, span, window_t, partial_window=False)",
    "state_label": "(name, machine, default_state=0, invalid_label=...)",
}

DOC_LINES = {
    "future_occurrence": [
        "For each position i, label whether X fires within [time[i], time[i]+window_t].",
        "Labels: 1=yes  0=no  -1=n/a (partial_window=False and window exceeds stream end).",
    ],
    "past_occurrence": [
        "For each position i, label whether X fired within [time[i]-window_t, time[i]].",
        "Labels: 1=yes  0=no  -1=n/a (partial_window=False and window precedes stream start).",
    ],
    "before_event": [
        "Label each Y-delimited epoch by whether X occurs anywhere inside it.",
        "reset=True (default): epochs are the spans between consecutive Y.",
        "Labels: 1=yes  0=no  -1=n/a.",
    ],
    "in_span": [
        "For each position i, label whether it is in a span that also contains X.",
        "Labels: 1=yes (in a span with X)  0=no (in a span without X)  -1=n/a (not in any span).",
    ],
    "future_span_occurrence": [
        "For each position i, label whether a span event occurs within [time[i], time[i]+window_t].",
        "`span`: either a Pattern or a (start_token, end_token) string tuple.",
        "Labels: 2=position is inside a span  1=span starts within window",
        "        0=no span in window  -1=n/a (partial_window=False, window exceeds stream end).",
    ],
    "past_span_occurrence": [
        "For each position i, label whether a span event occurred within [time[i]-window_t, time[i]].",
        "Labels: 2=currently inside a span  1=span started within past window",
        "        0=no span in window  -1=n/a (partial_window=False, window precedes stream start).",
    ],
    "window_aggregate": [
        "For each position i, compute agg over the values of K in a time window.",
        "forward=True  (default): window is [time[i], time[i]+window_t].",
        "forward=False:           window is [time[i]-window_t, time[i]].",
        'agg: one of "min", "max", "mean", "count".',
        "Returns float64 array; NaN = empty window or n/a (partial_window=False).",
    ],
    "span_aggregate": [
        "For each span, aggregate the values of K inside it and write that single",
        "`k`:    str | list[str] | list[list[str]] | Pattern.",
        "`span`: Pattern | (start_token, end_token) | StateMachine.span(name).",
        'agg:    one of "min", "max", "mean", "count".',
        "Returns float64; NaN outside every span, and inside a span holding no K",
        '(except agg="count", which is 0 there).',
    ],
    "state_label": [
        "Label every position with the state a StateMachine was in at that point.",
        "Use `machine.state_names` to map ids back to names.",
    ],
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_text_signature_and_doc_lines(name):
    method = getattr(A, name)
    assert method.__text_signature__ == SIGNATURES[name]
    lines = method.__doc__.splitlines()
    assert lines[0] == DOC_LINES[name][0]
    for line in DOC_LINES[name]:
        assert line in lines
    assert lines[-1] == DOC_LINES[name][-1]


@pytest.mark.parametrize(
    "name, shown",
    [
        ("col", '"col"'),
        ("", '""'),
        ('a"b', '"a\\"b"'),
        ("back\\slash", '"back\\\\slash"'),
        ("tab\there\n", '"tab\\there\\n"'),
        ("é ü", '"é ü"'),
    ],
)
def test_repr_shows_the_name_quoted(name, shown):
    assert repr(A.future_occurrence(name, "x", 1.0)) == f"AnnotationSpec(name={shown})"
    assert repr(A.state_label(name, machine())) == f"AnnotationSpec(name={shown})"


def test_state_label_compile_errors_surface_at_construction():
    m = machine()
    m.add_state("b", max_gap=1.0, timeout_to="nowhere")
    with pytest.raises(ValueError) as at_spans:
        brenlox.state_spans([], [], m)
    with pytest.raises(ValueError) as exc:
        A.state_label("n", m)
    assert str(exc.value) == str(at_spans.value)


def test_state_label_keeps_the_machine_as_it_was(t):
    m = brenlox.StateMachine()
    m.add_state("a")
    m.add_entry("a", t.x)
    m.add_exit("a", t.y)
    spec = A.state_label("c", m)
    tokens = [t.z, t.x, t.z, t.y, t.z]
    before = brenlox.annotate_stream(tokens, [0.0, 1.0, 2.0, 3.0, 4.0], [spec])["c"]
    m.add_state("b")
    m.add_entry("b", t.z)
    m.add_exit("a", t.z)
    after = brenlox.annotate_stream(tokens, [0.0, 1.0, 2.0, 3.0, 4.0], [spec])["c"]
    assert before.tolist() == after.tolist() == [0, 1, 1, 1, 0]
