#!/bin/sh
# Stands in for xdg-open and the clipboard tools (wl-copy, xclip, xsel) on
# the PATH of the program under test: records what it was asked to do in
# PV_TOOLS_LOG, one line each ("open PATH" or "copy TEXT").
case "$(basename "$0")" in
  xdg-open) printf 'open %s\n' "$1" >> "$PV_TOOLS_LOG" ;;
  *) printf 'copy %s\n' "$(cat)" >> "$PV_TOOLS_LOG" ;;
esac
