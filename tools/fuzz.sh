#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 under ASan and UBSan into build-fuzz/, then either
#   tools/fuzz.sh fuzz_decoder 300   runs one target for the given number of seconds, or
#   tools/fuzz.sh --check 5          runs every target that long, keeping nothing it finds (the test
#                                    command does this, so a target that no longer builds or fails
#                                    on its own seeds is caught)
# The committed seeds in tests/fuzz/corpus/TARGET/ are read but never written; what a run of one
# target finds goes to the git-ignored tests/fuzz/corpus-work/TARGET/, a crash to
# tests/fuzz/corpus-work/TARGET-artifacts/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS | $0 --check SECONDS" >&2
  exit 2
fi
target="$1"
seconds="$2"
build_dir="$velmora_root/build-fuzz"

VELMORA_BUILD_DIR="$build_dir" \
  VELMORA_CMAKE_ARGS="-DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=address,undefined" \
  CC=clang-14 CXX=clang++-14 \
  bash "$velmora_root/tools/setup.sh"

# fuzz TARGET SECONDS WORK ARTIFACTS [libFuzzer options]: the first corpus folder receives new
# inputs, so the work folder goes first.
fuzz() {
  local name="$1" time="$2" work="$3" artifacts="$4"
  shift 4
  local binary="$build_dir/$name" seeds="$velmora_root/tests/fuzz/corpus/$name"
  [ -x "$binary" ] || { echo "no fuzz target $name (looked for $binary)" >&2; return 2; }
  mkdir -p "$seeds" "$work" "$artifacts"
  "$binary" -max_total_time="$time" -artifact_prefix="$artifacts/" "$@" "$work" "$seeds"
}

if [ "$target" != "--check" ]; then
  work="$velmora_root/tests/fuzz/corpus-work/$target"
  fuzz "$target" "$seconds" "$work" "$work-artifacts" -print_final_stats=1
  exit
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
for file in "$velmora_root"/tests/fuzz/*.cpp; do
  name="$(basename "$file" .cpp)"
  # A hang in one input must not hold the test command for the default twenty minutes.
  if fuzz "$name" "$seconds" "$scratch/$name" "$scratch/$name-artifacts" -timeout=30 >"$scratch/$name.log" 2>&1; then
    echo "$name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$scratch/$name.log" || echo done)"
  else
    echo "$name FAILED:"
    tail -n 40 "$scratch/$name.log"
    status=1
  fi
done
exit $status
