#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 and its tests run under Wine,
# one wineserver for the whole run, in a virtual desktop on Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh windows

# scripts/test.sh builds the pages first; run alone before they are built,
# the Windows build embeds the placeholder page.
placeholder=ON
[ -f web/dist/index.html ] && placeholder=OFF
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DMIREVO_PLACEHOLDER_PAGES=$placeholder
cmake --build build-win
# The layer rule holds for the Windows build's own files too.
ctest --test-dir build-win -L layers --output-on-failure

export WINEDEBUG=-all
export WINEPREFIX="${MIREVO_WINEPREFIX:-$PWD/build-win/wineprefix}"
display_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number and tells it, so parallel runs never collide.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  display_pid=$!
  for _ in $(seq 50); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$display_file")"
  rm -f "$display_file"
fi
mkdir -p "$WINEPREFIX"
# Ends the server and its programs, and starts one again for what follows.
restart_server() {
  wineserver -k 2>/dev/null || true
  timeout 30 wineserver -w 2>/dev/null || true
  wineserver -p
}
# A server that an earlier, interrupted run left on this prefix would make
# `wineserver -p` fail: end it (and its programs) first. One run per prefix.
restart_server  # one server for the whole run, started before anything else uses the prefix
booted=""
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  booted=1
fi
# The virtual desktop keeps Wine's windows inside one window of the display.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x800 /f >/dev/null 2>&1
# The display scale is read by each program as it starts, the desktop's
# included: a run cut short during the pass at 1.5 below left it set.
scale_key='HKCU\Control Panel\Desktop'
scaled=""
if wine reg query "$scale_key" /v LogPixels >/dev/null 2>&1; then
  wine reg delete "$scale_key" /v LogPixels /f >/dev/null 2>&1
  scaled=1
fi
# The desktop reads its mode when it starts: a prefix booted just now started
# its desktop before the keys above were set, outside the virtual desktop, and
# keys typed on the X server (the hold-to-talk test's) would reach no Wine
# window. Start the server again, so the whole run has the virtual desktop
# (at the scale 1).
if [ -n "$booted" ] || [ -n "$scaled" ]; then
  restart_server
fi

status=0
# One test program at a time: the Windows tests drive the one desktop (focus,
# keyboard, clipboard), and the sim's tests use the session's named objects.
echo "== build-win/mirevo_win32_tests.exe (under Wine)"
wine build-win/mirevo_win32_tests.exe --gtest_brief=1 || status=1
echo "== build-win/mirevo_tests.exe (under Wine)"
wine build-win/mirevo_tests.exe --gtest_brief=1 || status=1
# Where the main window opens at the display scale 1.5, in a session of its
# own: a program whose scale differs from the desktop's sees the others'
# windows scaled.
echo "== build-win/mirevo_win32_tests.exe at the display scale 1.5 (under Wine)"
wine reg add "$scale_key" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
restart_server
wine build-win/mirevo_win32_tests.exe --gtest_brief=1 \
  --gtest_filter='Win32PageHost.TheMainWindowOpensCentredInsideTheWorkAreaAtTheDisplayScale' ||
  status=1
wine reg delete "$scale_key" /v LogPixels /f >/dev/null 2>&1
exit $status
