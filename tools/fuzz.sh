#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 under ASan and UBSan into build-fuzz/, then runs one
# target for the given number of seconds: tools/fuzz.sh fuzz_decoder 300
# The committed seeds in tests/fuzz/corpus/TARGET/ are read but never written; what the run
# finds goes to the git-ignored tests/fuzz/corpus-work/TARGET/, a crash to
# tests/fuzz/corpus-work/TARGET-artifacts/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target="$1"
seconds="$2"

VELMORA_BUILD_DIR="$velmora_root/build-fuzz" \
  VELMORA_CMAKE_ARGS="-DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=address,undefined" \
  CC=clang-14 CXX=clang++-14 \
  bash "$velmora_root/tools/setup.sh"

binary="$velmora_root/build-fuzz/$target"
[ -x "$binary" ] || { echo "no fuzz target $target (looked for $binary)" >&2; exit 2; }

seeds="$velmora_root/tests/fuzz/corpus/$target"
work="$velmora_root/tests/fuzz/corpus-work/$target"
artifacts="$velmora_root/tests/fuzz/corpus-work/$target-artifacts"
mkdir -p "$seeds" "$work" "$artifacts"

# The first corpus folder receives new inputs, so the work folder goes first.
exec "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$seeds"
