#!/usr/bin/env bash
# Configures (once) and builds the tree with Ninja, through ccache when present.
set -euo pipefail
build_dir=${1:-build}
cd "$(dirname "$0")/.."
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j "$(nproc)"
