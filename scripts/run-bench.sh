#!/usr/bin/env bash
# Builds brenlox into the project's virtual environment and runs every benchmark in bench/.
# Extra arguments name the benchmark scripts to run (default: all of bench/bench_*.py).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup-venv.sh"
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
