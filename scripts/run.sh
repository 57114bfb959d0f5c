#!/usr/bin/env bash
# Installs what is missing, builds the application (not the tests), and
# starts Tapewell.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
BUILD_TARGET=Tapewell "$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/bin/Tapewell" "$@"
