#!/usr/bin/env bash
# The share service's end-to-end suite (real pathvigil --cli uploading to a
# real pathvigil-share, hostile clients, kill -9 restart, Chromium) on the
# plain build that `make test` made. About a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
cd build && ctest --output-on-failure -R '^share_service_e2e$'
