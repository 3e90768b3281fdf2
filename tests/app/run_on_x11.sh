#!/bin/sh
# Runs a test program on a real X display: a private Xvfb with the openbox
# window manager, so that what the window system is told (window titles and
# the like) can be read back with xprop. Exits 77, which CTest counts as
# skipped, only when no Xvfb can be started.
#
#   run_on_x11.sh PROGRAM [ARGS...]
set -u

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run_on_x11: Xvfb is not installed; skipped"
  exit 77
fi

work=$(mktemp -d)
xvfb=
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display itself and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
tries=0
while [ ! -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null && [ $tries -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -s "$work/display" ]; then
  echo "run_on_x11: Xvfb did not start; skipped"
  cat "$work/xvfb.log"
  exit 77
fi
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

if command -v openbox >/dev/null 2>&1; then
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  # The window manager is ready once it has claimed the root window.
  # On a busy machine it can take a while; the titles the test reads are the
  # program's own, so without a window manager the test still holds.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ $tries -ge 300 ]; then
      echo "run_on_x11: openbox did not start in 30 s; running without it"
      cat "$work/openbox.log"
      break
    fi
    sleep 0.1
  done
else
  echo "run_on_x11: openbox is not installed; running without a window manager"
fi

QT_QPA_PLATFORM=xcb "$@"
