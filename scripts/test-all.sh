#!/usr/bin/env bash
# Installs the test prerequisites that are missing (Debian packages), then
# builds and runs every test: the release build, the sanitizer build, and the
# Windows cross build with its tests under Wine.
#   scripts/test-all.sh [STAGE...]   release, sanitize, mingw; all by default
set -euo pipefail
cd "$(dirname "$0")/.."

# strace: the replace tests' system-call order; dosfstools and fusefat: their
# FAT cases (an image mounted through FUSE, no kernel module needed).
packages=(cmake g++ python3 libgtest-dev libgmock-dev jlha-utils lhasa libarchive-tools 7zip unar
          g++-mingw-w64-x86-64 wine64 locales xvfb xdotool strace dosfstools fusefat)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The Windows tests run Wine in these locales for its code pages 1251/866
# and 932/932; Wine misreads the command line in a locale that is missing.
bash scripts/locales.sh ru_RU.UTF-8 ja_JP.UTF-8

# Stages by name (release, sanitize, mingw); all three when none is given.
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(release sanitize mingw)
for stage in "${stages[@]}"; do
  case $stage in release | sanitize | mingw) ;; *) echo "unknown stage: $stage" >&2; exit 2 ;; esac
done
wanted() { [[ " ${stages[*]} " == *" $1 "* ]]; }

# Each stage's outcome, told at the end however the run ends: a stage that
# fails stops the run, and the ones after it are said not to have run.
declare -A outcome=()
summary() {
  [ "$current" = "" ] || outcome[$current]="failed"
  echo "=== stages ==="
  for stage in release sanitize mingw; do
    if wanted "$stage"; then
      echo "  $stage: ${outcome[$stage]:-did not run}"
    else
      echo "  $stage: not asked for"
    fi
  done
}
end_wine_sessions() {
  for p in "$PWD"/build/mingw/wineprefix*; do
    [ ! -f "$p/.lzhdat-ready" ] || cmake/wine-run.sh "$p" --end || true
  done
}
on_exit() {
  local status=$?
  if [ "$current" = mingw ] || [ -n "${outcome[mingw]:-}" ]; then end_wine_sessions; fi
  summary
  exit $status
}
current=""
trap on_exit EXIT

for preset in release sanitize; do
  wanted "$preset" || continue
  echo "=== $preset ==="
  current=$preset
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  outcome[$preset]="passed"
  current=""
done

wanted mingw || exit 0
echo "=== mingw ==="
current=mingw
start=$(date +%s)
cmake --preset mingw > /dev/null
cmake --build --preset mingw
# The Wine prefix is made before the tests, outside any test's time limit,
# with no display, so no dialog can wait for a click. The tests end the
# sessions of their prefixes themselves; the exit trap ends them too when the
# tests are cut short.
cmake/wine-run.sh "$PWD/build/mingw/wineprefix"
ctest --preset mingw
echo "mingw stage: $(( $(date +%s) - start )) s"
outcome[mingw]="passed"
current=""
