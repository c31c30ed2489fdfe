#!/usr/bin/env bash
# The wine suites of a Windows build folder (default build-win): the unit
# tests as Windows programs (ctest -L wine), then the real pathvigil.exe
# (ctest -L wine-e2e; its namespace case needs root and skips otherwise).
# One persistent wineserver for the whole run, so that each test program
# starts in ~0.1 s instead of ~1.3 s; it is ended again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/$dir/wineprefix}
jobs=$(nproc)

# The persistent server first (it fails harmlessly when one already serves
# this prefix), then the prefix itself: a fresh one takes ~15 s.
wineserver -p >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1 || true

(cd "$dir" && ctest --output-on-failure -j "$jobs" -L '^wine$' --timeout 120)
(cd "$dir" && ctest --output-on-failure -L '^wine-e2e$')
