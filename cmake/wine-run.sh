#!/bin/sh
# Runs Windows programs under Wine for CTest and the test scripts.
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]  run it; the status is the program's
#   wine-run.sh PREFIX                             make the prefix and its session ready
#   wine-run.sh PREFIX --end                       end every process of the prefix
# PREFIX is the Wine prefix folder, made on first use. No display and no add-on
# installers, so nothing ever waits for a click; Wine's debugger is off, so a
# crash ends the program at once, with Wine's one-line report on stderr.
#
# Wine's server and services outlive the program that starts them and keep
# the standard streams they were given. So the session is started here with
# streams of its own (a log), and the program writes into files of its run,
# copied out once it has ended: no Wine process ever holds the caller's
# output, which would keep a reader (CTest) waiting after the program's end.
set -eu
usage() { echo "usage: wine-run.sh PREFIX [PROGRAM [ARGUMENTS...] | --end]" >&2; exit 2; }
[ $# -ge 1 ] || usage
case $1 in /*) WINEPREFIX=$1 ;; *) WINEPREFIX=$PWD/$1 ;; esac
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export DISPLAY=
wine=${LZHDAT_WINE:-/usr/lib/wine/wine64}
# Without its preloader (Debian ships none) Wine maps its fixed areas, such as
# the shared user data at 0x7FFE0000, after the C library's heap has been
# placed, anywhere in the gigabyte above the loader when addresses are
# randomised: about one start in 3000 then fails ("failed to map the shared
# user data", status 1, nothing shown). With randomisation off the heap
# starts right after the loader, far below. Wine's own processes inherit it.
fixed_addresses=
! setarch "$(uname -m)" -R true 2>/dev/null || fixed_addresses="setarch $(uname -m) -R"
run_wine() { $fixed_addresses "$wine" "$@"; }
wineserver=${LZHDAT_WINESERVER:-/usr/lib/wine/wineserver}
# The session ends by itself this long after its last program; a test run
# ends it at once (wine-run.sh PREFIX --end).
idle=${LZHDAT_WINE_IDLE_SECONDS:-30}
# A program still running after this long is killed, so that its output is
# still shown; test timeouts are longer.
limit=${LZHDAT_WINE_TIMEOUT:-60}
log=$WINEPREFIX.log
runs=$WINEPREFIX.runs

# The Wine processes of this prefix, one "PID COMMAND" a line.
prefix_processes() {
  for dir in /proc/[0-9]*; do
    exe=$(readlink "$dir/exe" 2>/dev/null) || continue
    case ${exe##*/} in wine*) ;; *) continue ;; esac
    if tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "${dir#/proc/} $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)"
    fi
  done
}

end_session() {
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  tries=0
  while left=$(prefix_processes) && [ -n "$left" ]; do
    tries=$((tries + 1))
    # Not connected to the server (yet), so out of its reach.
    [ "$tries" -ne 10 ] || echo "$left" | while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done
    if [ "$tries" -gt 50 ]; then
      printf 'wine-run.sh: still running in %s:\n%s\n' "$WINEPREFIX" "$left" >&2
      return 1
    fi
    sleep 0.2
  done
  rm -rf "$runs"
}

fail_with_log() {
  echo "wine-run.sh: $1; the end of $log:" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
}

if [ "${1-}" = --end ]; then
  [ $# -eq 1 ] || usage
  end_session
  exit
fi

# One runner at a time makes the prefix and starts the session.
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.lzhdat-ready" ]; then
    # A session of an earlier runner would keep wineserver -w waiting.
    end_session
    aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    # wineboot leaves work running; programs started meanwhile can hang. An
    # empty debugger command starts nothing; Auto 1 asks nobody first.
    { run_wine wineboot -i && "$wineserver" -w &&
      run_wine reg add "$aedebug" /v Debugger /t REG_SZ /d "" /f &&
      run_wine reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f &&
      "$wineserver" -w; } </dev/null >>"$log" 2>&1 9>&- || fail_with_log "cannot make the Wine prefix $WINEPREFIX"
    touch "$WINEPREFIX/.lzhdat-ready"
  fi
  # Status 2: a server of this prefix runs already, and so does its session.
  started=0
  "$wineserver" -p"$idle" </dev/null >>"$log" 2>&1 9>&- || started=$?
  case $started in
    0) run_wine cmd.exe /c exit </dev/null >>"$log" 2>&1 9>&- || fail_with_log "cannot start a Wine session" ;;
    2) ;;
    *) fail_with_log "cannot start wineserver" ;;
  esac
) 9>"$WINEPREFIX.lock"
[ $# -gt 0 ] || exit 0

mkdir -p "$runs"
run=$(mktemp -d "$runs/run.XXXXXX") || { echo "wine-run.sh: cannot make a folder in $runs for the program's output" >&2; exit 1; }
trap 'rm -rf "$run"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
program=$1
status=0
timeout --foreground -s KILL "$limit" $fixed_addresses "$wine" "$@" >"$run/out" 2>"$run/err" || status=$?
# A reader that has gone away loses the output, as it would the program's own.
cat "$run/out" 2>/dev/null || true
cat "$run/err" >&2 2>/dev/null || true
if [ "$status" -eq 137 ]; then
  echo "wine-run.sh: $program did not end within $limit s and was killed" >&2
fi
exit "$status"
