#!/usr/bin/env bash
# CI: every fuzz target for 30 s under AddressSanitizer +
# UndefinedBehaviorSanitizer, two at a time. fuzz/run.sh installs clang 16
# and its libFuzzer runtime when they are missing and fails on any crash,
# leak, hang or failed invariant.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash fuzz/run.sh -t 30 -j 2
echo "== fuzz step took $(( $(date +%s) - start )) s"
