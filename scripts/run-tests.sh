#!/usr/bin/env bash
# Builds brenlox into the project's virtual environment and runs the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup-venv.sh"
cd "$root"
exec "$py" -m pytest -q "$@"
