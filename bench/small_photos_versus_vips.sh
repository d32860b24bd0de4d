#!/bin/sh
# 200 small photos (camera JPEGs of 0.3 to 2 megapixels) to 10-bit HEIC at q0.9 on the given cores: ours through the
# converter's list (morv_bench BM_SmallPhotosToHeic), beside libvips (vips heifsave, one photo at a time as its
# command runs them, and one per core at once). Photos per second and cores busy (CPU time over wall time); a core
# busy outside the given ones shows as "outside" (the process's threads seen on other cores, from their last CPU).
#
#   bench/small_photos_versus_vips.sh [BUILD]       (default: the build beside this script)
#   environment: CORES (default 0-3)
set -eu

build=${1:-$(dirname "$0")/../build}
bench="$build/bench/morv_bench"
cli="$build/bench/writer_cli"
cores=${CORES:-0-3}
for tool in vips taskset /usr/bin/time awk xargs; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 2; }
done
[ -x "$bench" ] && [ -x "$cli" ] || { echo "no morv_bench or writer_cli under $build" >&2; exit 2; }
given=$(taskset -c "$cores" nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
mkdir -p "$work/in" "$work/vips"

# The photos: the generated photograph at each size, as a camera writes it (JPEG q92, 4:2:0).
i=0
while [ "$i" -lt 200 ]; do
    width=$((670 + (i * 53) % 1061))
    name=$(printf 'IMG_%04d' "$i")
    "$cli" synth "$work/$name.tif" "${width}x$((width * 2 / 3))" >/dev/null
    vips jpegsave "$work/$name.tif" "$work/in/$name.jpg" --Q 92 --subsample-mode on
    rm "$work/$name.tif"
    i=$((i + 1))
done

# The process and every process under it.
descendants() {
    echo "$1"
    for child in $(pgrep -P "$1" 2>/dev/null); do descendants "$child"; done
}
# Samples the core each thread under the run last ran on, while it runs: "outside" counts those off the given cores.
watch_cores() {
    allowed=$(taskset -c "$cores" sh -c 'grep Cpus_allowed_list /proc/self/status' | awk '{print $2}')
    outside=0 seen=0
    while kill -0 "$1" 2>/dev/null; do
        for p in $(descendants "$1"); do
            for stat in /proc/"$p"/task/*/stat; do
                cpu=$(sed 's/.*) //' "$stat" 2>/dev/null | awk '{print $37}') || continue  # past the name, which may hold spaces
                [ -n "$cpu" ] || continue
                seen=$((seen + 1))
                in=$(echo "$allowed" | awk -v c="$cpu" -F, '{ for (i = 1; i <= NF; i++) { n = split($i, r, "-"); if (c >= r[1] && c <= (n > 1 ? r[2] : r[1])) { print 1; exit } } print 0 }')
                [ "$in" = 1 ] || outside=$((outside + 1))
            done
        done
        sleep 0.2
    done
    echo "$outside $seen"
}

timed() {
    start=$(date +%s%N)
    taskset -c "$cores" /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 &
    runner=$!
    watch_cores "$runner" >"$work/outside.txt"
    wait "$runner" || { cat "$work/out.txt" >&2; exit 1; }
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" -v n=200 -v g="$given" '
        NR == FNR { cpu = $1 + $2; next } { out = $1; seen = $2 }
        END { wall = (b - a) / 1e9; printf "%.1f photos/s, %.2f of %d cores busy, %d of %d thread samples off the given cores (%.1f s)\n", n / wall, cpu / wall, g, out, seen, wall }' \
        "$work/time.txt" "$work/outside.txt"
}

echo "200 photos of 0.3-2 MP to 10-bit HEIC q0.9 on cores $cores ($given)"
printf 'ours (the converter'"'"'s list):       '
timed env MORV_SMALL_PHOTOS="$work/in" "$bench" --benchmark_filter='^BM_SmallPhotosToHeic/'
grep -o 'cores_busy=[0-9.]*\|photos_per_s=[0-9.]*' "$work/out.txt" | tr '\n' ' '
echo
printf 'vips, one photo at a time:         '
timed sh -c 'for f in "$1"/in/*.jpg; do vips heifsave "$f" "$1/vips/$(basename "$f" .jpg).heic" --Q 90 --bitdepth 10 || exit 1; done' sh "$work"
printf 'vips, %s photos at a time:          ' "$given"
timed sh -c 'ls "$1"/in/*.jpg | xargs -P "$2" -I{} sh -c '"'"'vips heifsave "$1" "$2/vips/$(basename "$1" .jpg).heic" --Q 90 --bitdepth 10'"'"' sh {} "$1"' sh "$work" "$given"
