# Sourced by the run scripts: finds CPython 3.12, makes the project's virtual environment
# (.venv) with what the build and the tests need from PyPI, and builds brenlox into it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${BRENLOX_VENV:-$root/.venv}"

# CPython 3.12 is the version the module is built and tested for. A PYTHON that is set is
# the user's choice: it is used or refused, never passed over for another interpreter.
find_python312() {
    if [ -n "${PYTHON:-}" ]; then
        local version
        if ! version="$("$PYTHON" -c 'import sys; print(sys.implementation.name, "%d.%d.%d" % sys.version_info[:3])' 2>/dev/null)"; then
            echo "error: PYTHON=$PYTHON does not run; set PYTHON to a CPython 3.12 interpreter" >&2
            return 1
        fi
        case "$version" in
            "cpython 3.12."*) echo "$PYTHON"; return 0 ;;
        esac
        echo "error: PYTHON=$PYTHON is $version, not CPython 3.12; set PYTHON to a CPython 3.12 interpreter" >&2
        return 1
    fi
    local candidates=(python3.12)
    if command -v pyenv >/dev/null 2>&1; then
        local pyenv_root
        pyenv_root="$(pyenv root)"
        candidates+=("$pyenv_root"/versions/3.12*/bin/python3.12)
    fi
    candidates+=("$HOME"/.pyenv/versions/3.12*/bin/python3.12 /usr/local/bin/python3.12 /usr/bin/python3.12)
    local c
    for c in "${candidates[@]}"; do
        if "$c" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12) or sys.implementation.name != "cpython")' >/dev/null 2>&1; then
            echo "$c"
            return 0
        fi
    done
    echo "error: CPython 3.12 (python3.12) not found; set PYTHON to its path" >&2
    return 1
}

venv_ok() {
    [ -x "$venv/bin/python" ] &&
        "$venv/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' &&
        "$venv/bin/python" -m pip install --help >/dev/null 2>&1
}

# The interpreter is looked for before anything is removed, so that a missing or refused one
# ends the run with its message alone; a PYTHON that is set is checked even when the venv is fine.
python312=""
if [ -n "${PYTHON:-}" ] || ! venv_ok; then
    python312="$(find_python312)" || exit 1
fi
# A venv whose pip cannot load its install command (an interrupted install, a copied or
# partly deleted tree) is made again.
for attempt in 1 2 3; do
    venv_ok && break
    rm -rf "$venv"
    "$python312" -m venv "$venv"
done
venv_ok || { echo "error: could not make a working virtual environment at $venv" >&2; exit 1; }
py="$venv/bin/python"
"$py" -m pip install --quiet --disable-pip-version-check "numpy>=2" pandas pytest pytest-xdist "scikit-build-core>=0.10" cmake ninja
# Build against the venv's own tools; the build tree is kept for quick rebuilds.
"$py" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    --config-settings=build-dir="$root/build/{wheel_tag}${BRENLOX_BUILD_SUFFIX:-}" \
    ${BRENLOX_PIP_EXTRA:-} "$root"
