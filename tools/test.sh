#!/usr/bin/env bash
# Builds everything and runs every test: the native suites under CTest, then the Python suite.
# Extra arguments go to pytest (e.g. --long).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$velmora_root/tools/setup.sh" || exit 1
PYTHON="$(find_python)" || exit 1
build_dir="${VELMORA_BUILD_DIR:-$velmora_root/build}"

status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300 || status=1

if compgen -G "$velmora_root/tests/python/test_*.py" >/dev/null; then
  PYTHONPATH="$build_dir/python:/usr/lib/python3/dist-packages${PYTHONPATH:+:$PYTHONPATH}" \
    "$PYTHON" -m pytest -q -p no:cacheprovider "$velmora_root/tests/python" "$@"
  rc=$?
  [ "$rc" -eq 0 ] || status=1
fi
exit $status
