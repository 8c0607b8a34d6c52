#!/usr/bin/env bash
# Builds brenlox into the project's virtual environment and runs the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup-venv.sh"
cd "$root"
# One worker process per core; "-n 0" among the arguments runs the tests in this process.
exec "$py" -m pytest -q -n auto "$@"
