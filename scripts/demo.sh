#!/usr/bin/env bash
# The main job. Until the console update of a simulated device stands, it shows the
# pieces that stand, in a fresh machine root, and says what it ran.
set -euo pipefail
build_dir=${1:-build}
cd "$(dirname "$0")/.."
bin="$PWD/$build_dir/bin"
export KELVANE_ROOT=${KELVANE_ROOT:-$(mktemp -d)}
echo "demo: machine root $KELVANE_ROOT"
echo "demo: nothing to run yet"
