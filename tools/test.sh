#!/usr/bin/env bash
# Builds everything and runs every test: the native suites under CTest, the Python suite under every
# supported interpreter the machine has (the module built for each), the module built as the Release
# type under its end-to-end tests, then the native suites again under AddressSanitizer+UBSan, the
# runtime suite under ThreadSanitizer, and every fuzz target briefly over its seeds (built with clang
# under AddressSanitizer+UBSan).
# Extra arguments go to pytest (e.g. --long). VELMORA_SANITIZERS=0 skips the sanitizer builds.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$velmora_root/tools/setup.sh" || exit 1
PYTHON="$(find_python)" || exit 1
build_dir="${VELMORA_BUILD_DIR:-$velmora_root/build}"
jobs="${VELMORA_JOBS:-$(nproc)}"

status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 || status=1

# The Python suite against one build of the module.
python_suite() {
  local python="$1" module_dir="$2"
  shift 2
  echo "== Python suite under $("$python" -c 'import sys; print(sys.version.split()[0])')"
  PYTHONPATH="$module_dir/python:/usr/lib/python3/dist-packages${PYTHONPATH:+:$PYTHONPATH}" \
    "$python" -m pytest -q -p no:cacheprovider -W ignore::DeprecationWarning "$velmora_root/tests/python" "$@"
}

# The module for each further supported interpreter: only the module, into a folder of its own.
other_interpreter_module() {
  local python="$1" folder="$2"
  VELMORA_BUILD_DIR="$velmora_root/$folder" VELMORA_TARGETS=_velmora PYTHON="$python" \
    bash "$velmora_root/tools/setup.sh"
}

if compgen -G "$velmora_root/tests/python/test_*.py" >/dev/null; then
  python_suite "$PYTHON" "$build_dir" "$@" || status=1
  while read -r other; do
    [ "$other" != "$PYTHON" ] || continue
    folder="build-py$(python_version "$other")"
    if other_interpreter_module "$other" "$folder"; then
      python_suite "$other" "$velmora_root/$folder" "$@" || status=1
    else
      status=1
    fi
  done < <(find_pythons)
fi

# The optimised Release build type compiles with warnings of its own (GCC warns more at -O3); build
# the module that way too and check that it works end to end.
release_build() {
  echo "== Release build of the module"
  VELMORA_BUILD_DIR="$velmora_root/build-release" VELMORA_TARGETS=_velmora \
    VELMORA_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release" bash "$velmora_root/tools/setup.sh" || return 1
  python_suite "$PYTHON" "$velmora_root/build-release" -k "e2e or module or exit" "$@"
}
release_build "$@" || status=1

# One sanitizer build: configure and build quietly into its own folder, then run the given suites.
sanitized_suites() {
  local sanitizer="$1" folder="$2" regex="$3" targets="${4:-}"
  echo "== native suites under -fsanitize=$sanitizer"
  VELMORA_BUILD_DIR="$velmora_root/$folder" VELMORA_TARGETS="$targets" \
    VELMORA_CMAKE_ARGS="-DVELMORA_SANITIZE=$sanitizer -DVELMORA_PYTHON_MODULE=OFF" \
    bash "$velmora_root/tools/setup.sh" || return 1
  ASAN_OPTIONS="detect_leaks=1" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$velmora_root/$folder" --output-on-failure -j "$jobs" --timeout 600 -R "$regex" -E "_NOT_BUILT"
}

if [ "${VELMORA_SANITIZERS:-1}" != "0" ]; then
  sanitized_suites address,undefined build-asan '.' || status=1
  # The components that run threads: the runtime and what runs on it.
  sanitized_suites thread build-tsan '.' "test_io test_transport test_actor test_driver" || status=1
  if compgen -G "$velmora_root/tests/fuzz/*.cpp" >/dev/null; then
    echo "== fuzz targets, a few seconds each"
    bash "$velmora_root/tools/fuzz.sh" --check 5 || status=1
  fi
fi
exit $status
