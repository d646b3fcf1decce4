#!/usr/bin/env bash
# Draws the application icons (a dark square with a green bid / red ask ladder) with ImageMagick.
# Run once by hand; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
draw=(-fill '#141414' -stroke '#2a2a2a' -strokewidth 6 -draw 'roundrectangle 8,8 247,247 36,36'
      -stroke none)
# Five price levels: bids grow to the left of the centre line, asks to the right.
bids=(56 84 40 96 68)
asks=(72 44 92 60 84)
for i in 0 1 2 3 4; do
  top=$((44 + i * 36)); bottom=$((top + 24))
  draw+=(-fill '#00c850' -draw "rectangle $((124 - bids[i])),$top 122,$bottom")
  draw+=(-fill '#dc3232' -draw "rectangle 134,$top $((132 + asks[i])),$bottom")
done
draw+=(-fill '#ececec' -draw 'rectangle 126,36 130,220')
"$convert" -size 256x256 xc:none "${draw[@]}" -depth 8 -strip depthdeck-256.png
for size in 128 64 48 32 16; do
  "$convert" depthdeck-256.png -filter Lanczos -resize ${size}x${size} -depth 8 -strip depthdeck-${size}.png
done
