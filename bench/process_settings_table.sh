#!/bin/sh
# The app's process settings against the C library's own, side by side in one session: each figure is taken with
# the settings ("app"), with MORV_WITHOUT_PROCESS_SETTINGS=1 ("without"), and with the bound the app set before them
# (blocks of 1 MB and more mapped on their own: "1 MB bound"), in turn, PAIRS times; the table gives the median of
# each and the spread (lowest..highest), and the median of the rounds' ratios.
#   - the darkroom's preview develop (developEverythingOn/1600/2), MP/s
#   - a 24-megapixel 16-bit TIFF to a 4K JPEG q0.95 and to a 4K 10-bit HEIC q0.9 (writer_cli), seconds
#   - what the real program holds 10 s after 2,000 watched photos (JPEG) and after 300 of them as HEIC, MB
#
#   bench/process_settings_table.sh [BUILD]       (default: the build beside this script)
#   environment: CORES (default 0,1), PAIRS (default 3), MEMORY=0 skips the watched runs (minutes each), SPEED=0
#   the timed ones
set -eu

build=${1:-$(dirname "$0")/../build}
bench="$build/bench/morv_bench"
cli="$build/bench/writer_cli"
cores=${CORES:-0,1}
pairs=${PAIRS:-3}
memory=${MEMORY:-1}
speed=${SPEED:-1}
for tool in taskset awk; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 2; }
done
[ -x "$bench" ] && [ -x "$cli" ] || { echo "no morv_bench or writer_cli under $build" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
"$cli" synth "$work/photo.tif" >/dev/null

# Runs a command with the app's settings ($1 = app), without them ($1 = without) or with the 1 MB bound alone
# ($1 = bound), on the chosen cores.
run() {
    mode=$1
    shift
    case $mode in
    without) env -u MALLOC_MMAP_THRESHOLD_ MORV_WITHOUT_PROCESS_SETTINGS=1 taskset -c "$cores" "$@" ;;
    bound) MALLOC_MMAP_THRESHOLD_=1048576 MORV_WITHOUT_PROCESS_SETTINGS=1 taskset -c "$cores" "$@" ;;
    *) env -u MALLOC_MMAP_THRESHOLD_ -u MORV_WITHOUT_PROCESS_SETTINGS taskset -c "$cores" "$@" ;;
    esac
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
        awk '/^BM_WatchedPhotosHeld/ { for (i = 1; i <= NF; i++) if ($i ~ /^(after|peak|start)_MB=/) { split($i, kv, "="); v[kv[1]] = kv[2] } }
             END { print v["after_MB"], v["peak_MB"], v["start_MB"] }' >>"$work/held$2.$1"
}

i=0
while [ "$i" -lt "$pairs" ]; do
    i=$((i + 1))
    # In turn, starting with another one each round: a drift of the machine falls on all.
    case $((i % 3)) in
    1) order="app without bound" ;;
    2) order="without bound app" ;;
    *) order="bound app without" ;;
    esac
    for mode in $order; do
        if [ "$speed" = 1 ]; then
            develop "$mode"
            convert "$mode" jpeg 0.95
            convert "$mode" heic 0.9
        fi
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
# The median of the rounds' ratios of two files' lines.
ratio() {
    [ -s "$1" ] && [ -s "$2" ] || { echo "-"; return; }
    awk -v c="${3:-1}" 'NR == FNR { a[FNR] = $c; next } FNR in a && $c > 0 { print a[FNR] / $c }' "$1" "$2" | sort -g | awk '{ v[NR] = $1 } END {
        printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
row() {
    echo "| $1 | $(summary "$work/$2.app" "${3:-1}") | $(summary "$work/$2.without" "${3:-1}") | $(summary "$work/$2.bound" "${3:-1}") | $(ratio "$work/$2.app" "$work/$2.without" "${3:-1}") | $(ratio "$work/$2.bound" "$work/$2.without" "${3:-1}") |"
}
echo "cores $cores, $pairs rounds in turn; median (lowest..highest); ratios: the median of the rounds'"
echo "| figure | app's settings | without | 1 MB bound | app / without | bound / without |"
echo "| --- | --- | --- | --- | --- | --- |"
if [ "$speed" = 1 ]; then
    row "preview develop, MP/s" develop
    row "24 MP TIFF to 4K JPEG, s" jpeg
    row "24 MP TIFF to 4K HEIC, s" heic
fi
if [ "$memory" = 1 ]; then
    row "held as the watch began, MB" held2000 3
    row "held 10 s after 2,000 watched photos, MB" held2000
    row "peak over 300 watched photos to HEIC, MB" held300 2
    row "held 10 s after 300 watched photos to HEIC, MB" held300
fi
