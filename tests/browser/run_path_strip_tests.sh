#!/usr/bin/env bash
# The report pages' path strip in headless Chromium, from the golden pages.
# Installs playwright-core (npm ci, no browser download) into its own folder
# of the build.
#   run_path_strip_tests.sh SOURCE_DIR WORK_DIR FIXTURES_DIR
set -euo pipefail
src=$1 work=$2 fixtures=$3
if [ ! -x /usr/bin/chromium ] || ! command -v npm >/dev/null; then
  echo "skipped: /usr/bin/chromium or npm is missing"
  exit 77
fi
mkdir -p "$work"
cp "$src/package.json" "$src/package-lock.json" "$src/png_colours.mjs" "$src/path_strip.test.mjs" "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.package-lock.json 2>/dev/null; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
PV_OUT=$work PV_FIXTURES=$fixtures node --test --test-concurrency=1 path_strip.test.mjs
