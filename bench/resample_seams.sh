#!/usr/bin/env bash
# What resampling a 44.1 kHz card one card file at a time does at the file
# boundaries. Writes a card of 3 files of uneven lengths holding one
# continuous 1 kHz tone at -6 dBFS (2 channels, 32-bit, 44100 Hz), converts
# track 1 with the engine (the bench program), and compares the track file
# with a 1 kHz sine fitted (amplitude and phase) to each card file's piece of
# it, away from the piece's ends:
#   - the last sample of each piece but the last, and the worst of the
#     other samples within a millisecond of a boundary: what the boundary
#     adds;
#   - the worst of all other samples (the track's own start and end left
#     out): the resampler's floor;
#   - how much later each piece's tone runs than the one before it, in
#     samples: each piece is rounded up to whole 48 kHz samples;
#   - the track's length against the whole recording's length at 48 kHz.
# The last line reads
#   last_sample_dbfs=A near_boundary_dbfs=B elsewhere_dbfs=C delay_samples=D length_error_samples=E
#
# KEEP=1 keeps the working directory (its path is printed).
# Environment: BUILD_DIR (default build/).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" python3
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tapewell_bench --parallel "$(nproc)" >/dev/null
bench=$build/bin/tapewell_bench
ffmpeg=$build/bin/ffmpeg/ffmpeg

work=$(mktemp -d "${TMPDIR:-/tmp}/tapewell-seams.XXXXXX")
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
mkdir -p "$work/card" "$work/out" "$work/pieces"

# Frames of each card file at 44100 Hz: uneven, none a whole number of
# 48 kHz samples.
lengths=(57331 44101 30013)
total=0
for n in "${lengths[@]}"; do total=$((total + n)); done
"$ffmpeg" -hide_banner -loglevel error -f lavfi \
    -i "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100:d=$((total / 44100 + 1))" \
    -c:a pcm_s32le "$work/tone.wav" </dev/null
start=0
for i in "${!lengths[@]}"; do
    name=$(printf '%08d.WAV' $((i + 1)))
    end=$((start + lengths[i]))
    "$ffmpeg" -hide_banner -loglevel error -i "$work/tone.wav" \
        -af "atrim=start_sample=$start:end_sample=$end,asetpts=N/SR/TB" -c:a pcm_s32le \
        -f wav "$work/card/$name" </dev/null
    # Where this file's piece ends in the track: the converter's own
    # length for it.
    "$ffmpeg" -hide_banner -loglevel error -i "$work/card/$name" -filter_complex "pan=1c|c0=c0" \
        -acodec pcm_s32le -ac 1 -ar 48000 -f s32le "$work/pieces/$i.raw" </dev/null
    start=$end
done
piece_lengths=()
for i in "${!lengths[@]}"; do piece_lengths+=($(($(stat -c %s "$work/pieces/$i.raw") / 4))); done

names=(Tone)
for ((t = 1; t < 32; t++)); do names+=(""); done
"$bench" convert "$work/card" "$work/out" "${names[@]}" </dev/null >/dev/null

[[ -n "${KEEP:-}" ]] && echo "working directory: $work"
python3 - "$work/out/Tone.wav" "$total" "${piece_lengths[@]}" <<'PY'
import math, struct, sys

path, total = sys.argv[1], int(sys.argv[2])
pieces = [int(n) for n in sys.argv[3:]]
data = open(path, 'rb').read()
at = 12
while at + 8 <= len(data):
    tag, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
    if tag == b'data':
        raw = data[at + 8:at + 8 + size]
        break
    at += 8 + size + (size & 1)
x = [v / 2.0 ** 31 for v in struct.unpack('<%di' % (len(raw) // 4), raw)]
assert sum(pieces) == len(x), (pieces, len(x))
w = 2 * math.pi * 1000 / 48000
ms = 48

def fit(a, b):
    # Least squares of A sin + B cos over samples a..b-1.
    s = [math.sin(w * k) for k in range(a, b)]
    c = [math.cos(w * k) for k in range(a, b)]
    y = x[a:b]
    ss, cc = sum(v * v for v in s), sum(v * v for v in c)
    sc = sum(p * q for p, q in zip(s, c))
    sy, cy = sum(p * q for p, q in zip(s, y)), sum(p * q for p, q in zip(c, y))
    det = ss * cc - sc * sc
    return (sy * cc - cy * sc) / det, (cy * ss - sy * sc) / det

def dbfs(v):
    return 20 * math.log10(v) if v > 0 else float('-inf')

starts = [sum(pieces[:i]) for i in range(len(pieces))]
last_sample = near_boundary = elsewhere = 0.0
phases = []
for i, (start, n) in enumerate(zip(starts, pieces)):
    a, b = fit(start + 4 * ms, start + n - 4 * ms)
    phases.append(math.atan2(b, a))
    for k in range(start, start + n):
        r = abs(x[k] - (a * math.sin(w * k) + b * math.cos(w * k)))
        if i + 1 < len(pieces) and k == start + n - 1:
            last_sample = max(last_sample, r)
        elif (i > 0 and k < start + ms) or (i + 1 < len(pieces) and k >= start + n - ms):
            near_boundary = max(near_boundary, r)
        elif ms <= k < len(x) - ms:
            elsewhere = max(elsewhere, r)
# A tone that runs later has a smaller phase: one sample is w radians.
delays = [((phases[i] - phases[i + 1]) % (2 * math.pi)) / w for i in range(len(pieces) - 1)]
ideal = total * 48000 / 44100
print('track: %d samples, ideal %.3f; pieces %s' % (len(x), ideal, pieces))
print('last_sample_dbfs=%.1f near_boundary_dbfs=%.1f elsewhere_dbfs=%.1f delay_samples=%s '
      'length_error_samples=%.3f'
      % (dbfs(last_sample), dbfs(near_boundary), dbfs(elsewhere),
         ','.join('%.3f' % d for d in delays), len(x) - ideal))
PY
