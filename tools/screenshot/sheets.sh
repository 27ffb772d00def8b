#!/bin/sh
# Contact sheets of every screen of the program: for each screen preset of
# velmok-screenshot, both themes and the widths 480 and 1000 px (720 px high),
# one PNG with all languages, named <screen>-<theme>-<width>.png.
#
#   tools/screenshot/sheets.sh [outdir]    (default: <build>/sheets)
#   tools/screenshot/sheets.sh --readme    the README's pictures:
#                                          docs/screenshot-light.png and -dark.png
#
# Builds the tool first if needed (build folder: $VELMOK_BUILD, default
# build/ in the source tree). Needs Xvfb; runs two shots at a time.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELMOK_BUILD:-$root/build}
tool=$build/tools/screenshot/velmok-screenshot

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target velmok-screenshot >/dev/null

# One X server for all shots: with several xvfb-run -a at once they race for
# a display number.
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT INT TERM
while ! grep -q '^[0-9]' "$work/display" 2>/dev/null; do
    kill -0 $xvfb 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

if [ "${1:-}" = "--readme" ]; then
    for theme in light dark; do
        "$tool" --screen chat --lang en --theme $theme --size 1000x720 --out "$root/docs/screenshot-$theme.png"
        echo "docs/screenshot-$theme.png"
    done
    exit 0
fi

out=${1:-$build/sheets}
mkdir -p "$out"
start=$(date +%s)
status=0
for screen in $("$tool" --list-screens | cut -f1); do
    for theme in light dark; do
        for width in 480 1000; do
            echo "$screen $theme $width"
        done
    done
done | xargs -P 2 -n 3 sh -c '
    name=$2-$3-$4
    if "$0" --screen "$2" --theme "$3" --size "${4}x720" --sheet "$1/$name.png" 2>"$1/$name.log"; then
        rm -f "$1/$name.log"; echo "$name.png"
    else
        echo "$name.png FAILED, see $1/$name.log" >&2; exit 1
    fi' "$tool" "$out" || status=1
echo "$(ls "$out"/*.png 2>/dev/null | wc -l) sheets in $out, $(($(date +%s) - start)) s"
exit $status
