#!/usr/bin/env bash
# Builds brenlox into the project's virtual environment and runs the main example.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup-venv.sh"
exec "$py" "$root/examples/clinical_stream.py"
