#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tapewell
# need. Idempotent: when everything is present it changes nothing and asks
# no package server.
set -euo pipefail

packages=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    ffmpeg
    fonts-dejavu-core
    # xdg-open: the log's "Open output directory" link opens the folder with it
    xdg-utils
)
# Extra packages a caller may ask for (e.g. the benchmark's tools).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
