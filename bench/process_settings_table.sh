#!/bin/sh
# The app's process settings against the C library's own, side by side in one session: each figure is taken with
# the settings ("app") and with MORV_WITHOUT_PROCESS_SETTINGS=1 ("without"), the two in turn, PAIRS times; the
# table gives the median of each and the spread (lowest..highest).
#   - the darkroom's preview develop (developEverythingOn/1600/2), MP/s
#   - a 24-megapixel 16-bit TIFF to a 4K JPEG q0.95 and to a 4K 10-bit HEIC q0.9 (writer_cli), seconds
#   - what the real program holds 10 s after 2,000 watched photos (JPEG) and after 300 of them as HEIC, MB
#
#   bench/process_settings_table.sh [BUILD]       (default: the build beside this script)
#   environment: CORES (default 0,1), PAIRS (default 3), MEMORY=0 skips the watched runs (minutes each)
set -eu

build=${1:-$(dirname "$0")/../build}
bench="$build/bench/morv_bench"
cli="$build/bench/writer_cli"
cores=${CORES:-0,1}
pairs=${PAIRS:-3}
memory=${MEMORY:-1}
for tool in taskset awk; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 2; }
done
[ -x "$bench" ] && [ -x "$cli" ] || { echo "no morv_bench or writer_cli under $build" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
"$cli" synth "$work/photo.tif" >/dev/null

# Runs a command with the app's settings ($1 = app) or without them ($1 = without), on the chosen cores.
run() {
    mode=$1
    shift
    if [ "$mode" = without ]; then
        MORV_WITHOUT_PROCESS_SETTINGS=1 taskset -c "$cores" "$@"
    else
        env -u MORV_WITHOUT_PROCESS_SETTINGS taskset -c "$cores" "$@"
    fi
}
# One figure of one run, appended to $work/<name>.<mode>.
develop() {
    run "$1" "$bench" --benchmark_filter='^developEverythingOn/1600/2/' --benchmark_min_time=3 2>/dev/null |
        awk '/^developEverythingOn/ { for (i = 1; i <= NF; i++) if ($i ~ /^MP\/s=/) { sub(/MP\/s=/, "", $i); sub(/\/s$/, "", $i); print $i } }' >>"$work/develop.$1"
}
convert() {
    rm -rf "$work/out" && mkdir "$work/out"
    run "$1" "$cli" convert --format "$2" --size 4K --quality "$3" --out "$work/out" "$work/photo.tif" |
        awk '/^total/ { print $5 }' >>"$work/$2.$1"
}
held() {
    run "$1" "$bench" --benchmark_filter="^BM_WatchedPhotosHeld/$2/$3/" 2>/dev/null |
        awk '/^BM_WatchedPhotosHeld/ { for (i = 1; i <= NF; i++) if ($i ~ /^(after|peak)_MB=/) { split($i, kv, "="); v[kv[1]] = kv[2] } }
             END { print v["after_MB"], v["peak_MB"] }' >>"$work/held$2.$1"
}

i=0
while [ "$i" -lt "$pairs" ]; do
    i=$((i + 1))
    # In turn, starting with the other one each round: a drift of the machine falls on both.
    if [ $((i % 2)) -eq 1 ]; then order="app without"; else order="without app"; fi
    for mode in $order; do
        develop "$mode"
        convert "$mode" jpeg 0.95
        convert "$mode" heic 0.9
        if [ "$memory" = 1 ]; then
            held "$mode" 2000 0
            held "$mode" 300 1
        fi
    done
done

# "median (lowest..highest)" of column $2 of a file.
summary() {
    [ -s "$1" ] || { echo "-"; return; }
    awk -v c="${2:-1}" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.3g (%.3g..%.3g)", m, v[1], v[NR] }'
}
ratio() {
    [ -s "$1" ] && [ -s "$2" ] || { echo "-"; return; }
    a=$(sort -g "$1" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    b=$(sort -g "$2" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }'
}
echo "cores $cores, $pairs pairs in turn; median (lowest..highest)"
echo "| figure | app's settings | without | app / without |"
echo "| --- | --- | --- | --- |"
echo "| preview develop, MP/s | $(summary "$work/develop.app") | $(summary "$work/develop.without") | $(ratio "$work/develop.app" "$work/develop.without") |"
echo "| 24 MP TIFF to 4K JPEG, s | $(summary "$work/jpeg.app") | $(summary "$work/jpeg.without") | $(ratio "$work/jpeg.app" "$work/jpeg.without") |"
echo "| 24 MP TIFF to 4K HEIC, s | $(summary "$work/heic.app") | $(summary "$work/heic.without") | $(ratio "$work/heic.app" "$work/heic.without") |"
if [ "$memory" = 1 ]; then
    echo "| held 10 s after 2,000 watched photos, MB | $(summary "$work/held2000.app") | $(summary "$work/held2000.without") | |"
    echo "| peak over 300 watched photos to HEIC, MB | $(summary "$work/held300.app" 2) | $(summary "$work/held300.without" 2) | |"
    echo "| held 10 s after 300 watched photos to HEIC, MB | $(summary "$work/held300.app") | $(summary "$work/held300.without") | |"
fi
