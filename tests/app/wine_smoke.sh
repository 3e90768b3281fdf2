#!/bin/sh
# Starts the installed brevolt.exe under Wine with Qt's own "windows"
# platform on a private Xvfb with openbox, waits for its window, checks the
# title the window manager shows (read by the program from its version
# resource) and takes a screenshot of the screen.
#
# The program runs without a network (a namespace of its own with only a
# loopback that is down), so its version check fails at once and reaches
# nothing. The Wine server is started inside that namespace too, as Wine
# makes sockets there. Exits 77, which CTest counts as skipped, only when no
# Xvfb or no network namespace can be had.
#
#   wine_smoke.sh WINE EXE EXPECTED_TITLE SCREENSHOT.png
set -u
wine=$1 exe=$2 title=$3 shot=$4
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=wineserver

for tool in xprop import unshare; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "wine_smoke: $tool is not installed; skipped"
    exit 77
  fi
done
if ! unshare -n true 2>/dev/null; then
  echo "wine_smoke: cannot make a network namespace; skipped"
  exit 77
fi

. "$(dirname "$0")/../support/x11_display.sh"

work=$(mktemp -d)
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  # The Wine server of this display ends now, so that the next Wine program
  # (without a display) starts a server of its own.
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  stop_x11
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A Wine server left by an earlier program has no display and sits outside
# the namespace; wait until it has gone.
"$wineserver" -w 2>/dev/null

# The title is read from the window manager's list of windows.
X11_NEED_WM=1 start_x11 wine_smoke "$work" || exit $?

# Only the DLLs and plugins installed beside the program: no WINEPATH, and
# Qt's platform is its default.
unset WINEPATH WINEQT_QPA_PLATFORM
cd "$(dirname "$exe")" || exit 1
unshare -n "$wine" "$(basename "$exe")" >"$work/app.log" 2>&1 &
app=$!

# The window manager lists the program's windows once they are mapped.
found=
tries=0
while [ -z "$found" ] && [ $tries -lt 600 ]; do
  if ! kill -0 "$app" 2>/dev/null; then
    echo "wine_smoke: brevolt.exe ended before showing its window"
    cat "$work/app.log"
    exit 1
  fi
  for id in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    name=$(xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
    echo "$name" >>"$work/titles"
    [ "$name" = "$title" ] && found=$id
  done
  [ -z "$found" ] && sleep 0.2
  tries=$((tries + 1))
done
if [ -z "$found" ]; then
  echo "wine_smoke: no window titled \"$title\"; titles seen:"
  sort -u "$work/titles" 2>/dev/null
  cat "$work/app.log"
  exit 1
fi
echo "wine_smoke: window $found is titled \"$title\""

# Let the window paint (and the failed version check report) before the
# picture is taken.
sleep 3
mkdir -p "$(dirname "$shot")"
if ! import -window root "$shot"; then
  echo "wine_smoke: the screenshot failed"
  exit 1
fi
echo "wine_smoke: screenshot in $shot"
