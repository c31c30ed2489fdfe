#!/usr/bin/env bash
# The share service's figures on the CI machine: uploads per second of a
# 1-hour report and the time to serve a link (its tests already ran with
# `make test` and under the sanitizers). About 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== share service benchmark"
build/share_service_bench
