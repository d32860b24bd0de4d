#!/bin/sh
# writer_cli short of memory says so in the converter's own words, never in a library's: the same file is
# converted under a few address-space limits, from too little to start the decode to enough for the write.
cli="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/private_font_cache.sh"
"$cli" synth "$dir/in.tif" 4000x3000 >/dev/null || exit 1
ours=0
for mb in 160 200 260 320 400 520; do
  # What writer_cli itself says of the file: its "failed:" line.
  out=$( (ulimit -v $((mb * 1024)); "$cli" convert --format jpeg --size original --jobs 1 --out "$dir" "$dir/in.tif") 2>/dev/null | grep " failed: " )
  case "$out" in
    *OpenCV*|*bad_alloc*|*"nsufficient memory"*|*"std::"*) echo "a library's text at $mb MB: $out"; exit 1 ;;
    *"Memory ran out while converting this image"*) ours=1 ;;
  esac
done
[ "$ours" = 1 ] || { echo "no memory failure seen; adjust the limits"; exit 1; }
echo "writer_cli memory checks passed"
