#!/usr/bin/env bash
# Installs what the build needs (only what is missing), then configures and builds into build/.
# Quiet when everything is already there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

packages=(build-essential cmake ninja-build libboost-dev libmsgpack-cxx-dev libgtest-dev libgmock-dev
  libbenchmark-dev python3-pytest clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

PYTHON="$(find_python)"
export PYTHON
build_dir="${VELMORA_BUILD_DIR:-$velmora_root/build}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$velmora_root" -B "$build_dir" -G Ninja -DPython3_EXECUTABLE="$PYTHON" ${VELMORA_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build_dir" ${VELMORA_JOBS:+-j "$VELMORA_JOBS"} ${VELMORA_TARGETS:+--target $VELMORA_TARGETS} -- --quiet
