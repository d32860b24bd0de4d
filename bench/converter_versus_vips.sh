#!/bin/sh
# The converter's everyday paths against libvips, as whole processes pinned to two cores, in one session:
#   1. 24-megapixel 16-bit TIFF -> 4K JPEG q0.95          writer_cli convert   vs  vips thumbnail
#   2. 5120x2880 camera JPEG    -> 4K JPEG q0.95          writer_cli convert   vs  vips thumbnail
#   3. 24-megapixel 16-bit TIFF -> 4K 10-bit HEIC q0.9    writer_cli convert   vs  vips thumbnail (+ PSNR)
#   4. 6000x4000 JPEG q0.9 with an HDR gain map against the plain write   writer_cli hdr (in one process)
# Each pair runs ours and vips back to back; the figures are medians over the pairs. Peaks are the maximum
# resident size GNU time reports. PSNR is against a float Lanczos 3 of the source at the output's size.
# With ours run under MORV_STAGE_TIMES, the median seconds of each stage, in wall and in CPU time; "start-up"
# is what the whole process took beyond main(). CPU is user plus system time of the whole process.
#
#   bench/converter_versus_vips.sh [WRITER_CLI]     (default: writer_cli beside this build's benchmarks)
#   environment: CORES (default 0,1), RUNS (default 5), HEIC_RUNS (default 3), KEEP=1 keeps the folder
set -eu

cli=${1:-$(dirname "$0")/../build/bench/writer_cli}
cores=${CORES:-0,1}
runs=${RUNS:-5}
heic_runs=${HEIC_RUNS:-3}
for tool in vips taskset /usr/bin/time awk; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "no writer_cli at $cli" >&2; exit 2; }

work=$(mktemp -d)
cpuset=
cleanup() {
    [ -z "$cpuset" ] || rmdir "$cpuset" 2>/dev/null || true
    [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

# taskset alone does not hold x265: its thread pool moves itself onto every CPU of the NUMA node
# (numa_run_on_node_mask), so vips' HEIC encode ran on all the machine's cores. A cpuset cgroup binds
# every thread; without one (not root, no cpuset controller) the figures say so.
for root in /sys/fs/cgroup/cpuset /sys/fs/cgroup; do
    [ -w "$root" ] && [ -f "$root/cpuset.cpus" ] || continue
    candidate="$root/morv-bench-$$"
    mkdir "$candidate" 2>/dev/null || continue
    if echo "$cores" >"$candidate/cpuset.cpus" 2>/dev/null &&
        cat "$root/cpuset.mems" "$root/cpuset.mems.effective" 2>/dev/null | head -1 >"$candidate/cpuset.mems" 2>/dev/null &&
        [ -n "$(cat "$candidate/cpuset.mems")" ]; then
        cpuset=$candidate
        break
    fi
    rmdir "$candidate" 2>/dev/null || true
done
# Runs a command on the chosen cores: in the cpuset when there is one, and under taskset in any case.
confined() {
    if [ -n "$cpuset" ]; then
        taskset -c "$cores" sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$cpuset" "$@"
    else
        taskset -c "$cores" "$@"
    fi
}
export QT_QPA_PLATFORM=offscreen
mkdir -p "$work/ours" "$work/vips"

# Inputs: the generated photograph (grain, soft shading, hard edges) at 24 MP in 16 bits, and at 5120x2880
# as a camera writes it: 8-bit JPEG q92, 4:2:0 chroma, Exif from the camera.
"$cli" synth "$work/photo.tif" >/dev/null
"$cli" synth "$work/camera16.tif" 5120x2880 >/dev/null
vips jpegsave "$work/camera16.tif" "$work/camera.jpg" --Q 92 --subsample-mode on
rm "$work/camera16.tif"
if command -v exiftool >/dev/null 2>&1; then
    exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS R6" -Orientation#=1 \
        "-DateTimeOriginal=2026:06:01 10:00:00" -ExposureTime=1/250 -FNumber=5.6 -ISO=200 "$work/camera.jpg"
fi

# One timed run: "seconds peak_kB", plus the stage line of ours in $work/stages.
timed() {
    start=$(date +%s%N)
    confined /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; exit 1; }
    end=$(date +%s%N)
    peak=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
    cpu=$(awk -F: '/User time|System time/ {s += $2} END {printf "%.4f", s}' "$work/time.txt")
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}')
    grep '^stages:' "$work/out.txt" | sed "s/\$/ wall $wall/" >>"$work/stages" || true
    grep '^cpu:' "$work/out.txt" >>"$work/cpu" || true
    echo "$wall $peak $cpu"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# case NAME RUNS SOURCE OURS_FORMAT OURS_QUALITY OUT_EXT VIPS_OPTIONS
case_pair() {
    name=$1 n=$2 src=$3 format=$4 quality=$5 ext=$6 vopts=$7
    base=$(basename "$src" | sed 's/\.[^.]*$//')
    : >"$work/stages"
    : >"$work/cpu"
    : >"$work/ours.txt"
    : >"$work/vips.txt"
    i=0
    while [ $i -lt "$n" ]; do
        MORV_STAGE_TIMES=1 timed "$cli" convert --format "$format" --size 4k --quality "$quality" --metadata keep --jobs 1 \
            --out "$work/ours" "$src" >>"$work/ours.txt"
        timed vips thumbnail "$src" "$work/vips/$base.$ext$vopts" 3840 >>"$work/vips.txt"
        i=$((i + 1))
    done
    ot=$(cut -d' ' -f1 "$work/ours.txt" | median)
    vt=$(cut -d' ' -f1 "$work/vips.txt" | median)
    op=$(cut -d' ' -f2 "$work/ours.txt" | sort -g | tail -1)
    vp=$(cut -d' ' -f2 "$work/vips.txt" | sort -g | tail -1)
    oc=$(cut -d' ' -f3 "$work/ours.txt" | median)
    vc=$(cut -d' ' -f3 "$work/vips.txt" | median)
    awk -v n="$name" -v ot="$ot" -v vt="$vt" -v op="$op" -v vp="$vp" -v oc="$oc" -v vc="$vc" 'BEGIN {
        printf "%-28s ours %6.3f s  vips %6.3f s  ratio %5.2f   peak ours %4d MB  vips %4d MB\n", n, ot, vt, ot / vt, op / 1024, vp / 1024
        printf "                             CPU (user+sys): ours %6.3f s  vips %6.3f s  ratio %5.2f   cores busy: ours %.2f  vips %.2f\n", oc, vc, oc / vc, oc / ot, vc / vt }'
    if [ "$format" = heic ]; then
        po=$("$cli" psnr "$work/ours/$base.heic" "$src" 2>/dev/null)
        pv=$("$cli" psnr "$work/vips/$base.heic" "$src" 2>/dev/null)
        echo "                             PSNR against the float Lanczos: ours $po, vips $pv"
    elif [ "$format" = jpeg ]; then
        po=$("$cli" psnr "$work/ours/$base.jpg" "$src" 2>/dev/null)
        pv=$("$cli" psnr "$work/vips/$base.jpg" "$src" 2>/dev/null)
        echo "                             PSNR against the float Lanczos: ours $po, vips $pv"
    fi
    # Median of each stage over the runs.
    line="                             stages (median s):"
    for key in $(head -1 "$work/stages" | awk '{for (i = 2; i < NF; i += 2) print $i}'); do
        m=$(awk -v k="$key" '{for (i = 2; i < NF; i += 2) if ($i == k) print $(i + 1)}' "$work/stages" | median)
        eval "stage_$key=$m"
        case $key in main | wall) ;; *) line="$line $key $m" ;; esac
    done
    echo "$line start-up+exit $(awk -v w="$stage_wall" -v m="$stage_main" 'BEGIN {printf "%.3f", w - m}')"
    # The same stages in CPU seconds of the threads that ran them (a thread pool's share shows only in
    # "process"; under OPENCV_FOR_THREADS_NUM=1 all of it is in the stages).
    line="                             stages (median CPU s):"
    for key in $(head -1 "$work/cpu" | awk '{for (i = 2; i < NF; i += 2) print $i}'); do
        m=$(awk -v k="$key" '{for (i = 2; i < NF; i += 2) if ($i == k) print $(i + 1)}' "$work/cpu" | median)
        line="$line $key $m"
    done
    echo "$line"
}

echo "converter against vips $(vips --version), cores $cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
if [ -n "$cpuset" ]; then
    echo "confined to the cores by a cpuset cgroup and taskset"
else
    echo "WARNING: no cpuset cgroup (run as root for one): under taskset alone x265's threads leave the cores, so"
    echo "         the HEIC times are not two-core figures; CPU / wall above 2 shows it"
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
case_pair "24MP 16-bit TIFF -> 4K JPEG" "$runs" "$work/photo.tif" jpeg 0.95 jpg "[Q=95]"
case_pair "5120x2880 JPEG -> 4K JPEG" "$runs" "$work/camera.jpg" jpeg 0.95 jpg "[Q=95]"
case_pair "24MP TIFF -> 4K HEIC 10-bit" "$heic_runs" "$work/photo.tif" heic 0.9 heic "[Q=90,bitdepth=10,subsample-mode=on]"
confined "$cli" hdr --runs "$runs" --out "$work/ours" "$work/photo.tif" 2>/dev/null |
    sed 's/^/6000x4000 JPEG q0.9 HDR:     /'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
