#!/usr/bin/env bash
# Runs the screenshot and pointer cases of the Win32 test on screens of other
# sizes than the default display, one per reduction factor (1920x1080, the
# default display, covers the unreduced case): each on its own Xvfb.
# Usage: wine_screen_sizes.sh TEST_EXE WINE_RUN
set -eu
exe=$1
wine_run=$2
status=0
# Wine's desktop keeps the screen of the display its server started on: each size
# needs a server of its own, and the tests after this one need the default again.
settle() { wineserver -w 2>/dev/null || true; }
trap settle EXIT
for size in 2560x1440 7680x4320; do
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.05; done
  display=":$(head -n1 "$fd_file")"
  settle
  echo "== screen $size on $display"
  DISPLAY=$display "$wine_run" "$exe" --gtest_filter='Probe.Screenshot*:Probe.Pointer*' || status=1
  settle
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$fd_file"
done
exit $status
