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

# Tests run in parallel: one of them sets the prefix up, the others wait.
if [ ! -f "$WINEPREFIX/.ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
[ $# -eq 0 ] || exec "$wine" "$@"
