#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX [PROGRAM.exe [ARGUMENTS...]]
# PREFIX is the Wine prefix folder, created on first use; with no program the
# prefix is only made ready. No display and no add-on installers, so nothing
# ever waits for a click.
set -eu
[ $# -ge 1 ] || { echo "usage: wine-run.sh PREFIX [PROGRAM [ARGUMENTS...]]" >&2; exit 2; }
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=
wine=${LZHDAT_WINE:-/usr/lib/wine/wine64}

# Wine's own services start with the first program of a session and inherit
# its standard streams, so a crash message of theirs, or their late exit, would
# land in the output of a program under test. A quiet session program started
# here holds the services for a while (cmd.exe reading a pipe that stays open),
# on streams of its own. Parallel tests take turns at this; one does the work.
session="$WINEPREFIX.session"
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
    # wineboot leaves work running; programs started meanwhile can hang.
    "${LZHDAT_WINESERVER:-/usr/lib/wine/wineserver}" -w
    touch "$WINEPREFIX/.ready"
  fi
  if ! { [ -f "$session" ] && kill -0 "$(cat "$session")" 2>/dev/null; }; then
    setsid sh -c 'sleep "${LZHDAT_WINE_SESSION_SECONDS:-600}" | "$0" cmd.exe >/dev/null 2>&1' "$wine" \
      </dev/null >/dev/null 2>&1 9>&- &
    echo $! >"$session"
    # Whichever of the two starts the services, they get no caller's streams.
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
[ $# -eq 0 ] || exec "$wine" "$@"
