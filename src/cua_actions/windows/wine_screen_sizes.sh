#!/usr/bin/env bash
# Runs the screenshot and pointer cases of the Win32 test on screens of other
# sizes than the default display, one per reduction factor (1920x1080, the
# default display, covers the unreduced case), and once on a scaled screen:
# each on its own Xvfb.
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
# A scaled screen (150 %): the test program declares per-monitor awareness,
# so it must still see and hit real pixels.
unscale() { "$wine_run" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true; }
trap unscale EXIT
"$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
echo "== screen 1920x1080 at 144 dpi"
NALVO_EXPECT_SCREEN=1920x1080 NALVO_EXPECT_DPI=144 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  "$wine_run" "$exe" --gtest_filter='Probe.Screenshot*:Probe.Pointer*:Probe.Clicks*:Dpi.*' || status=1
exit $status
