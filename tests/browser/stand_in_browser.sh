#!/bin/sh
# A stand-in for the browser that the browser face starts: it records the
# arguments it was given, one a line, in the file PV_STANDIN_ARGS names, and
# stays until it is ended or the file "$PV_STANDIN_ARGS.quit" appears (at
# most 10 minutes). The test's own Chromium then opens the recorded URL.
printf '%s\n' "$$" "$@" > "$PV_STANDIN_ARGS.tmp" && mv "$PV_STANDIN_ARGS.tmp" "$PV_STANDIN_ARGS"
i=0
while [ "$i" -lt 2400 ] && [ ! -e "$PV_STANDIN_ARGS.quit" ]; do
  sleep 0.25
  i=$((i + 1))
done
