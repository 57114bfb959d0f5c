#!/usr/bin/env bash
# Configures and builds Tapewell into build/ (override with BUILD_DIR).
# Extra arguments go to the CMake configure step. BUILD_TARGET builds one
# target (and what it needs) instead of everything configured.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
target=()
[[ -n "${BUILD_TARGET:-}" ]] && target=(--target "$BUILD_TARGET")
cmake --build "$build" "${target[@]}" --parallel "$(nproc)"
