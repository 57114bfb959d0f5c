#!/usr/bin/env bash
# Benchmark of the conversion engine. Writes an SD card fixture (32 channels,
# 32-bit, 48000 Hz, 3 files, 8 named tracks), then times, in alternating
# order, (a) a conversion by the engine (bench executable) and (b) the same
# converter command lines run back to back from this shell. The engine's peak
# memory is taken at two fixture sizes to show that it does not grow with the
# size of the SD card files. The last line reads
#   ratio=<a/b> peak_rss_mib=<engine process peak memory>
#
# Environment: BUILD_DIR (default build/), BENCH_DIR (where the fixture goes,
# default a new directory under /tmp), BENCH_SECONDS (seconds per SD card file
# of the large fixture, default 110: about 2 GB in all, so that one extraction
# takes a second or more), BENCH_SMALL_SECONDS (default 25),
# BENCH_REPEATS (default 5). A file system in memory (BENCH_DIR=/dev/shm)
# keeps the disk's write-back out of the figures.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${BENCH_SECONDS:-110}
small_seconds=${BENCH_SMALL_SECONDS:-25}
repeats=${BENCH_REPEATS:-5}
files=3
# Tracks 1, 2, 4, 7, 12, 18, 25 and 32 (0-based indices below) get names.
track_indices=(0 1 3 6 11 17 24 31)
track_names=(Kick Snare "Hi Hat" Bass Gtr Keys Vox Amb)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tapewell_bench --parallel "$(nproc)" >/dev/null
bench=$build/bin/tapewell_bench
ffmpeg=$build/bin/ffmpeg/ffmpeg

parent=${BENCH_DIR:-${TMPDIR:-/tmp}}
mkdir -p "$parent"
work=$(mktemp -d "$parent/tapewell-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One second of a file is 32 x 4 x 48000 bytes. Besides the fixture, a run
# holds its pieces and its tracks (8 of 32 channels each): 1.5 times the
# fixture at most. Each side's output is checksummed and removed at once.
bytes_per_second=$((32 * 4 * 48000))
need_kib=$(((files * seconds * bytes_per_second * 3 / 2) / 1024 + 102400))
avail_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((need_kib > 3 * 1024 * 1024)); then
    echo "fixture too large: $((need_kib / 1024)) MiB (keep it under 3 GiB)" >&2
    exit 1
fi
if ((need_kib > avail_kib)); then
    echo "not enough disk space in $parent: need $((need_kib / 1024)) MiB" >&2
    exit 1
fi

names_args=()
for ((t = 0; t < 32; t++)); do names_args+=(""); done
for i in "${!track_indices[@]}"; do names_args[${track_indices[$i]}]=${track_names[$i]}; done

now() { date +%s.%N; }

# (b): the engine's command lines, run back to back by the shell.
shell_convert() {
    local card=$1 out=$2 path name prefix i t number list errors
    local -A count=()
    for path in "$card"/*.WAV; do
        name=${path##*/}
        prefix=${name%.WAV}
        for t in "${track_indices[@]}"; do
            printf -v number '%02d' $((t + 1))
            # Standard error is captured and standard input is the null
            # device, as the engine does.
            errors=$("$ffmpeg" -hide_banner -i "$path" -filter_complex "pan=1c|c0=c$t" \
                -acodec pcm_s32le -ac 1 -ar 48000 "$out/$prefix-$number.wav" 2>&1 >/dev/null \
                </dev/null)
        done
    done
    list=$out/temp_file_list.txt
    for t in "${track_indices[@]}"; do
        printf -v number '%02d' $((t + 1))
        : >"$list"
        for path in "$card"/*.WAV; do
            name=${path##*/}
            printf "file '%s'\n" "$out/${name%.WAV}-$number.wav" >>"$list"
        done
        errors=$("$ffmpeg" -f concat -safe 0 -i "$list" -c copy -rf64 auto \
            "$out/TRACK-$number.wav" 2>&1 >/dev/null </dev/null)
        rm "$list"
    done
    for i in "${!track_indices[@]}"; do
        printf -v number '%02d' $((track_indices[i] + 1))
        mv -n "$out/TRACK-$number.wav" "$out/${track_names[$i]}.wav"
    done
    for path in "$card"/*.WAV; do
        name=${path##*/}
        for t in "${track_indices[@]}"; do
            printf -v number '%02d' $((t + 1))
            rm -f "$out/${name%.WAV}-$number.wav"
        done
    done
}

# (a): one conversion by the engine; prints
# "engine_seconds=S own_cpu_seconds=C peak_rss_kib=K".
engine_convert() {
    "$bench" convert "$1" "$2" "${names_args[@]}" </dev/null
}

fresh() { rm -rf "$1" && mkdir -p "$1"; }

# Peak memory of the engine process with the small fixture.
small=$work/small
mkdir -p "$small"
"$bench" make-card "$small" "$files" "$small_seconds"
fresh "$work/out-a"
small_result=$(engine_convert "$small" "$work/out-a")
small_rss_kib=${small_result##*peak_rss_kib=}
rm -rf "$small"

card=$work/card
mkdir -p "$card"
"$bench" make-card "$card" "$files" "$seconds"
cat "$card"/*.WAV >/dev/null # into the page cache before the first timed run
start=$(now)
"$ffmpeg" -hide_banner -i "$card/00000001.WAV" -filter_complex "pan=1c|c0=c0" -acodec pcm_s32le \
    -ac 1 -ar 48000 "$work/one-extraction.wav" >/dev/null 2>&1 </dev/null
one_extraction=$(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }')
rm "$work/one-extraction.wav"
echo "fixture: $files files x $seconds s, 32 channels, 32-bit, 48000 Hz" \
    "($(du -sm "$card" | cut -f1) MiB), ${#track_indices[@]} named tracks;" \
    "one extraction takes ${one_extraction} s"

engine_times=()
shell_times=()
large_rss_kib=0
for ((run = 1; run <= repeats; run++)); do
    for side in a b; do
        # Alternate the order from one repeat to the next.
        if ((run % 2 == 0)); then [[ $side == a ]] && side=b || side=a; fi
        fresh "$work/out-$side"
        if [[ $side == a ]]; then
            result=$(engine_convert "$card" "$work/out-a")
            engine_seconds=${result%% *}
            engine_seconds=${engine_seconds#engine_seconds=}
            own_cpu=${result#*own_cpu_seconds=}
            own_cpu=${own_cpu%% *}
            rss=${result##*peak_rss_kib=}
            ((rss > large_rss_kib)) && large_rss_kib=$rss
            engine_times+=("$engine_seconds")
            echo "run $run: engine ${engine_seconds} s (its own CPU time: ${own_cpu} s)"
        else
            start=$(now)
            shell_convert "$card" "$work/out-b" </dev/null
            shell_seconds=$(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }')
            shell_times+=("$shell_seconds")
            echo "run $run: shell loop ${shell_seconds} s"
        fi
        (cd "$work/out-$side" && md5sum -- *) >"$work/sums-$side"
        rm -rf "$work/out-$side"
        sync # no write-back of this run during the next one
    done
    # Both sides must have made the same track files.
    if ! cmp -s "$work/sums-a" "$work/sums-b"; then
        echo "the engine and the shell loop made different track files" >&2
        exit 1
    fi
done

echo "engine peak memory: $((small_rss_kib / 1024)) MiB with ${small_seconds} s files," \
    "$((large_rss_kib / 1024)) MiB with ${seconds} s files"
median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Each repeat's two runs ran side by side; the ratio is the median of the
# repeats' ratios, which keeps slow drifts of the machine out of it.
ratios=()
for i in "${!engine_times[@]}"; do
    ratios+=("$(awk -v a="${engine_times[$i]}" -v b="${shell_times[$i]}" 'BEGIN { print a / b }')")
done
echo "median: engine $(median "${engine_times[@]}") s, shell loop $(median "${shell_times[@]}") s;" \
    "ratios of the repeats: ${ratios[*]}"
awk -v q="$(median "${ratios[@]}")" -v r="$large_rss_kib" \
    'BEGIN { printf "ratio=%.3f peak_rss_mib=%.1f\n", q, r / 1024 }'
