#!/usr/bin/env bash
# The Windows browser finder and launch under wine. By hand it builds its
# two programs and uses a private wine prefix (~700 MB, ~35 s; removed
# afterwards):
#   tests/browser/wine/run.sh
# The Windows build's ctest (edge_finder_wine) passes the programs it built
# and uses the wine suites' prefix ($WINEPREFIX, else wine's default):
#   run.sh --check CHECK.EXE --edge STAND-IN-MSEDGE.EXE --shared-prefix
# In a shared prefix everything the checks add (the App Paths key, the
# stand-in browsers, the argument record) is removed again on exit, so that
# the real program's window fall-back case still finds no browser there.
# Checks: Edge through its App Paths key; with the key gone, Edge in its
# install folder; without Edge, Chrome; the arguments arrive intact.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../../src" && pwd)
cxx=x86_64-w64-mingw32-g++-posix
check_exe="" edge_exe="" prefix=""
while [ $# -gt 0 ]; do
  case $1 in
    --check) check_exe=$2; shift 2 ;;
    --edge) edge_exe=$2; shift 2 ;;
    --shared-prefix) prefix=${WINEPREFIX:-$HOME/.wine}; shift ;;
    *) echo "usage: $0 [--check EXE --edge EXE] [--shared-prefix]" >&2; exit 2 ;;
  esac
done
if ! command -v wine >/dev/null || { [ -z "$check_exe" ] && ! command -v $cxx >/dev/null; }; then
  echo "skipped: $cxx or wine is missing"
  exit 77
fi
work=$(mktemp -d /tmp/pv-edge-finder.XXXXXX)
export WINEDEBUG=-all
if [ -n "$prefix" ]; then
  export WINEPREFIX=$prefix
else
  export WINEPREFIX=$work/prefix
fi
c=$WINEPREFIX/drive_c
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
cleanup() {
  if [ -n "$prefix" ]; then
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$c/Edge Stand In" "$c/Program Files (x86)/Microsoft/Edge" "$c/Program Files/Google" \
      "$c/standin-args.txt"
  else
    wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "$check_exe" ]; then
  inc=$work/include
  mkdir -p "$inc"
  ln -s /usr/include/nlohmann /usr/include/fmt "$inc/"
  $cxx -std=c++23 -O1 -static -DFMT_HEADER_ONLY -I"$src" -I"$inc" "$here/find_and_start.cpp" \
    "$src/ui/browser_find_win32.cpp" "$src/ui/browser_launch.cpp" "$src/ui/browser_process_win32.cpp" \
    "$src/ui/random_token_win32.cpp" "$src/base/text.cpp" -o "$work/check.exe" -Wl,--allow-multiple-definition
  $cxx -static "$here/stand_in_edge.cpp" -o "$work/msedge.exe" -lshell32
else
  cp "$check_exe" "$work/check.exe"
  cp "$edge_exe" "$work/msedge.exe"
fi
wineboot -i >/dev/null 2>&1
fail=0
expect() {  # expect WHAT FOUND-LINE
  local out
  out=$(timeout 60 wine "$work/check.exe" 2>/dev/null | tr -d '\r' | head -1 || true)
  if [ "$out" = "$2" ]; then echo "ok   $1"; else echo "FAIL $1: $out"; fail=1; fi
}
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
