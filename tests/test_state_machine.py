"""The StateMachine builder: conversions, check order and messages, trigger sharing, reprs, docs and span."""

import math

import pytest

import brenlox

DECLARED_OUT_A = 'Declared: ["out", "a"]'


def machine(*states, out_name="out"):
    m = brenlox.StateMachine(out_name)
    for s in states:
        m.add_state(s)
    return m


def snapshot(m):
    return repr(m), m.state_names


def test_new_machine_repr_and_names():
    m = brenlox.StateMachine()
    assert repr(m) == 'StateMachine(states=["out"], entries=0, exits=0, triggers=0)'
    assert m.state_names == ["out"]
    empty = brenlox.StateMachine(out_name="")
    assert empty.state_names == [""]
    assert empty.state_id("") == 0


def test_repr_counts_rules_and_triggers():
    m = machine("a")
    m.add_entry("a", "x")
    assert repr(m) == 'StateMachine(states=["out", "a"], entries=1, exits=0, triggers=1)'
    m.add_exit("a", "y")
    m.add_exit("a", "x")
    assert repr(m) == 'StateMachine(states=["out", "a"], entries=1, exits=2, triggers=2)'


def test_state_ids_follow_declaration_order_and_names_are_fresh_lists():
    m = machine("a")
    m.add_entry("a", "x")
    m.add_exit("a", "y")
    m.add_state("b")
    assert [m.state_id(n) for n in ["out", "a", "b"]] == [0, 1, 2]
    names = m.state_names
    names.append("zzz")
    assert m.state_names == ["out", "a", "b"]


@pytest.mark.parametrize(
    "name, shown",
    [
        ('a"b', r'"a\"b"'),
        ("a\\b", r'"a\\b"'),
        ("a\0b", r'"a\0b"'),
        ("\t\n\r", r'"\t\n\r"'),
        ("x\x01\x7f", r'"x\u{1}\u{7f}"'),
        ("it's é 😀", "\"it's é 😀\""),
        ("nb\u00a0sp\u3000", r'"nb\u{a0}sp\u{3000}"'),  # separators other than the blank
        ("zw\u200b\u200d", r'"zw\u{200b}\u{200d}"'),  # format characters
        ("ls\u2028ps\u2029", r'"ls\u{2028}ps\u{2029}"'),
        ("pu\ue000un\U000e0080", r'"pu\u{e000}un\u{e0080}"'),  # private use, unassigned
        ("e\u0301o\u20dd", r'"e\u{301}o\u{20dd}"'),  # nonspacing and enclosing marks
        ("\u09be\u0903", "\"\\u{9be}\u0903\""),  # an extending spacing mark; a plain spacing mark
    ],
)
def test_names_are_quoted_with_escapes_in_repr_and_declared_lists(name, shown):
    m = machine(name)
    assert repr(m) == f'StateMachine(states=["out", {shown}], entries=0, exits=0, triggers=0)'
    with pytest.raises(ValueError) as exc:
        m.add_entry("nope", "x")
    assert str(exc.value) == f"Unknown state 'nope'. Declared: [\"out\", {shown}]"
    assert repr(m.span(name, valid_only=False)) == f"StateSpan(state={shown}, valid_only=false)"


def test_plain_messages_write_names_unquoted():
    m = machine('q"\n')
    with pytest.raises(ValueError) as exc:
        m.add_state('q"\n')
    assert str(exc.value) == "Duplicate state name 'q\"\n'"


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(name="out"), "Duplicate state name 'out'"),
        (dict(name="a"), "Duplicate state name 'a'"),
        (dict(name="b", gap_anchor="Entry"), "Unknown gap_anchor 'Entry'. Choose: sustain, any_event, entry"),
        (dict(name="b", self_transition="Refresh"),
         "Unknown self_transition 'Refresh'. Choose: refresh, restart, ignore"),
        (dict(name="b", timeout_to="a"),
         "State 'b' has timeout_to='a' but no finite max_gap, so it never expires and timeout_to would never apply."),
        (dict(name="b", timeout_to="a", max_gap=math.nan),
         "State 'b' has timeout_to='a' but no finite max_gap, so it never expires and timeout_to would never apply."),
        (dict(name="b", timeout_to="b"),
         "State 'b' has timeout_to='b' but no finite max_gap, so it never expires and timeout_to would never apply."),
        (dict(name="b", timeout_to="b", max_gap=1.0), "State 'b' cannot time out into itself."),
        # checks run in order: the name first, then the keywords, then timeout_to, then references
        (dict(name="a", gap_anchor="bad"), "Duplicate state name 'a'"),
        (dict(name="b", gap_anchor="bad", self_transition="bad"),
         "Unknown gap_anchor 'bad'. Choose: sustain, any_event, entry"),
        (dict(name="b", self_transition="bad", timeout_to="b"),
         "Unknown self_transition 'bad'. Choose: refresh, restart, ignore"),
        (dict(name="b", timeout_to="b", max_gap=1.0, sustain=[]), "State 'b' cannot time out into itself."),
        (dict(name="b", sustain=[]), "Token reference list must not be empty"),
        (dict(name="b", sustain="x", require=["y", []]), "Token reference list must not be empty"),
        (dict(name="b", require=[[["x"], []]]), "Token sequences must not be empty"),
    ],
)
def test_add_state_refusals_leave_the_machine_unchanged(kwargs, message):
    m = machine("a")
    m.add_entry("a", "x")
    before = snapshot(m)
    with pytest.raises(ValueError) as exc:
        m.add_state(**kwargs)
    assert str(exc.value) == message
    assert snapshot(m) == before


@pytest.mark.parametrize(
    "kwargs, exc_type, message",
    [
        (dict(min_events=-1), OverflowError, None),
        (dict(min_events=2**64), OverflowError, None),
        (dict(min_events=1.5), TypeError, "argument 'min_events': "),
        (dict(max_gap=None), TypeError, "argument 'max_gap': "),
        (dict(max_gap="1"), TypeError, "argument 'max_gap': "),
        (dict(drop_unclosed=1), TypeError, "argument 'drop_unclosed': "),
        (dict(require="x"), TypeError, "argument 'require': "),
        (dict(require=brenlox.Pattern()), TypeError, "argument 'require': "),
        (dict(timeout_to=1), TypeError, "argument 'timeout_to': "),
        (dict(gap_anchor=None), TypeError, "argument 'gap_anchor': "),
        (dict(sustain=5), TypeError, "Expected str (single token)"),
        (dict(require=[None]), TypeError, "Expected str (single token)"),
        (dict(require=[["x", ["y"]]]), TypeError, "Mixed list of str and list[str]."),
    ],
)
def test_add_state_conversion_errors(kwargs, exc_type, message):
    m = machine()
    with pytest.raises(exc_type) as exc:
        m.add_state("b", **kwargs)
    if message is None:
        assert not str(exc.value).startswith("argument")
    else:
        assert str(exc.value).startswith(message)
    assert m.state_names == ["out"]


def test_add_state_accepts_what_the_conversions_allow():
    np = pytest.importorskip("numpy")
    m = machine()
    m.add_state("b", max_gap=-1, timeout_to="later", min_events=np.int64(3), drop_unclosed=np.bool_(False),
                require=("x", ["y", "z"]), min_duration=2)
    m.add_state("c", max_gap=0.0, timeout_to="out", require=[])
    assert m.state_names == ["out", "b", "c"]
    assert repr(m).endswith("triggers=2)")


@pytest.mark.parametrize(
    "method, args, kwargs, exc_type, message",
    [
        ("add_entry", ("out", "x"), {}, ValueError, "Cannot add an entry rule for the base state 'out'"),
        ("add_exit", ("out", "x"), {}, ValueError, "Cannot add an exit rule for the base state 'out'"),
        ("add_entry", ("zz", "x"), {}, ValueError, f"Unknown state 'zz'. {DECLARED_OUT_A}"),
        ("add_exit", ("zz", "x"), {}, ValueError, f"Unknown state 'zz'. {DECLARED_OUT_A}"),
        ("add_entry", ("a", "x"), dict(anchor="START"), ValueError, "Unknown anchor 'START'. Choose: end, start"),
        ("add_exit", ("a", "x"), dict(anchor=""), ValueError, "Unknown anchor ''. Choose: end, start"),
        ("add_entry", ("a", "x"), dict(from_states=["a", "zz"]), ValueError,
         f"Unknown state 'zz'. {DECLARED_OUT_A}"),
        # the state is looked up before the anchor and the trigger are read
        ("add_entry", ("zz", None), dict(anchor="bad"), ValueError, f"Unknown state 'zz'. {DECLARED_OUT_A}"),
        ("add_exit", ("out", None), dict(anchor="bad"), ValueError, "Cannot add an exit rule for the base state 'out'"),
        ("add_entry", ("a", None), dict(from_states=["zz"], anchor="bad"), ValueError,
         f"Unknown state 'zz'. {DECLARED_OUT_A}"),
        ("add_entry", ("a", None), dict(anchor="bad"), ValueError, "Unknown anchor 'bad'. Choose: end, start"),
        ("add_entry", ("a", None), {}, TypeError,
         "Expected str (single token), list[str] (token set), list[list[str]] (same-timestamp sequences), or Pattern"),
        ("add_exit", ("a", []), {}, ValueError, "Token reference list must not be empty"),
        ("add_entry", ("a", "x"), dict(from_states="a"), TypeError, "argument 'from_states': "),
        ("add_exit", ("a", "x"), dict(inclusive=0), TypeError, "argument 'inclusive': "),
        ("add_entry", (1, "x"), {}, TypeError, "argument 'state': "),
        ("add_exit", ("a", "x"), dict(anchor=None), TypeError, "argument 'anchor': "),
    ],
)
def test_rule_refusals_leave_the_machine_unchanged(method, args, kwargs, exc_type, message):
    m = machine("a")
    before = snapshot(m)
    with pytest.raises(exc_type) as exc:
        getattr(m, method)(*args, **kwargs)
    assert str(exc.value).startswith(message)
    if not message.endswith(": "):
        assert str(exc.value) == message
    assert snapshot(m) == before


def test_from_states_may_name_the_base_state_or_be_empty():
    m = machine("a", "b")
    m.add_entry("a", "x", from_states=["out"])
    m.add_entry("b", "x", from_states=[])
    m.add_entry("b", "y", from_states=("out", "a", "a"))
    assert repr(m) == 'StateMachine(states=["out", "a", "b"], entries=3, exits=0, triggers=2)'


def pattern_of(*tokens):
    p = brenlox.Pattern()
    for tk in tokens:
        p.add_event(tk)
    return p


SHARED_PATTERN = pattern_of("x")


@pytest.mark.parametrize(
    "build, triggers",
    [
        (lambda m: (m.add_entry("a", "x"), m.add_exit("a", "x")), 1),
        (lambda m: (m.add_entry("a", "x"), m.add_exit("a", "x", anchor="start")), 2),
        (lambda m: (m.add_state("b", sustain="x"), m.add_entry("a", "x")), 1),
        (lambda m: (m.add_state("b", sustain="x"), m.add_entry("a", "x", anchor="start")), 2),
        (lambda m: (m.add_state("b", require=["x", "y"]), m.add_exit("a", "y")), 2),
        (lambda m: (m.add_state("b", require=[["x", "y"]]), m.add_exit("a", ["y", "x", "x"])), 1),
        (lambda m: (m.add_entry("a", ["b", "a"]), m.add_entry("a", ["a", "b", "a"])), 1),
        (lambda m: (m.add_entry("a", "a"), m.add_entry("a", ["a"])), 2),
        (lambda m: (m.add_entry("a", "a"), m.add_entry("a", "A")), 2),
        (lambda m: (m.add_entry("a", SHARED_PATTERN), m.add_entry("a", SHARED_PATTERN)), 2),
        (lambda m: (m.add_entry("a", [["x", "y"]]), m.add_entry("a", [["x", "y"]])), 2),
        (lambda m: m.add_state("b", require=[SHARED_PATTERN, "x", "x"]), 2),
        # keys join tokens with the byte 0x01, so these two sets are one trigger
        (lambda m: (m.add_entry("a", ["p\x01q"]), m.add_entry("a", ["p", "q"])), 1),
        (lambda m: (m.add_entry("a", "p\x01q"), m.add_entry("a", ["p\x01q"])), 2),
    ],
)
def test_token_and_token_set_triggers_are_shared_by_key(build, triggers):
    m = machine("a")
    build(m)
    assert repr(m).endswith(f"triggers={triggers})")


class Reentrant:
    """A sequence whose length check calls back into the machine."""

    def __init__(self, callback):
        self.callback = callback

    def __len__(self):
        self.callback()
        return 1

    def __getitem__(self, i):
        if i >= 1:
            raise IndexError(i)
        return "x"


@pytest.mark.parametrize(
    "callback, message",
    [
        (lambda m: m.state_id("out"), "Already mutably borrowed"),
        (lambda m: m.state_names, "Already mutably borrowed"),
        (lambda m: repr(m), "Already mutably borrowed"),
        (lambda m: m.add_state("zz"), "Already borrowed"),
        (lambda m: m.span("a"), "Already mutably borrowed"),
        (lambda m: brenlox.state_spans([], [], m), "Already mutably borrowed"),
    ],
)
def test_reentry_during_a_builder_call_is_refused(callback, message):
    m = machine("a")
    errors = []

    def call():
        try:
            callback(m)
        except RuntimeError as e:
            errors.append(str(e))

    m.add_state("b", require=Reentrant(call))
    assert errors == [message]
    assert m.state_names == ["out", "a", "b"]


ADD_STATE_DOC = [
    "Declare a state.",
    "",
    "max_gap:         expire the state if its clock is not re-anchored within",
    "                 this much time.  Default: never expires.",
    'gap_anchor:      what re-anchors the clock \u2014 "sustain" (default),',
    '                 "any_event", or "entry".',
    'sustain:         triggers that re-anchor the clock under "sustain".',
    "                 Defaults to the state's own entry triggers.",
    'self_transition: "refresh" (default), "restart", or "ignore".',
    "min_duration / min_events / require / drop_unclosed:",
    "                 retrospective validity rules; instances failing any of",
    "                 them are retracted and label as invalid.",
    "timeout_to:      state to enter when this one expires, instead of the",
    "                 base state.  Requires a finite max_gap.  The target",
    "                 opens at the deadline and is flagged `timeout_entered`",
    "                 in state_spans; it may be declared later.",
]
ADD_ENTRY_DOC = [
    "Enter `state` when `trigger` fires, optionally only from `from_states`.",
    "",
    "trigger: str | list[str] | list[list[str]] | Pattern.",
    'anchor:  "end" (default) fires when the trigger completes; "start" when',
    "         it begins.  Either way the entered state owns the whole span.",
    "Entry rules are tried in declaration order and the first match wins.",
]
ADD_EXIT_DOC = [
    "Leave `state` when `trigger` fires, returning to the base state.",
    "",
    "inclusive=True (default) gives the triggering span to the closing state.",
]


@pytest.mark.parametrize(
    "name, signature, doc_lines",
    [
        ("add_state", '($self, name, max_gap=..., gap_anchor="sustain", sustain=None, self_transition="refresh", '
                      'min_duration=0.0, min_events=1, require=None, drop_unclosed=True, timeout_to=None)',
         ADD_STATE_DOC),
        ("add_entry", '($self, state, trigger, from_states=None, anchor="end")', ADD_ENTRY_DOC),
        ("add_exit", '($self, state, trigger, inclusive=True, anchor="end")', ADD_EXIT_DOC),
        ("state_id", "($self, name)", []),
    ],
)
def test_method_signatures_and_docs(name, signature, doc_lines):
    method = getattr(brenlox.StateMachine, name)
    assert method.__text_signature__ == signature
    assert (method.__doc__ or "").splitlines() == doc_lines


def test_span_signature_doc_and_state_names_doc():
    span = brenlox.StateMachine.span
    assert span.__text_signature__ == "($self, state, valid_only=True)"
    assert span.__doc__.splitlines()[:2] == [
        "A span reference over this machine's occupancy of `state`, usable",
        "anywhere a span is accepted (in_span, span_aggregate, ...).",
    ]
    assert "snapshot" in span.__doc__
    assert brenlox.StateMachine.state_names.__doc__ == "State names indexed by id; `state_names[0]` is the base state."
    with pytest.raises(AttributeError):
        machine().state_names = ["x"]


@pytest.mark.parametrize(
    "state, kwargs, exc_type, message",
    [
        ("out", {}, ValueError, "'out' is the base state and has no spans"),
        ("zz", {}, ValueError, f"Unknown state 'zz'. {DECLARED_OUT_A}"),
        (None, {}, TypeError, "argument 'state': "),
        ("a", dict(valid_only=1), TypeError, "argument 'valid_only': "),
    ],
)
def test_span_refusals(state, kwargs, exc_type, message):
    with pytest.raises(exc_type) as exc:
        machine("a").span(state, **kwargs)
    assert str(exc.value).startswith(message)


def test_span_repr_and_compile_errors():
    m = machine("a")
    assert repr(m.span("a")) == 'StateSpan(state="a", valid_only=true)'
    assert type(m.span("a")) is brenlox.StateSpan
    m.add_state("b", max_gap=1.0, timeout_to="nowhere")
    with pytest.raises(ValueError) as exc:
        m.span("a")
    assert str(exc.value).startswith("State 'b' has timeout_to='nowhere', which is not a declared state.")


def test_span_names_the_base_state_of_its_own_machine():
    with pytest.raises(ValueError) as exc:
        machine("a", out_name="idle").span("idle")
    assert str(exc.value) == "'idle' is the base state and has no spans"
