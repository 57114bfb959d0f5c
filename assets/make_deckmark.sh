#!/bin/sh
# Draws the Tapewell logo: two tape reels joined by a strip of tape and the
# wordmark, amber and white on black, 1200 x 288 (twice the 600 x 144 logo box).
set -e
out=$1
amber='#e08a00'
reel() { # cx cy
  cx=$1; cy=$2
  echo "fill $amber circle $cx,$cy $((cx+86)),$cy"
  echo "fill black circle $cx,$cy $((cx+14)),$cy"
  for a in 90 210 330; do
    x=$(awk -v c=$cx -v a=$a 'BEGIN{printf "%d", c+48*cos(a*3.14159265/180)}')
    y=$(awk -v c=$cy -v a=$a 'BEGIN{printf "%d", c-48*sin(a*3.14159265/180)}')
    echo "fill black circle $x,$y $((x+24)),$y"
  done
}
draw="$(reel 118 128) $(reel 322 128)"
convert -size 1200x288 xc:black \
  -stroke none -draw "$draw" \
  -fill "$amber" -draw "rectangle 118,210 322,222" \
  -font DejaVu-Sans-Bold -pointsize 116 -kerning 3 -fill white \
  -gravity West -annotate +452-14 'TAPEWELL' \
  -gravity NorthWest -fill "$amber" -draw "rectangle 458,210 1160,218" \
  -depth 8 -strip "$out"
