"""The module object: what it registers, in which order, and the shape of its classes."""

import json
import types

import pytest

import brenlox

# Every public name, in the order the module body registers them.
FULL_ORDER = [
    "Pattern",
    "Kestrane",
    "PreprocessedStream",
    "AnnotationSpec",
    "StateMachine",
    "StateSpan",
    "annotate_stream",
    "state_spans",
    "vocab_ids",
    "CLOSE_REASONS",
    "REJECT_REASONS",
]
CLASSES = FULL_ORDER[:6]
FUNCTIONS = FULL_ORDER[6:9]


def built(name):
    """The public object `name`, or skip the test while it is not part of the build yet."""
    if not hasattr(brenlox, name):
        pytest.skip(f"brenlox.{name} is not built yet")
    return getattr(brenlox, name)


def test_all_lists_registered_names_in_registration_order():
    assert type(brenlox.__all__) is list
    assert brenlox.__all__ == [n for n in FULL_ORDER if hasattr(brenlox, n)]
    assert {"Pattern", "vocab_ids", "CLOSE_REASONS", "REJECT_REASONS"} <= set(brenlox.__all__)


def test_module_doc_is_empty():
    assert brenlox.__doc__ == ""


def test_reason_lists():
    assert type(brenlox.CLOSE_REASONS) is list
    assert type(brenlox.REJECT_REASONS) is list
    assert brenlox.CLOSE_REASONS == ["exit_event", "timeout", "transition", "end_of_stream"]
    assert brenlox.REJECT_REASONS == ["none", "unclosed", "too_short", "too_few_events", "missing_required"]
    assert brenlox.CLOSE_REASONS[2] == "transition"
    assert brenlox.REJECT_REASONS[0] == "none"


def test_reimport_returns_the_cached_module_without_rerunning_the_body(run_fresh):
    # If the body ran a second time on the cached object, __all__ would hold every name twice.
    out = run_fresh(
        """
        import json, sys
        import brenlox
        first, first_pattern, first_all = brenlox, brenlox.Pattern, list(brenlox.__all__)
        import brenlox
        same_plain = brenlox is first
        del sys.modules["brenlox"]
        import brenlox
        print(json.dumps({
            "same_plain": same_plain,
            "same_after_del": brenlox is first,
            "same_class": brenlox.Pattern is first_pattern,
            "all_before": first_all,
            "all_after": brenlox.__all__,
        }))
        """
    )
    res = json.loads(out)
    assert res["same_plain"] and res["same_after_del"] and res["same_class"]
    assert res["all_after"] == res["all_before"]
    assert len(set(res["all_after"])) == len(res["all_after"])


def test_second_interpreter_is_refused_and_first_keeps_working(run_fresh):
    # A legacy (non-isolated) sub-interpreter gets past CPython's own checks, so the refusal
    # must come from the module; it must not hand the cached module to the second interpreter.
    out = run_fresh(
        """
        import json
        import _xxsubinterpreters as subinterpreters
        import brenlox
        before = brenlox.vocab_ids(["main-a", "main-b"])
        errors = []
        for _ in range(2):
            interp = subinterpreters.create(isolated=False)
            try:
                subinterpreters.run_string(interp, "import brenlox")
                errors.append(None)
            except Exception as exc:
                errors.append(str(exc))
            finally:
                subinterpreters.destroy(interp)
        after = brenlox.vocab_ids(["main-b", "main-c"])
        print(json.dumps({"errors": errors, "before": before, "after": after,
                          "pattern": repr(brenlox.Pattern())}))
        """
    )
    res = json.loads(out)
    for err in res["errors"]:
        assert err is not None, "the second interpreter imported brenlox"
        assert "ImportError" in err
    assert res["before"] == [0, 1]
    assert res["after"] == [1, 2]
    assert res["pattern"] == "Pattern(n_elements=0, ordered=true, collector=None, midstream=false)"


@pytest.mark.parametrize("name", CLASSES)
def test_class_is_builtin_style_and_final(name):
    cls = built(name)
    assert isinstance(cls, type)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert cls.__name__ == name
    with pytest.raises(TypeError):
        types.new_class("Derived", (cls,))


@pytest.mark.parametrize(
    "name, signature",
    [
        ("Pattern", '(min_dt=0.0, max_dt=..., min_at=..., max_at=..., ordered=True, collector="none")'),
        ("Kestrane", "(pattern)"),
        ("StateMachine", '(out_name="out")'),
    ],
)
def test_constructible_class_has_text_signature_and_empty_doc(name, signature):
    cls = built(name)
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == ""


def test_state_span_class_doc():
    assert built("StateSpan").__doc__ == "A snapshot of one state's occupancy, used as a span source."


@pytest.mark.parametrize("name", ["PreprocessedStream", "AnnotationSpec", "StateSpan"])
@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, "x"), {"k": 2})])
def test_class_without_constructor_refuses_to_be_called(name, args, kwargs):
    cls = built(name)
    with pytest.raises(TypeError) as exc:
        cls(*args, **kwargs)
    assert str(exc.value) == "No constructor defined"


@pytest.mark.parametrize(
    "name, signature",
    [
        ("annotate_stream", "(tokens, times, specs, values=None)"),
        ("state_spans", "(tokens, times, machine, values=None, include_invalid=True)"),
        ("vocab_ids", "(tokens)"),
    ],
)
def test_module_function_is_builtin_with_signature(name, signature):
    fn = built(name)
    assert isinstance(fn, types.BuiltinFunctionType)
    assert fn.__name__ == name
    assert fn.__module__ == "brenlox"
    assert fn.__text_signature__ == signature


def test_vocab_ids_docstring():
    lines = brenlox.vocab_ids.__doc__.splitlines()
    assert lines[0] == "Return this library's internal token ids for a vocabulary, in order."
    assert lines[1] == ""
    example = lines.index("Example:")
    assert lines[example + 1] == "  ids = vocab_ids(VOCAB)                    # list[int], parallel to VOCAB"
    assert lines[example + 2] == "  remap = np.array(ids, dtype=np.uint32)    # external_code -> brenlox id"
    assert lines[example + 3] == "  brenlox_tokens = remap[corpus_codes]      # one vectorized numpy pass"
    body = " ".join(lines[2:example])
    assert "Kestrane.match_batch" in body and "idempotent" in body


@pytest.mark.parametrize("machine, type_name", [({}, "dict"), ("machine", "str"), (None, "NoneType")])
def test_state_spans_refuses_a_machine_that_is_not_a_state_machine(machine, type_name):
    state_spans = built("state_spans")
    with pytest.raises(TypeError) as exc:
        state_spans(["a"], [0.0], machine)
    assert str(exc.value) == (
        f"argument 'machine': '{type_name}' object cannot be converted to 'StateMachine'"
    )


def test_state_spans_refuses_a_pattern_as_machine():
    state_spans = built("state_spans")
    with pytest.raises(TypeError) as exc:
        state_spans(["a"], [0.0], brenlox.Pattern())
    assert str(exc.value) == "argument 'machine': 'Pattern' object cannot be converted to 'StateMachine'"
