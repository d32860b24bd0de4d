#!/bin/sh
# darkroom_cli develop refuses an --out that is the scan itself (by any name) or not a regular file, and
# leaves both as they were; a plain file at --out is replaced.
set -eu
cli="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$cli" synth "$dir/scan.tif" --size 240 160 >/dev/null
cp "$dir/scan.tif" "$dir/original.tif"
ln -s scan.tif "$dir/alias.tif"
mkfifo "$dir/pipe"
for out in "$dir/scan.tif" "$dir/./scan.tif" "$dir/alias.tif" "$dir/pipe" "$dir"; do
  if "$cli" develop "$dir/scan.tif" --out "$out" >/dev/null 2>&1; then
    echo "accepted --out $out" >&2
    exit 1
  fi
done
cmp "$dir/scan.tif" "$dir/original.tif"
test -p "$dir/pipe"
test -L "$dir/alias.tif"
echo old >"$dir/developed.tif"
"$cli" develop "$dir/scan.tif" --out "$dir/developed.tif" >/dev/null
test "$(wc -c <"$dir/developed.tif")" -gt 1000
echo "darkroom_cli --out checks passed"
