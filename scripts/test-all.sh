#!/usr/bin/env bash
# Installs the test prerequisites that are missing (Debian packages), then
# builds and runs every test: the release build, the sanitizer build, and the
# Windows cross build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ python3 libgtest-dev libgmock-dev jlha-utils lhasa libarchive-tools 7zip unar
          g++-mingw-w64-x86-64 wine64 locales xvfb xdotool)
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

for preset in release sanitize; do
  echo "=== $preset ==="
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "=== mingw ==="
start=$(date +%s)
cmake --preset mingw > /dev/null
# The Wine prefix is made once, before the tests, with no display, so no
# dialog can wait for a click; the tests' runs then share it and its session,
# which ends with this stage.
prefix="$PWD/build/mingw/wineprefix"
end_wine_session() {
  [ -f "$prefix.session" ] && kill -- -"$(cat "$prefix.session")" 2>/dev/null || true
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap end_wine_session EXIT
cmake/wine-run.sh "$prefix"
cmake --build --preset mingw
ctest --preset mingw
echo "mingw stage: $(( $(date +%s) - start )) s"
