#!/bin/sh
# darkroom_cli under address-space limits near where the render's thread pool can no longer start its workers
# (about 310 MB with the dust search): each run succeeds or ends with the render's own memory text and status
# 1; never an abort, a hang or a library's text ("pthread_create has failed", "terminate called", OpenCV's).
cli="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/private_font_cache.sh"
"$cli" synth "$dir/scan.tif" --size 4000 3000 >/dev/null || exit 1
. "$(dirname "$0")/limited_run.sh"
failed=0
for round in 1 2 3; do
  for mb in 200 290 300 310 320 340; do
    limited_run $mb "round $round" '*failed: Memory ran out while rendering*' '*failed: 16-bit render failed (out of memory)*' -- \
      "$cli" develop "$dir/scan.tif" --dust --out "$dir/out.tif"
  done
done
[ "$failed" = 1 ] || { echo "nothing failed; adjust the limits"; exit 1; }
echo "darkroom_cli thread checks passed"
