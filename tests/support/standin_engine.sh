#!/bin/sh
# Test-only stand-in for the interpolation and upscaling engines, which are
# not packaged for Debian: it takes their arguments and writes what they
# write, with FFmpeg doing the pixel work. Installed from a test ZIP (standin_engines.hpp) as
# "rife-ncnn-vulkan" or "realesrgan-ncnn-vulkan"; never shipped.
#   upscaler:     -i IN -o OUT -n MODEL -s 4 [-t TILE] -f png   (IN a file or a frame folder; 4x by a real resize)
#   interpolator: -i IN -o OUT -m MODEL [-n COUNT] [-j A:B:C] [-x]  (COUNT frames, default twice the input, %08d.png)
# A file "hold" beside the program makes it announce itself in "running" beside
# its output (where an engine may write) and wait, so tests can cancel it
# while it runs; "fail" makes it fail as a graphics driver would.
set -eu
here=$(dirname "$0")
in= out= count=
while [ $# -gt 0 ]; do
  case "$1" in
    -i) in=$2; shift 2 ;;
    -o) out=$2; shift 2 ;;
    -n) count=$2; shift 2 ;;
    -m|-s|-t|-f|-j) shift 2 ;;
    -x) shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$in" ] && [ -n "$out" ] || { echo "missing -i or -o" >&2; exit 2; }
if [ -e "$here/fail" ]; then echo "vkAllocateMemory failed" >&2; exit 1; fi
if [ -e "$here/hold" ]; then : > "$(dirname "$out")/running"; sleep 60; fi
case "$(basename "$0")" in
  realesrgan*)
    if [ -d "$in" ]; then
      mkdir -p "$out"
      ffmpeg -v error -y -i "$in/frame_%08d.png" -vf "scale=iw*4:ih*4:flags=lanczos" -start_number 1 "$out/frame_%08d.png"
    else
      ffmpeg -v error -y -i "$in" -vf "scale=iw*4:ih*4:flags=lanczos" -frames:v 1 -update 1 "$out"
    fi
    ;;
  rife*)
    mkdir -p "$out"
    total=$(ls "$in" | wc -l)
    [ "$total" -gt 0 ] || { echo "no input frames" >&2; exit 1; }
    [ -n "$count" ] || count=$((total * 2))
    k=1
    for frame in $(ls "$in" | sort); do eval "f_$k=\$frame"; k=$((k + 1)); done
    k=1
    while [ "$k" -le "$count" ]; do
      source=$(( (k * total + count - 1) / count ))
      eval "name=\$f_$source"
      cp "$in/$name" "$(printf '%s/%08d.png' "$out" "$k")"
      k=$((k + 1))
    done
    ;;
  *) echo "unknown engine $(basename "$0")" >&2; exit 2 ;;
esac
