#!/bin/sh
# Makes the icon set from the page's brand mark (run once; the results are committed).
# Needs librsvg2-bin, icoutils, icnsutils and imagemagick (scripts/setup installs them).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
svg=$here/../../public/pelmar-icon.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w $s -h $s "$svg" -o "$tmp/$s.png"
done
cp "$tmp/32.png" "$here/32x32.png"
cp "$tmp/128.png" "$here/128x128.png"
cp "$tmp/256.png" "$here/128x128@2x.png"
icotool -c -o "$here/icon.ico" "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" -r "$tmp/256.png"
png2icns "$here/icon.icns" "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null
# The default window icon, compiled in: 32 x 32 straight RGBA, 4,096 bytes.
/usr/bin/convert "$tmp/32.png" -depth 8 rgba:"$here/32x32.rgba"
