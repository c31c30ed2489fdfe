#!/usr/bin/env bash
# Installs playwright-core (npm ci, no browser download) into a folder of the
# build and runs the share-link page test there against /usr/bin/chromium,
# ui_test_host and a real pathvigil-share.
#   run_share_link_test.sh SOURCE_DIR WORK_DIR UI_TEST_HOST PAGE_HTML PATHVIGIL_SHARE
set -euo pipefail
src=$1 work=$2 host=$3 page=$4 share=$5
if [ ! -x /usr/bin/chromium ] || ! command -v npm >/dev/null; then
  echo "skipped: /usr/bin/chromium or npm is missing"
  exit 77
fi
mkdir -p "$work"
cp "$src/package.json" "$src/package-lock.json" "$src/share_link.test.mjs" "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.package-lock.json 2>/dev/null; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
PV_UI_HOST=$host PV_SHARE=$share PV_PAGE=$page PV_OUT=$work node --test --test-concurrency=1 share_link.test.mjs
