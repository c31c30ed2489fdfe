#!/usr/bin/env bash
# CI: a 5-minute soak of the real binary (8 streams at 100 ms, connections
# dropping every minute): memory may grow only by the recorded samples,
# descriptors and threads stay flat. Holds the machine-wide network
# namespace lock while it runs. `make soak` runs the hour-long version.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 bench/soak.py --self-test
flock /tmp/pv-netns.lock python3 bench/soak.py --binary build/pathvigil --minutes 5 --drop-every 60
