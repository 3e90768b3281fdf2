# Sourced by the test scripts that need a real X display.
#
# start_x11 TAG WORK: starts a private Xvfb on a free display (it picks one
# itself and writes its number to descriptor 3) and, where installed, the
# openbox window manager; exports DISPLAY and sets xvfb_pid and wm_pid for
# stop_x11. Logs go to WORK. Returns 77 when no Xvfb can be started; with
# X11_NEED_WM=1 returns 1 when no window manager claimed the screen in 30 s
# (without it the caller goes on without one).
xvfb_pid=
wm_pid=

start_x11() {
  x11_tag=$1 x11_work=$2
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "$x11_tag: Xvfb is not installed; skipped"
    return 77
  fi
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
    3>"$x11_work/display" 2>"$x11_work/xvfb.log" &
  xvfb_pid=$!
  x11_tries=0
  while [ ! -s "$x11_work/display" ] && kill -0 "$xvfb_pid" 2>/dev/null &&
    [ $x11_tries -lt 100 ]; do
    sleep 0.1
    x11_tries=$((x11_tries + 1))
  done
  if [ ! -s "$x11_work/display" ]; then
    echo "$x11_tag: Xvfb did not start; skipped"
    cat "$x11_work/xvfb.log"
    return 77
  fi
  DISPLAY=":$(head -n 1 "$x11_work/display")"
  export DISPLAY

  if ! command -v openbox >/dev/null 2>&1; then
    echo "$x11_tag: openbox is not installed; running without a window manager"
    [ "${X11_NEED_WM:-0}" = 1 ] && return 1
    return 0
  fi
  openbox >"$x11_work/openbox.log" 2>&1 &
  wm_pid=$!
  # The window manager is ready once it has claimed the root window; on a
  # busy machine that can take a while.
  x11_tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    x11_tries=$((x11_tries + 1))
    if [ $x11_tries -ge 300 ]; then
      echo "$x11_tag: openbox did not start in 30 s"
      cat "$x11_work/openbox.log"
      [ "${X11_NEED_WM:-0}" = 1 ] && return 1
      echo "$x11_tag: running without a window manager"
      return 0
    fi
    sleep 0.1
  done
  return 0
}

stop_x11() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wm_pid= xvfb_pid=
}
