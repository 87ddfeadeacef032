#!/usr/bin/env bash
# Installs what the build needs (only what is missing), then configures and builds into build/.
# Quiet when everything is already there; VELMORA_PROGRESS=1 shows how far a build has come.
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

# Ninja's "[done/total]" status lines as one progress line: redrawn in place on a terminal, every
# tenth of the way otherwise. Compiler messages pass through; a build with nothing to do says nothing.
show_progress() {
  local tty=0
  [ ! -t 1 ] || tty=1
  awk -v tty="$tty" -v dir="$(basename "$build_dir")" -v last_tenth=-1 '
    match($0, /^\[[0-9]+\/[0-9]+\] /) {
      split(substr($0, 2, RLENGTH - 3), n, "/")
      if (n[1] == 0) next  # the glob re-check that starts every build, whether or not work follows
      tenth = int(10 * n[1] / n[2])
      if (tty) { printf "\rbuilding into %s/: %d of %d steps", dir, n[1], n[2]; drawn = 1 }
      else if (tenth != last_tenth) { printf "building into %s/: %d of %d steps\n", dir, n[1], n[2]; last_tenth = tenth }
      fflush(); next
    }
    /^ninja: no work to do/ { next }
    { if (drawn) { printf "\n"; drawn = 0 } print; fflush() }
    END { if (drawn) printf "\n" }
  '
}

PYTHON="$(find_python)"
export PYTHON
build_dir="${VELMORA_BUILD_DIR:-$velmora_root/build}"
progress="${VELMORA_PROGRESS:-0}"
if [ ! -f "$build_dir/build.ninja" ]; then
  [ "$progress" = 0 ] || echo "configuring $build_dir for $PYTHON (a first build takes a few minutes)"
  cmake -S "$velmora_root" -B "$build_dir" -G Ninja -DPython3_EXECUTABLE="$PYTHON" -DVELMORA_WERROR=ON ${VELMORA_CMAKE_ARGS:-} >/dev/null
fi
build=(cmake --build "$build_dir" ${VELMORA_JOBS:+-j "$VELMORA_JOBS"} ${VELMORA_TARGETS:+--target $VELMORA_TARGETS})
if [ "$progress" = 0 ]; then
  # Ninja says "no work to do" even when told to be quiet.
  "${build[@]}" -- --quiet | awk '!/^ninja: no work to do/ { print; fflush() }'
else
  NINJA_STATUS="[%f/%t] " "${build[@]}" | show_progress
fi
