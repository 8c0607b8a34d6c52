#!/usr/bin/env bash
# Builds brenlox with AddressSanitizer and UndefinedBehaviorSanitizer into its own virtual
# environment (.venv-sanitize) and runs the whole test suite against that build. Any
# sanitizer report ends the run with a failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BRENLOX_VENV="${BRENLOX_SANITIZE_VENV:-$root/.venv-sanitize}"
export BRENLOX_BUILD_SUFFIX="-sanitize"
export BRENLOX_SANITIZE=ON
# Debug info for readable reports.
export BRENLOX_PIP_EXTRA="--config-settings=cmake.build-type=RelWithDebInfo"
source "$root/scripts/setup-venv.sh"

# The interpreter is not instrumented, so the runtimes are loaded first.
asan="$(g++ -print-file-name=libasan.so)"
ubsan="$(g++ -print-file-name=libubsan.so)"
export LD_PRELOAD="$asan:$ubsan"
# The interpreter's own allocations are not ours to police: leak checking stays off.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# pymalloc hides heap errors from ASan; use the system allocator throughout.
export PYTHONMALLOC=malloc
cd "$root"
exec "$py" -m pytest -q -n auto -p no:cacheprovider "$@"
