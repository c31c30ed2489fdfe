#!/usr/bin/env bash
# The Windows browser finder and launch under wine, in a private wine prefix
# (~700 MB, ~35 s; removed afterwards). Not part of ctest: run by hand,
#   tests/browser/wine/run.sh
# Checks: Edge through its App Paths key; with the key gone, Edge in its
# install folder; without Edge, Chrome; the arguments arrive intact.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../../src" && pwd)
cxx=x86_64-w64-mingw32-g++-posix
if ! command -v $cxx >/dev/null || ! command -v wine >/dev/null; then
  echo "skipped: $cxx or wine is missing"
  exit 77
fi
work=$(mktemp -d /tmp/pv-edge-finder.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
inc=$work/include
mkdir -p "$inc"
ln -s /usr/include/nlohmann /usr/include/fmt "$inc/"
$cxx -std=c++23 -O1 -static -DFMT_HEADER_ONLY -I"$src" -I"$inc" "$here/find_and_start.cpp" \
  "$src/ui/browser_find_win32.cpp" "$src/ui/browser_launch.cpp" "$src/ui/browser_process_win32.cpp" \
  "$src/ui/random_token_win32.cpp" "$src/base/text.cpp" -o "$work/check.exe" -Wl,--allow-multiple-definition
$cxx -static "$here/stand_in_edge.cpp" -o "$work/msedge.exe" -lshell32
wineboot -i >/dev/null 2>&1
c=$WINEPREFIX/drive_c
fail=0
expect() {  # expect WHAT FOUND-LINE
  local out
  out=$(timeout 60 wine "$work/check.exe" 2>/dev/null | tr -d '\r' | head -1 || true)
  if [ "$out" = "$2" ]; then echo "ok   $1"; else echo "FAIL $1: $out"; fail=1; fi
}
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
mkdir -p "$c/Edge Stand In" && cp "$work/msedge.exe" "$c/Edge Stand In/"
wine reg add "$key" /ve /d '"C:\Edge Stand In\msedge.exe"' /f >/dev/null 2>&1
expect "Edge through App Paths" 'found: C:\Edge Stand In\msedge.exe'
want=$(printf '%s\n' 'C:\Edge Stand In\msedge.exe' '--app=http://127.0.0.1:5/#token=ab' \
  '--user-data-dir=C:\Temp Dir\prof "x"\' '--window-size=680,760')
got=$(tr -d '\r' < "$c/standin-args.txt" | head -4)
if [ "$got" = "$want" ]; then echo "ok   the arguments arrive intact"; else echo "FAIL arguments: $got"; fail=1; fi
wine reg delete "$key" /f >/dev/null 2>&1
mkdir -p "$c/Program Files (x86)/Microsoft/Edge/Application"
cp "$work/msedge.exe" "$c/Program Files (x86)/Microsoft/Edge/Application/"
expect "Edge in its install folder" 'found: C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe'
rm -rf "$c/Program Files (x86)/Microsoft/Edge"
mkdir -p "$c/Program Files/Google/Chrome/Application"
cp "$work/msedge.exe" "$c/Program Files/Google/Chrome/Application/chrome.exe"
expect "Chrome without Edge" 'found: C:\Program Files\Google\Chrome\Application\chrome.exe'
rm -rf "$c/Program Files/Google"
expect "nothing found" 'not found: neither Microsoft Edge nor Google Chrome found'
exit $fail
