#!/usr/bin/env bash
# CI: the Windows program. Installs mingw-w64 and wine when missing,
# cross-builds the static build-win/pathvigil.exe and the Windows unit
# tests, and runs the wine suites (.ci/windows_tests.sh).
# usage: .ci/windows.sh [build|test|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
step=${1:-all}
if [ "$step" != test ]; then
  echo "== Windows build (mingw-w64)"
  bash scripts/setup_windows
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-win -j "$(nproc)"
  ls -l build-win/pathvigil.exe
fi
if [ "$step" != build ]; then
  echo "== Windows: the wine suites"
  bash .ci/windows_tests.sh build-win
fi
echo "== Windows: $(( $(date +%s) - start )) s"
