#!/bin/sh
# Runs a test program on a real X display: a private Xvfb with the openbox
# window manager, so that what the window system is told (window titles and
# the like) can be read back with xprop. Exits 77, which CTest counts as
# skipped, only when no Xvfb can be started.
#
#   run_on_x11.sh PROGRAM [ARGS...]
set -u

. "$(dirname "$0")/../support/x11_display.sh"

work=$(mktemp -d)
cleanup() {
  stop_x11
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The titles the test reads are the program's own, so without a window
# manager the test still holds.
start_x11 run_on_x11 "$work" || exit $?

QT_QPA_PLATFORM=xcb "$@"
