import subprocess
import sys
import textwrap

import pytest

from builder_helpers import Names


@pytest.fixture
def tok(request):
    """Token names that no other test uses, so interning order stays under this test's control."""
    prefix = f"{request.node.nodeid}|"
    return lambda name: prefix + name


@pytest.fixture
def t():
    """Token names unique to one test (t.a, t.b, ...)."""
    return Names()


@pytest.fixture
def run_fresh():
    """Run a script in a new interpreter (fresh token table) and return its stdout."""

    def run(script):
        proc = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(script)],
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert proc.returncode == 0, proc.stderr
        return proc.stdout

    return run
