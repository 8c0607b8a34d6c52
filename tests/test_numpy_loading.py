"""NumPy's array API is loaded when brenlox is imported; what the import and the first call
raise when the load fails.

Each case runs in a fresh interpreter, where NumPy is not imported yet. An error raised while
NumPy is imported ends the import of brenlox, and a later import starts again; NumPy missing
altogether lets the import succeed, and the first call that needs it raises an ImportError,
never the internal error.
"""

import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import importlib.abc
import signal
import sys

assert "numpy" not in sys.modules and "brenlox" not in sys.modules


class Alarm(Exception):
    pass


class Boom(Exception):
    pass


def first_lookup_of_numpy_raises(error):
    class Finder(importlib.abc.MetaPathFinder):
        def find_spec(self, name, path, target=None):
            if name == "numpy" and not getattr(self, "raised", False):
                self.raised = True
                raise error
            return None

    sys.meta_path.insert(0, Finder())


def call():
    import brenlox

    m = brenlox.StateMachine()
    m.add_state("s")
    m.add_entry("s", "a")
    return brenlox.state_spans(["a", "b"], [0.0, 1.0], m)


# Imports brenlox (again, if an earlier import failed) and calls it; says which step raised.
def outcome():
    step = "import"
    try:
        import brenlox
        step = "call"
        call()
    except BaseException as e:
        return f"{step}: {type(e).__name__}: {e}"
    return "returned"
"""

CASES = {
    # A SIGALRM handler that raises while brenlox's import imports NumPy. The signal is sent
    # as the import looks NumPy up, before NumPy's own extension modules load (those turn any
    # error of theirs into an ImportError of NumPy's). A timer would be no surer: at some
    # moments of an import the interpreter runs the handler inside a weakref callback, which
    # reports its exception as ignored and goes on.
    "alarm during the import": """
        def on_alarm(signum, frame):
            raise Alarm("alarm")

        class AlarmAtLookup(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path, target=None):
                if name == "numpy" and not getattr(self, "sent", False):
                    self.sent = True
                    signal.raise_signal(signal.SIGALRM)
                return None

        signal.signal(signal.SIGALRM, on_alarm)
        sys.meta_path.insert(0, AlarmAtLookup())
        print(outcome())
    """,
    # The same, made deterministic: the import itself raises.
    "error raised by the import": """
        first_lookup_of_numpy_raises(Boom("boom"))
        print(outcome())
        print(outcome())
    """,
    "numpy blocked in sys.modules": """
        sys.modules["numpy"] = None
        print(outcome())
        print(outcome())
    """,
    "numpy not found by any finder": """
        class NoNumpy(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path, target=None):
                if name == "numpy" or name.startswith("numpy."):
                    raise ModuleNotFoundError(f"No module named {name!r}", name=name)
                return None

        sys.meta_path.insert(0, NoNumpy())
        import brenlox
        try:
            call()
        except ImportError as e:
            print(type(e).__name__, type(e.__cause__).__name__)
        print(outcome())
    """,
}

MISSING = "call: ImportError: Failed to access NumPy array API capsule: is numpy (>= 2) installed?"

EXPECTED = {
    "alarm during the import": ["import: Alarm: alarm"],
    # Once the error has passed, the next import loads NumPy.
    "error raised by the import": ["import: Boom: boom", "returned"],
    "numpy blocked in sys.modules": [MISSING, MISSING],
    "numpy not found by any finder": ["ImportError ModuleNotFoundError", MISSING],
}


@pytest.mark.parametrize("case", list(CASES))
def test_import_and_first_call_when_numpy_cannot_be_loaded(case):
    script = PRELUDE + textwrap.dedent(CASES[case])
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == EXPECTED[case]
    assert "internal error" not in proc.stderr
