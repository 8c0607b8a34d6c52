#!/usr/bin/env bash
# Builds brenlox into the benchmark virtual environment (.venv-bench, kept apart from the
# test venv because it also holds the peers the corpus benchmark compares with: pandas,
# Polars, DuckDB) and runs every benchmark in bench/.
# Extra arguments name the benchmark scripts to run (default: all of bench/bench_*.py).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export BRENLOX_VENV="${BRENLOX_VENV:-$here/../.venv-bench}"
export BRENLOX_BUILD_SUFFIX="${BRENLOX_BUILD_SUFFIX:--bench}"
source "$here/setup-venv.sh"
"$py" -m pip install --quiet --disable-pip-version-check pandas polars duckdb
cd "$root"
if [ "$#" -gt 0 ]; then
    scripts=("$@")
else
    scripts=(bench/bench_*.py)
fi
status=0
for s in "${scripts[@]}"; do
    echo "=== $s"
    "$py" "$s" || status=$?
    echo
done
exit "$status"
