"""Set-up and build: scripts/setup-venv.sh refuses an interpreter it cannot use, with its own
message and exit 1; the built library does not carry the source tree's absolute path.

Each set-up case sources the script in a fresh bash whose PATH holds only a few tools and whose HOME
is an empty directory, so no CPython 3.12 of this machine is found, and whose BRENLOX_VENV
names a directory that does not exist; every case is refused before a venv is made.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

import brenlox

SCRIPT = Path(__file__).resolve().parents[1] / "scripts" / "setup-venv.sh"
SYSTEM_PYTHON312 = [p for p in ("/usr/local/bin/python3.12", "/usr/bin/python3.12") if os.path.exists(p)]

FAKE_PYTHON = """#!/bin/sh
# Stands in for an interpreter: prints what a real one would for the script's version probe.
echo "{}"
"""


@pytest.fixture
def sandbox(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("dirname", "rm"):
        os.symlink(shutil.which(tool), bin_dir / tool)
    home = tmp_path / "home"
    home.mkdir()

    def fake_python(name, output):
        path = bin_dir / name
        path.write_text(FAKE_PYTHON.format(output))
        path.chmod(0o755)
        return str(path)

    def run(python=None):
        env = {"PATH": str(bin_dir), "HOME": str(home), "BRENLOX_VENV": str(tmp_path / "venv")}
        if python is not None:
            env["PYTHON"] = python
        proc = subprocess.run(
            ["/bin/bash", "-c", 'source "$0"; echo "reached the end"', str(SCRIPT)],
            env=env,
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert not (tmp_path / "venv").exists()
        return proc

    run.fake_python = fake_python
    run.tmp_path = tmp_path
    return run


@pytest.mark.parametrize(
    "make_python, message",
    [
        (lambda s: s.fake_python("python3", "cpython 3.11.2"), "is cpython 3.11.2, not CPython 3.12"),
        (lambda s: s.fake_python("python3.12", "pypy 3.12.1"), "is pypy 3.12.1, not CPython 3.12"),
        (lambda s: str(s.tmp_path / "no-such-python"), "does not run"),
    ],
    ids=["other-version", "other-implementation", "missing"],
)
def test_a_python_that_is_set_but_not_cpython_312_is_refused(sandbox, make_python, message):
    python = make_python(sandbox)
    proc = sandbox(python)
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr == f"error: PYTHON={python} {message}; set PYTHON to a CPython 3.12 interpreter\n"
    assert proc.stdout == ""


@pytest.mark.skipif(bool(SYSTEM_PYTHON312), reason=f"the script always finds {SYSTEM_PYTHON312}")
def test_no_python_312_found_exits_1_with_the_message_alone(sandbox):
    proc = sandbox()
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr == "error: CPython 3.12 (python3.12) not found; set PYTHON to its path\n"
    assert proc.stdout == ""


def test_the_built_library_holds_no_absolute_source_path():
    library = Path(brenlox.__file__).read_bytes()
    if b"__asan_init" in library:
        pytest.skip("GCC 12 does not remap the source locations of the UndefinedBehaviorSanitizer checks")
    source_dir = str(Path(__file__).resolve().parents[1]).encode()
    assert source_dir not in library
