#!/usr/bin/env bash
# icon.ico of the Windows program from the page's SVG icon: 16, 24, 32, 48, 64
# and 256 pixels (rsvg-convert, icotool). Usage: make-icon.sh <svg> <out.ico>
set -euo pipefail
svg=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pngs=()
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
  pngs+=("$work/$size.png")
done
# The 256 px image stays PNG inside the icon, as Windows expects.
icotool -c -o "$work/icon.ico" "${pngs[@]:0:5}" -r "$work/256.png"
mv "$work/icon.ico" "$out"
