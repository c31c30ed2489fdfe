#!/usr/bin/env bash
# The browser face of the real binary, driven by playwright-core with
# /usr/bin/chromium (npm ci, no browser download). The program starts a
# stand-in browser that records its command line; the test's own headless
# Chromium opens the recorded URL.
#   run_face_tests.sh SOURCE_DIR WORK_DIR PATHVIGIL
set -euo pipefail
src=$1 work=$2 binary=$3
if [ ! -x /usr/bin/chromium ] || ! command -v npm >/dev/null; then
  echo "skipped: /usr/bin/chromium or npm is missing"
  exit 77
fi
mkdir -p "$work/bin"
cp "$src/package.json" "$src/package-lock.json" "$src/face.test.mjs" "$work/"
cp "$src/stand_in_browser.sh" "$work/bin/browser"
for tool in xdg-open wl-copy xclip xsel; do cp "$src/stand_in_tool.sh" "$work/bin/$tool"; done
chmod +x "$work/bin/"*
cd "$work"
if ! cmp -s package-lock.json node_modules/.package-lock.json 2>/dev/null; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
PV_BINARY=$binary PV_STUB_BIN=$work/bin PV_OUT=$work node --test --test-concurrency=1 face.test.mjs
