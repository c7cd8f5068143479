#!/usr/bin/env bash
# Runs the screenshot and pointer cases of the Win32 test on screens of other
# sizes than the default display, one per reduction factor (1920x1080, the
# default display, covers the unreduced case), and once on a scaled screen
# (150 %, Wine's LogPixels), where the program's per-monitor awareness must
# still give real pixels: each on its own Xvfb.
# Usage: wine_screen_sizes.sh TEST_EXE WINE_RUN
set -eu
exe=$1
wine_run=$2
status=0
scaled=""
# Wine's desktop keeps the screen of the display its server started on: each size
# needs a server of its own, and the tests after this one need the default again.
# This test runs alone, so whatever still runs in the prefix (a lookup another
# test left behind) is ended rather than waited for.
settle() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
unscale() {
  if [ -n "$scaled" ]; then
    DISPLAY=$scaled "$wine_run" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true
    scaled=""
  fi
}
trap 'unscale; settle' EXIT
# on_screen SIZE DPI FILTER
on_screen() {
  local size=$1 dpi=$2 filter=$3 fd_file xvfb display
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.05; done
  display=":$(head -n1 "$fd_file")"
  settle
  if [ "$dpi" != 96 ]; then
    scaled=$display
    DISPLAY=$display "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
      >/dev/null 2>&1
    settle
  fi
  echo "== screen $size at $dpi dpi on $display"
  DISPLAY=$display NALVO_EXPECT_SCREEN=$size NALVO_EXPECT_DPI=$dpi "$wine_run" "$exe" --gtest_filter="$filter" ||
    status=1
  unscale
  settle
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$fd_file"
}
for size in 2560x1440 7680x4320; do
  on_screen "$size" 96 'Probe.Screenshot*:Probe.Pointer*'
done
on_screen 1920x1080 144 'Probe.Screenshot*:Probe.Pointer*:Probe.Clicks*:Dpi.*'
exit $status
