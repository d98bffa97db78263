#!/usr/bin/env bash
# Builds the fuzz targets with clang and gives each a short run (for CI).
#   fuzz/smoke.sh [seconds]        default 75, for the archive target; the
#                                  codec target gets a third of it
# The real archives beside the project, when present, join the seed corpus
# at run time; new inputs go to a scratch folder, never into fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-75}"
build=build/fuzz-smoke
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLZHDAT_SANITIZE=ON -DLZHDAT_FUZZ=ON > /dev/null
cmake --build "$build" --target lzhdat_fuzz lzhdat_codec_fuzz -j4

scratch="$(mktemp -d)"
artifacts="$build/artifacts"
mkdir -p "$scratch/corpus" "$scratch/tmp" "$artifacts"
trap 'rm -rf "$scratch"' EXIT
seeds=(fuzz/corpus)
for real in lha-level1 lha-other-levels; do
  [ -d "../shared/fixtures/$real" ] && seeds+=("../shared/fixtures/$real")
done
TMPDIR="$scratch/tmp" "$build/fuzz/lzhdat_fuzz" -dict=fuzz/lzh.dict -max_len=16384 -timeout=20 \
  -rss_limit_mb=2048 -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$scratch/corpus" "${seeds[@]}" || {
  echo "fuzz smoke run failed; the input that broke it is in $artifacts:" >&2
  ls "$artifacts" >&2
  exit 1
}

codec_seeds=(fuzz/codec_corpus)
[ -d ../shared/fixtures/lha-methods ] && codec_seeds+=(../shared/fixtures/lha-methods)
mkdir -p "$scratch/codec-corpus"
TMPDIR="$scratch/tmp" "$build/fuzz/lzhdat_codec_fuzz" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -max_total_time="$(( (seconds + 2) / 3 ))" -print_final_stats=1 \
  -artifact_prefix="$artifacts/codec-" "$scratch/codec-corpus" "${codec_seeds[@]}" || {
  echo "codec fuzz smoke run failed; the input that broke it is in $artifacts:" >&2
  ls "$artifacts" >&2
  exit 1
}
