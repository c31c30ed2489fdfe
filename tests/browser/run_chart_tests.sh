#!/usr/bin/env bash
# The charts in headless Chromium: the report pages' charts and the window
# page's live charts. Installs playwright-core (npm ci, no browser download)
# into its own folder of the build.
#   run_chart_tests.sh SOURCE_DIR WORK_DIR UI_TEST_HOST PAGE_HTML CHART_PAGES FIXTURES_DIR
set -euo pipefail
src=$1 work=$2 host=$3 page=$4 pages=$5 fixtures=$6
if [ ! -x /usr/bin/chromium ] || ! command -v npm >/dev/null; then
  echo "skipped: /usr/bin/chromium or npm is missing"
  exit 77
fi
mkdir -p "$work"
cp "$src/package.json" "$src/package-lock.json" "$src/png_colours.mjs" "$src/report_chart.test.mjs" \
   "$src/live_chart.test.mjs" "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.package-lock.json 2>/dev/null; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
"$pages" "$work"
PV_UI_HOST=$host PV_PAGE=$page PV_OUT=$work PV_FIXTURES=$fixtures \
  node --test --test-concurrency=1 report_chart.test.mjs live_chart.test.mjs
