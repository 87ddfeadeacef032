#!/usr/bin/env bash
# Installs what is missing, builds everything, then runs the main job.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
# A first build takes minutes: show that it is under way and how far it has come.
VELMORA_PROGRESS=1 bash "$velmora_root/tools/setup.sh"
build_dir="${VELMORA_BUILD_DIR:-$velmora_root/build}"
if [ -f "$velmora_root/examples/driver.py" ]; then
  PYTHON="$(find_python)"
  PYTHONPATH="$build_dir/python" exec "$PYTHON" "$velmora_root/examples/driver.py" "$@"
fi
echo "The example actor host and driver are not built yet; running the framing benchmark instead."
exec "$build_dir/bench_framing" --benchmark_min_time=0.2 "$@"
