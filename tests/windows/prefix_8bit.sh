#!/bin/sh
# prefix_8bit.sh start|end RUNNER PREFIX [PROGRAM.exe...]
# start: makes PREFIX ready and has Wine tell each named program that it runs
# on Windows 98 (GetVersionExA gives platform id 1), so it takes its 8-bit
# mode. end: stops what runs in PREFIX.
set -eu
action=$1 run=$2 prefix=$3
shift 3
case $action in
  start)
    for program; do
      "$run" "$prefix" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program" /v Version /d win98 /f >/dev/null
    done ;;
  end)
    exec "$run" "$prefix" --end ;;
  *) echo "usage: prefix_8bit.sh start|end RUNNER PREFIX [PROGRAM.exe...]" >&2; exit 2 ;;
esac
