#!/usr/bin/env bash
# Where the window cannot be opened, the program says what is missing (on
# standard error and in its log) and ends with status 1, never running on
# without a window.
#   no_runtime_test.sh <program> <library> [--runtime-missing] [runner ...]
# The program alone in a folder lacks its library; with --runtime-missing it
# also runs beside the library on a system without the web view (Wine).
set -u
program=$1 library=$2
shift 2
runtime_missing=0
if [ "${1:-}" = --runtime-missing ]; then runtime_missing=1; shift; fi
runner=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/nalvo-wine}"  # as scripts/wine-run has it
export NALVO_NO_MESSAGE_BOX=1 HOME="$work/home"
mkdir -p "$HOME"
log="$HOME/.nalvo/logs/app.log"
# Wine gives a Windows program the profile folder of its prefix as home.
if [ ${#runner[@]} -gt 0 ]; then
  log="$WINEPREFIX/drive_c/users/$(id -un)/.nalvo/logs/app.log"
fi
failed=0

expect_refusal() {  # <what> <expected text> <program>
  local what=$1 text=$2 prog=$3 out rc
  rm -f "$log"
  out=$("${runner[@]}" "$prog" 2>&1)
  rc=$?
  if [ "$rc" != 1 ]; then echo "FAIL $what: exit status $rc, not 1"; echo "$out"; failed=1; fi
  if ! grep -qF "$text" <<<"$out"; then echo "FAIL $what: no \"$text\" on standard error"; echo "$out"; failed=1; fi
  if ! grep -qF "$text" "$log" 2>/dev/null; then echo "FAIL $what: no \"$text\" in the log"; failed=1; fi
  [ "$failed" = 0 ] && echo "ok $what"
}

mkdir "$work/alone"
cp "$program" "$work/alone/"
expect_refusal "without the library" "$(basename "$library") could not be loaded" "$work/alone/$(basename "$program")"

if [ "$runtime_missing" = 1 ]; then
  mkdir "$work/beside"
  cp "$program" "$library" "$work/beside/"
  expect_refusal "without the system web view" "the system web view runtime is missing" "$work/beside/$(basename "$program")"
fi
exit "$failed"
