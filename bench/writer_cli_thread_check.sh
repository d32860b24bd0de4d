#!/bin/sh
# writer_cli under an address-space limit where the thread pools' workers can no longer all be started: each
# run ends with the converter's own memory text and a nonzero exit, or succeeds; never an abort, a hang or a
# library's text ("pthread_create has failed", "terminate called").
cli="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/private_font_cache.sh"
"$cli" synth "$dir/a.tif" 4000x3000 >/dev/null || exit 1
cp "$dir/a.tif" "$dir/b.tif" || exit 1
. "$(dirname "$0")/limited_run.sh"
failed=0
for format in png jpeg; do
  for mb in 320 440 480; do
    limited_run $mb $format '*failed: Memory ran out while converting this image*' -- \
      "$cli" convert --format $format --size original --out "$dir" "$dir/a.tif" "$dir/b.tif"
  done
done
[ "$failed" = 1 ] || { echo "nothing failed; adjust the limits"; exit 1; }
echo "writer_cli thread checks passed"
